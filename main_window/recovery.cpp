#include "main_window/recovery.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <unistd.h>

namespace recovery {

QString pathFor(const QString &ledgerPath)
{
    const QFileInfo ledger(ledgerPath);
    // dir(), not absoluteDir(): a relative folder stays relative, as its name
    // may not be valid UTF-8.
    return ledger.dir().filePath(ledger.completeBaseName() + QStringLiteral("-linha-nao-gravada.json"));
}

bool save(const QString &path, const Row &row)
{
    QJsonObject values;
    for (auto it = row.values.begin(); it != row.values.end(); ++it)
        values.insert(ledger::columnName(it.key()), it.value());
    const QJsonObject doc{{QStringLiteral("ID"), row.id}, {QStringLiteral("valores"), values}};
    // Beside it, then renamed over it, by the names as given: QSaveFile would
    // make a relative folder absolute, and its name may not be valid UTF-8.
    const QByteArray bytes = QJsonDocument(doc).toJson();
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + '.' + QByteArray::number(qint64(::getpid())) + ".tmp";
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    bool ok = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size()) && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    ok = ok && ::rename(temp.constData(), target.constData()) == 0;
    if (!ok)
        ::unlink(temp.constData());
    return ok;
}

std::optional<Row> load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        return std::nullopt;
    Row row;
    row.id = doc.object().value(QStringLiteral("ID")).toInteger();
    const QJsonObject values = doc.object().value(QStringLiteral("valores")).toObject();
    for (auto it = values.begin(); it != values.end(); ++it) {
        const auto column = ledger::columnByName(it.key());
        if (column && *column != ledger::Column::ID && it.value().isString())
            row.values.insert(*column, it.value().toString());
    }
    if (row.values.isEmpty())
        return std::nullopt;
    return row;
}

} // namespace recovery
