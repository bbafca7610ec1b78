#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The rollback journal SQLite leaves beside a file when a change from
// `before` to `after` was interrupted once it had reached the file: the
// first page and every page that differs, as they were before.
QByteArray hotJournal(const QByteArray &before, const QByteArray &after);

// The bytes of an SQLite file after each of the statements, run one after
// the other (one change each) on a fresh file.
QList<QByteArray> fileVersions(const QStringList &statements);
