#include "main_window/recovery.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace recovery {

QString pathFor(const QString &ledgerPath)
{
    const QFileInfo ledger(ledgerPath);
    return ledger.absoluteDir().filePath(ledger.completeBaseName() + QStringLiteral("-linha-nao-gravada.json"));
}

bool save(const QString &path, const Row &row)
{
    QJsonObject values;
    for (auto it = row.values.begin(); it != row.values.end(); ++it)
        values.insert(ledger::columnName(it.key()), it.value());
    const QJsonObject doc{{QStringLiteral("ID"), row.id}, {QStringLiteral("valores"), values}};
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(doc).toJson()) > 0 && file.commit();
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
