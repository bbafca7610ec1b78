#pragma once

#include "ledger/entry.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// What was typed and not yet stored when a session ended: a grid row the
// file refused, or the text of an open entry window. Each is kept in a small
// file of its own beside the ledger, so that desks sharing the folder never
// write over each other's, and offered back at the next start.
namespace recovery {

// Where it was typed.
enum class Place { Grid, NewEntry, EditEntry };

struct Row {
    Place place = Place::Grid;
    qint64 id = 0;   // the entry that was being changed; 0: a new entry
    QHash<ledger::Column, QString> values;   // the typed cells, or the window's boxes
    QString situation;   // NewEntry: the "Situação do documento" chosen
};

// The first name a kept row takes beside the ledger at ledgerPath,
// DADOS-linha-nao-gravada.json; when it is taken, -2.json, -3.json, ...
QString pathFor(const QString &ledgerPath);

// Written whole under the first of those names that is free, never over
// another file.
struct Saved {
    QString path;      // the name written
    QString failure;   // why nothing could be written; empty when kept
    bool ok() const { return failure.isEmpty(); }
};
Saved save(const QString &ledgerPath, const Row &row);

// A kept row found beside the ledger. While it is held no other desk offers
// it; it stays in the folder unless discarded.
class Kept {
public:
    Kept(int fd, QList<QByteArray> paths, QString ledgerPath, Row row);
    ~Kept();
    Kept(const Kept &) = delete;
    Kept &operator=(const Kept &) = delete;

    const Row &row() const { return m_row; }
    // Offered: taken out of the folder.
    void discard();

private:
    int m_fd;
    QList<QByteArray> m_paths;   // a write cut short may leave two names
    QString m_ledgerPath;
    Row m_row;
};

// What a start finds beside the ledger: the kept rows no other desk holds,
// oldest first, and, one sentence each, what lies under a kept row's name
// and is not one (a link, a pipe, a folder, a file too large or unreadable),
// none of which is read or changed.
struct Found {
    std::vector<std::unique_ptr<Kept>> rows;
    QStringList strays;
};
Found find(const QString &ledgerPath);

// One kept file, read as find() reads one; nothing when it is not one.
std::optional<Row> load(const QString &path);

// The typed values, one "caption: text" line each, as the offers list them
// (long texts cut) or whole.
QStringList describe(const Row &row, bool whole = false);

} // namespace recovery
