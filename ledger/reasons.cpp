#include "ledger/reasons.h"

#include <QLocale>

#include <sqlite3.h>

#include <cerrno>

namespace ledger {

namespace {

// Phrases that more than one code gives.
QString diskFull() { return QStringLiteral("o disco está cheio"); }
QString diskError() { return QStringLiteral("erro de leitura ou gravação no disco"); }
QString noMemory() { return QStringLiteral("falta memória no computador"); }
QString inUse() { return QStringLiteral("o arquivo está em uso"); }
QString noFolderPermission() { return QStringLiteral("sem permissão de gravação na pasta"); }

} // namespace

QString systemReason(int err)
{
    switch (err) {
    case EACCES:
    case EPERM: return QStringLiteral("não há permissão para isso");
    case EROFS: return QStringLiteral("o disco é somente leitura");
    case ENOSPC: return diskFull();
    case EDQUOT: return QStringLiteral("a cota de disco foi excedida");
    case EIO: return diskError();
    case ENOENT: return QStringLiteral("o arquivo ou a pasta não existe");
    case ENOTDIR: return QStringLiteral("uma parte do caminho não é uma pasta");
    case EISDIR: return QStringLiteral("existe uma pasta com esse nome");
    case EEXIST: return QStringLiteral("já existe um arquivo com esse nome");
    case EBUSY:
    case ETXTBSY: return inUse();
    case ELOOP: return QStringLiteral("o caminho tem atalhos (links simbólicos) que apontam uns para os outros sem fim");
    case ENAMETOOLONG: return QStringLiteral("o nome do arquivo ou da pasta é longo demais");
    case EMFILE:
    case ENFILE: return QStringLiteral("há arquivos abertos demais no computador");
    case ENOMEM: return noMemory();
    case EFBIG: return QStringLiteral("o arquivo chegou ao tamanho máximo do disco");
    case EXDEV: return QStringLiteral("os arquivos estão em discos diferentes");
    case EMLINK: return QStringLiteral("o arquivo já tem nomes demais");
    case EINTR:
    case EAGAIN: return QStringLiteral("a operação foi interrompida; tente novamente");
    case ESTALE:
    case ENXIO:
    case ENODEV:
    case ETIMEDOUT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH: return QStringLiteral("o disco ou a pasta de rede não está disponível");
    case ENOTSUP:
    case ENOSYS: return QStringLiteral("o disco não permite essa operação");
    default: return QStringLiteral("o sistema recusou a operação (código de erro %1)").arg(err);
    }
}

QString engineReason(int code)
{
    switch (code) {
    case SQLITE_CONSTRAINT_NOTNULL: return QStringLiteral("uma coluna não aceita ficar sem valor");
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY: return QStringLiteral("já existe um lançamento com esse valor");
    case SQLITE_CONSTRAINT_CHECK: return QStringLiteral("o valor não passa por uma regra de conferência da tabela");
    case SQLITE_CONSTRAINT_FOREIGNKEY: return QStringLiteral("o valor não existe em outra tabela ligada a esta");
    case SQLITE_CONSTRAINT_TRIGGER: return QStringLiteral("um gatilho (trigger) da tabela recusou a operação");
    default: break;
    }
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return QStringLiteral("o arquivo está em uso por outro programa");
    case SQLITE_READONLY: return QStringLiteral("o arquivo está protegido contra gravação");
    case SQLITE_FULL: return diskFull();
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return QStringLiteral("o arquivo está danificado");
    case SQLITE_IOERR: return diskError();
    case SQLITE_CANTOPEN: return QStringLiteral("não foi possível abrir o arquivo");
    case SQLITE_PERM:
    case SQLITE_AUTH: return QStringLiteral("não há permissão para usar o arquivo");
    case SQLITE_NOMEM: return noMemory();
    case SQLITE_TOOBIG: return QStringLiteral("o valor é grande demais");
    case SQLITE_CONSTRAINT: return QStringLiteral("o valor não passa por uma regra da tabela");
    case SQLITE_MISMATCH: return QStringLiteral("o valor não é do tipo que a coluna aceita");
    case SQLITE_INTERRUPT:
    case SQLITE_ABORT: return QStringLiteral("a operação foi interrompida");
    case SQLITE_SCHEMA: return QStringLiteral("a estrutura do arquivo mudou durante a operação; tente novamente");
    case SQLITE_PROTOCOL: return QStringLiteral("outro programa está usando o arquivo de forma incompatível");
    case SQLITE_NOLFS: return QStringLiteral("o disco não aceita arquivos tão grandes");
    case SQLITE_ERROR: return QStringLiteral("erro na instrução enviada ao banco de dados (código %1)").arg(code);
    case SQLITE_FORMAT: return QStringLiteral("o arquivo está num formato que o programa não conhece");
    default: return QStringLiteral("erro %1 do banco de dados").arg(code);
    }
}

QString createReason(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
        return QStringLiteral("não há permissão de gravação na pasta. Peça permissão de gravação na pasta "
                              "a quem cuida do computador.");
    case ENOSPC:
    case EDQUOT:
        return diskFull() + QStringLiteral(". Libere espaço e tente novamente.");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("a pasta não existe.");
    default:
        return systemReason(err) + u'.';
    }
}

QString folderSystemReason(int err)
{
    switch (err) {
    case EACCES:
    case EPERM: return noFolderPermission();
    case EROFS: return QStringLiteral("a pasta está em um disco somente leitura");
    case ENOENT: return QStringLiteral("o arquivo ou a pasta não existe mais");
    default: return systemReason(err);
    }
}

QString folderEngineReason(int code)
{
    switch (code & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN: return noFolderPermission();
    default: return engineReason(code);
    }
}

QString countText(qint64 n)
{
    // The messages are Brazilian Portuguese whatever the machine's locale.
    static const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
    return brazil.toString(n);
}

} // namespace ledger
