#pragma once

#include "ledger/db/dialect.h"

namespace ledger::sqlite {

// SQLite's SQL for the ledger: a text column compared COLLATE BINARY, the
// day key of built-in functions, columns read back through CAST, and the
// planner steered where it would walk the wrong way.
class Dialect final : public db::Dialect {
public:
    QString asText(Column c) const override;
    QString createTable(bool ifMissing = false) const override;
    QList<Index> indexes(const DateRule &rule) const override;
    QString settle() const override;
    QString dayKey(const DateRule &rule, Column c) const override;
    QString dayComparison(const DateRule &rule, Column c, const QString &op) const override;
    QString textComparison(Column c, const QString &op) const override;
    QString idsAfter(const QString &condition, Order order, int limit) const override;
};

// The one SQLite dialect.
const Dialect &dialect();

} // namespace ledger::sqlite
