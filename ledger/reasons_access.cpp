/*
 * Turns a refusal of a conversion, or of an old Access file, into the Portuguese text the user
 * reads. accessReasonText() picks the wording by kind, and the helpers before it hold what several
 * kinds share, such as the repair advice and the closing "nada foi convertido". Which of text,
 * names, number, total, code and cause is read depends on the kind, so whoever makes a refusal
 * must fill the ones its kind calls for. Nothing is kept between calls.
 */
#include "ledger/reasons.h"

namespace ledger {

using Kind = Refusal::Kind;

namespace {

QString compactAndRepair()
{
    return QStringLiteral("Abra-o no Microsoft Access e use \"Compactar e Reparar Banco de Dados\" antes de tentar de "
                          "novo.");
}
// what follows a colon and gets its period here, so it is a phrase in lower case without one: "uma
// página de dados não pôde ser lida" becomes "O arquivo está danificado: uma página de dados não
// pôde ser lida. Abra-o no Microsoft Access...".
QString damaged(const QString &what) { return QStringLiteral("O arquivo está danificado: %1. ").arg(what) + compactAndRepair(); }
// The milder wording, for a reading that broke off or stalled without showing what is damaged.
// Both values go in with one arg() call, so a "%2" inside a file name is not taken for the second
// marker.
QString seemsDamaged(const Refusal &r, const QString &what)
{
    return QStringLiteral("O arquivo %1 parece estar danificado: %2. ").arg(r.where, what) + compactAndRepair();
}
// where completes the verb "leva", so it brings its own preposition: "a outro ponteiro...", "à
// mesma linha...". It is a plain char string with accented letters, hence fromUtf8().
QString moved(const char *where)
{
    return damaged(QStringLiteral("o ponteiro de um lançamento que o Access mudou de página leva %1")
                       .arg(QString::fromUtf8(where)));
}
// A phrase and not a sentence, because it is set inside others. With number 99 and total 100 it
// reads "foram lidos 99 lançamentos, mas o arquivo registra 100".
QString countsRead(const Refusal &r)
{
    return QStringLiteral("foram lidos %1 lançamentos, mas o arquivo registra %2")
        .arg(countText(r.number), countText(r.total));
}
// what is a sentence without its period, since the semicolon carries it on.
QString nothingConverted(const QString &what) { return what + QStringLiteral("; nada foi convertido."); }
// why takes no final period either, which is why the phrases of folderWhy() fit here unchanged.
QString checkFailed(const QString &why) { return QStringLiteral("A conferência do arquivo novo falhou: %1.").arg(why); }

// What the system or the engine refused of a new file in the folder.
QString folderWhy(const Refusal &r)
{
    // A cause wins over the code: when the engine's own refusal came along it is the one told, and
    // the errno is read only without it.
    return r.cause ? folderEnginePhrase(*r.cause) : folderSystemReason(r.code.number);
}

// Access's own name of a column type, by Jet's code of it.
QString jetTypeName(int type)
{
    switch (type) {
    case 0x01: return QStringLiteral("Sim/Não");
    case 0x02: return QStringLiteral("Número (Byte)");
    case 0x03: return QStringLiteral("Número (Inteiro)");
    case 0x04: return QStringLiteral("Número (Inteiro Longo)");
    case 0x05: return QStringLiteral("Moeda");
    case 0x06: return QStringLiteral("Número (Simples)");
    case 0x07: return QStringLiteral("Número (Duplo)");
    case 0x08: return QStringLiteral("Data/Hora");
    case 0x09: return QStringLiteral("Binário");
    case 0x0a: return QStringLiteral("Texto");
    case 0x0b: return QStringLiteral("Objeto OLE");
    case 0x0c: return QStringLiteral("Memorando");
    case 0x0f: return QStringLiteral("Código de replicação");
    case 0x10: return QStringLiteral("Número (Decimal)");
    case 0x12: return QStringLiteral("Anexo ou valores múltiplos");
    // A code not in the list is still shown, in decimal, so that the user can report it: 0x11
    // gives "desconhecido (17)".
    default: return QStringLiteral("desconhecido (%1)").arg(type);
    }
}

} // namespace

// Gives an empty string for a kind that is not worded here, so a new kind of this group needs its
// own case or its message is blank.
QString accessReasonText(const Refusal &r)
{
    switch (r.kind) {
    case Kind::ConversionCancelled: return QStringLiteral("A conversão foi cancelada.");
    case Kind::LockNotMade:
        // value() gives an empty string for a name that is not there, so a refusal with too short
        // a list still makes a message instead of reading past the end.
        return QStringLiteral("Não foi possível criar o arquivo novo %1 na pasta %2: %3.")
            .arg(r.names.value(0), r.names.value(1), folderWhy(r));
    case Kind::NewFileNotMade:
        return QStringLiteral("Não foi possível criar o arquivo novo na pasta %1: %2.").arg(r.names.value(0), folderWhy(r));
    case Kind::NewFileNotWritten: return QStringLiteral("Não foi possível gravar o arquivo novo: %1.").arg(folderWhy(r));
    case Kind::CheckNotRead: return checkFailed(folderWhy(r));
    case Kind::CheckNotSound: return checkFailed(QStringLiteral("o arquivo gravado não está íntegro"));
    case Kind::CheckExtraRows: return checkFailed(QStringLiteral("há mais lançamentos gravados que lidos"));
    case Kind::CheckRowMissing:
        // An ID goes in as plain digits, not through countText(): ID 100430 is shown as 100430,
        // while a count of that size reads 100.430.
        return checkFailed(QStringLiteral("o lançamento de ID %1 não foi gravado").arg(r.number));
    case Kind::CheckValueDiffers:
        return checkFailed(QStringLiteral("a coluna %1 do lançamento de ID %2 não foi gravada igual à original")
                               .arg(r.text)
                               .arg(r.number));
    case Kind::CheckCount:
        // The number found comes first and the number expected second: number 98 and total 100
        // give "foram gravados 98 lançamentos de 100".
        return checkFailed(QStringLiteral("foram gravados %1 lançamentos de %2").arg(countText(r.number), countText(r.total)));
    case Kind::CheckNumbering:
        return checkFailed(QStringLiteral("a numeração dos novos lançamentos não continua após o maior ID"));
    case Kind::NewFileRefused:
        // The cause is a full message with its own punctuation, so none is added after it. Without
        // a cause nothing follows the colon.
        return QStringLiteral("O arquivo novo não foi aceito pelo programa: %1").arg(r.cause ? reasonText(*r.cause) : QString());
    case Kind::OriginalNotKept:
        return QStringLiteral("Não foi possível guardar o arquivo original como %1: %2.")
            .arg(r.text, folderSystemReason(r.code.number));
    case Kind::NoFreeName: return QStringLiteral("Não foi possível achar um nome livre para guardar o arquivo original.");
    case Kind::NotPutInPlace: {
        const QString what = QStringLiteral("Não foi possível colocar o arquivo novo no lugar de DADOS.mdb: %1.")
                                 .arg(folderSystemReason(r.code.number));
        // What became of the files is a sentence of its own, joined by one space. When there is
        // nothing to say of them the message ends at its period, with no space left over.
        const QString left = leftText(r);
        return left.isEmpty() ? what : what + u' ' + left;
    }
    case Kind::AccessNotOpened:
        return QStringLiteral("O arquivo não pôde ser aberto como um arquivo do Microsoft Access.");
    case Kind::AccessVersion:
        return QStringLiteral("O arquivo é de uma versão do Microsoft Access que este programa não lê.");
    case Kind::AccessReadFailed:
        return QStringLiteral("Não foi possível ler o arquivo: %1.").arg(folderSystemReason(r.code.number));
    case Kind::AccessInterrupted: return seemsDamaged(r, QStringLiteral("a leitura dele foi interrompida"));
    case Kind::AccessStalled: return seemsDamaged(r, QStringLiteral("a leitura dele parou de avançar"));
    case Kind::AccessTruncated: return damaged(QStringLiteral("ele está incompleto (truncado)"));
    case Kind::AccessPagesMissing:
        // Not worded through damaged(): the advice here is to copy the whole file again, as a
        // repair cannot bring back pages that the copy does not hold.
        return QStringLiteral("O arquivo está incompleto (truncado): ele termina antes das últimas páginas da tabela "
                              "a_pagar, e %1. Copie de novo o arquivo completo, do computador do programa antigo ou de "
                              "uma cópia de segurança, e tente de novo.")
            .arg(countsRead(r));
    case Kind::AccessCatalog: return damaged(QStringLiteral("a lista de tabelas não pôde ser lida"));
    case Kind::AccessTableDef: return damaged(QStringLiteral("a definição da tabela a_pagar não pôde ser lida"));
    case Kind::AccessPage: return damaged(QStringLiteral("uma página de dados não pôde ser lida"));
    case Kind::AccessRow: return damaged(QStringLiteral("uma linha da tabela a_pagar não pôde ser lida"));
    case Kind::AccessMovedOutside: return moved("a um lugar além do fim do arquivo");
    case Kind::AccessMovedElsewhere: return moved("a uma página que não é da tabela a_pagar");
    case Kind::AccessMovedNowhere: return moved("a uma linha que não é a cópia desse lançamento");
    case Kind::AccessMovedChain: return moved("a outro ponteiro, e não ao lançamento");
    case Kind::AccessMovedTwice: return moved("à mesma linha que o de outro lançamento");
    case Kind::AccessCountDiffers: return damaged(countsRead(r));
    case Kind::AccessTextUnreadable:
        return damaged(QStringLiteral("o texto da coluna %1 do lançamento de ID %2 não pôde ser lido").arg(r.text).arg(r.number));
    case Kind::AccessTextsUnreadable: return damaged(QStringLiteral("um texto não pôde ser lido"));
    case Kind::AccessNotNumber:
        return damaged(QStringLiteral("a coluna %1 do lançamento de ID %2 não guarda um número").arg(r.text).arg(r.number));
    case Kind::AccessDateOutOfRange:
        // Here the file is readable and one value is at fault, so the message names the entry to
        // correct instead of advising a repair.
        return QStringLiteral("A coluna %1 do lançamento de ID %2 guarda uma data fora dos anos 100 a 9999; corrija-a "
                              "no Microsoft Access antes de converter.")
            .arg(r.text)
            .arg(r.number);
    case Kind::AccessNoTable:
        return nothingConverted(QStringLiteral("O arquivo não tem a tabela \"%1\"").arg(r.text));
    case Kind::AccessColumnsMissing:
        // Singular for exactly one column, which also makes first() valid; otherwise the names are
        // joined, as in "A, B".
        return nothingConverted(r.names.size() == 1
                                    ? QStringLiteral("A tabela a_pagar do arquivo não tem a coluna %1").arg(r.names.first())
                                    : QStringLiteral("A tabela a_pagar do arquivo não tem as colunas %1")
                                          .arg(r.names.join(QStringLiteral(", "))));
    case Kind::AccessColumnType:
        // number holds Jet's type code for this kind, not an ID or a count.
        return nothingConverted(QStringLiteral("A coluna %1 é do tipo %2, que este programa não converte")
                                    .arg(r.text, jetTypeName(int(r.number))));
    case Kind::AccessNoId: return nothingConverted(QStringLiteral("Há um lançamento sem ID no arquivo antigo"));
    case Kind::AccessDuplicateId:
        return nothingConverted(
            QStringLiteral("O ID %1 aparece em mais de um lançamento do arquivo antigo").arg(r.number));
    case Kind::AccessNoColumn: return QStringLiteral("A tabela não tem a coluna \"%1\".").arg(r.text);
    case Kind::AccessNotTextColumn: return QStringLiteral("A coluna \"%1\" não é de texto.").arg(r.text);
    default: break;
    }
    return {};
}

} // namespace ledger
