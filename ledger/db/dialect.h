#pragma once

#include "ledger/date_rule.h"
#include "ledger/entry.h"

#include <QList>
#include <QString>

namespace ledger::db {

// The SQL an engine speaks for the ledger's table: every statement the
// program runs on a_pagar is spelled here, once per engine. Values travel
// as ? markers, numbered in order; an engine that numbers its own ($1, $2)
// turns them into its form when it prepares a statement.
class Dialect {
public:
    virtual ~Dialect() = default;

    // A column's name as every statement spells it.
    virtual QString name(Column c) const;
    // The names from `first` on, in column order, joined by ", ".
    QString names(Column first = Column::ID) const;
    // A column read back as text, whatever the ledger holds in it.
    virtual QString asText(Column c) const = 0;
    // ID, and every other column as text.
    QString selectList() const;

    // The table as the program makes it: ID numbered by the ledger itself,
    // the other eight text. ifMissing: leaves a table already there alone.
    virtual QString createTable(bool ifMissing = false) const = 0;
    // The indexes the filters and searches go by: one on each date column's
    // day key (dayKey(), the very expression the comparisons use, or the
    // planner would not take it), and a plain one of each text column in the
    // byte-for-byte order textComparison() compares in.
    struct Index {
        Column column;
        QString name;
        QString sql;   // makes it, unless it is there
    };
    virtual QList<Index> indexes(const DateRule &rule) const = 0;
    // The names of the indexes, the same on every engine: a day index is
    // named after its expression, so that a rule with another separator (or
    // a later form of the key) gets an index of its own instead of one the
    // planner would never use.
    QString dayIndexName(const DateRule &rule, Column c) const;
    static QString textIndexName(Column c);

    // The given columns of a new row, a ? each (DEFAULT VALUES for none);
    // its Query's newRowId() gives the row's ID.
    virtual QString insert(const QList<Column> &set) const;
    QString insert(Column first = Column::ID) const { return insert(columnsFrom(first)); }
    // The given columns of the row whose ID is the last ?.
    QString update(const QList<Column> &set) const;
    QString remove() const;
    // The row's stored values (selectList()) by its ID; the rows of `count` IDs.
    QString row() const;
    QString rows(int count) const;
    // data_pagamento set to the first ? for the row whose ID is the second,
    // only while it is unpaid (no value, or the empty text): the check and
    // the write are one statement, so that two copies settle an entry once.
    virtual QString settle() const = 0;

    // 'yyyy-mm-dd' for a value of the date column that the rule reads as a
    // day, NULL for anything else.
    virtual QString dayKey(const DateRule &rule, Column c) const = 0;
    // The column's day key compared (op: = < > <= >= <>) with a ? holding a
    // key; and a text column compared with a ? holding a text, byte for byte,
    // whatever the table declares for it.
    virtual QString dayComparison(const DateRule &rule, Column c, const QString &op) const = 0;
    virtual QString textComparison(Column c, const QString &op) const = 0;

    // The IDs of the rows meeting condition (none: every row) after the
    // first ? up to the second, after the condition's own. With a limit, a
    // page of them in that order of the IDs; without one (limit 0), all of
    // them, in ID order when order is Ascending and the engine can give
    // them so at no cost, and in any order otherwise.
    enum class Order { Ascending, Descending, Any };
    virtual QString idsAfter(const QString &condition, Order order, int limit) const = 0;
    // The IDs of the rows meeting condition, up to limit of them, in any order.
    QString idsWhere(const QString &condition, int limit) const;
    // The lowest and the highest ID; how many rows; how many up to ? and past ?.
    QString idBounds() const;
    QString count() const;
    QString countUpTo() const;
    QString countPast() const;
};

} // namespace ledger::db
