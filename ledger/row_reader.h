#pragma once

#include "ledger/entry.h"
#include "ledger/id_runs.h"
#include "ledger/status.h"

#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>

namespace ledger {

class DataControl;
class Store;
struct Translation;

// The rows of Data1's statement, in ID order: their IDs by place, the first
// screenfuls read at a Refresh, the next pages as the grid scrolls, the rest
// by a reader on a connection of its own, and the last page at Ctrl+End with
// the rows between only counted. The IDs are held as runs, and the stored
// values only of the rows lately shown. Every place that comes or goes is
// told through Data1's signals.
class RowReader {
public:
    RowReader(DataControl &face, Store &store);
    ~RowReader();
    RowReader(const RowReader &) = delete;
    RowReader &operator=(const RowReader &) = delete;

    // The statement's first rows, in one read of their own; they take the
    // place of the rows before only when read. Refused: the rows stay.
    Status refresh(const Translation &statement);

    // The places: until the end is known, the rows read so far; then every
    // row, some places of which may not be read yet.
    int count() const;
    bool endKnown() const;
    bool isRead(int row) const;
    // The ID at a place read (-1 for none); id() reads first what it must.
    qint64 idIfRead(int row) const;
    qint64 id(int row);
    // The stored value: QString, or a null QVariant for no value (and for a
    // place not read yet, which the reader of the rest then brings).
    QVariant value(int row, Column column);

    Status fetchMore();
    Status reachEnd();
    Status fetchAll();
    // A place not read yet, which a caller needs now.
    void knowRow(int row);

    // For the writer: a reader of the rest holds the file until it is done,
    // so a write stops it and starts it again after.
    bool stopRest();
    void readRestLater(int afterMs = 50);
    // A row added after the last one, or removed; values read back.
    void appendRow(qint64 id);
    void removeRow(int row);
    void keepValues(qint64 id, const QVariantList &values);
    // The values of a row kept for painting, read again (or dropped).
    void reloadValues(qint64 id, const std::function<Status(QVariantList &)> &read);

private:
    struct Rows;
    class RestReader;

    Status readFirst(Rows &rows, const Translation &statement);
    Status readAfterHead(int limit, IdRuns &found, bool &atEnd);
    Status readPage(int limit);
    void readBeforeTail(int row);
    void restArrived(quint64 generation);
    void placeRest(IdRuns rest);

    DataControl &m_face;
    Store &m_store;
    std::unique_ptr<Rows> m_rows;
    quint64 m_generation = 0;
    bool m_restQueued = false;            // a reader of the rest is about to start
    std::unique_ptr<RestReader> m_rest;   // last: stopped before the rest goes
};

} // namespace ledger
