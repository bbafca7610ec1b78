#pragma once

#include "ledger/db/dialect.h"

namespace ledger::pg {

// PostgreSQL's SQL for the ledger: text compared COLLATE "C" (byte for
// byte, whatever the database's language), the day key of immutable
// built-in functions (day_key.h), the new row's ID by RETURNING. The ?
// markers become $1, $2... when a statement is prepared (numbered()).
class Dialect final : public db::Dialect {
public:
    QString asText(Column c) const override;
    QString createTable(bool ifMissing = false) const override;
    QList<Index> indexes(const DateRule &rule) const override;
    QString insert(const QList<Column> &set) const override;
    QString settle() const override;
    QString dayKey(const DateRule &rule, Column c) const override;
    QString dayComparison(const DateRule &rule, Column c, const QString &op) const override;
    QString textComparison(Column c, const QString &op) const override;
    QString idsAfter(const QString &condition, Order order, int limit) const override;
};

// The one PostgreSQL dialect.
const Dialect &dialect();

// The statement with its ? markers numbered $1, $2..., in order; a ? inside
// a quoted text or name is left as it is. Gives the number of markers too.
QByteArray numbered(const QString &sql, int *markers = nullptr);

} // namespace ledger::pg
