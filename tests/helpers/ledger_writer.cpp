// A second copy of the program, as far as the file can tell: opens DADOS.mdb
// through the store and the record source and writes to it on command.
//
//   ledger_writer loop  <file> <first> [count]  stores entries first, first+1, ...
//   ledger_writer serve <file>                  reads commands from stdin:
//        add N | refresh | quit
//   ledger_writer hold  <file> <ms>             holds the file's exclusive lock
//   ledger_writer spill <file> <sql>            runs sql in one transaction on a
//        small page cache, as an outside SQLite tool might, and is killed
//        before the commit: the journal it leaves is SQLite's own
//   ledger_writer hold-row <file> <id> <text>   in the middle of a write of the
//        row: its Descrição set to text in a transaction of the program's
//        own, "held" said, then waits for stdin to end (or to be killed)
//
// "stored N" is printed (and flushed) only after Update returned success.

#include "support/writer_entries.h"

#include "ledger/db/dialect.h"
#include "ledger/db/transaction.h"
#include "ledger/entry.h"
#include "ledger/record_source.h"
#include "ledger/store.h"

#include <QCoreApplication>
#include <QLocale>

#include <cstdio>
#include <iostream>
#include <string>

#include <sqlite3.h>
#include <csignal>
#include <unistd.h>

using namespace ledger;

namespace {

using writer_entries::say;

int loop(DataControl &data, qint64 first, qint64 count)
{
    for (qint64 n = first; count < 0 || n < first + count; ++n) {
        if (const Status s = writer_entries::store(data, n); !s) {
            say(QStringLiteral("refused %1: %2").arg(n).arg(s.reason()));
            return 3;
        }
        say(QStringLiteral("stored %1").arg(n));
    }
    return 0;
}

int serve(DataControl &data)
{
    std::string line;
    while (std::getline(std::cin, line)) {
        const QStringList words = QString::fromStdString(line).split(u' ', Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        if (words[0] == QLatin1String("quit"))
            return 0;
        if (words[0] == QLatin1String("add") && words.size() == 2) {
            const qint64 n = words[1].toLongLong();
            const Status s = writer_entries::store(data, n);
            say(s ? QStringLiteral("stored %1").arg(n) : QStringLiteral("refused %1: %2").arg(n).arg(s.reason()));
        } else if (words[0] == QLatin1String("refresh")) {
            const Status s = data.Refresh();
            if (!s) {
                say(QStringLiteral("refused: %1").arg(s.reason()));
                continue;
            }
            QStringList numbers;
            for (int row = 0; row < data.rowCount(); ++row)
                numbers.append(data.value(row, Column::NroDocumento).toString());
            say(QStringLiteral("rows %1").arg(numbers.join(u' ')));
        } else {
            say(QStringLiteral("unknown %1").arg(QString::fromStdString(line)));
        }
    }
    return 0;
}

int hold(const QString &path, int ms)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK
        || sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        say(QStringLiteral("cannot lock: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
        sqlite3_close(db);
        return 3;
    }
    say(QStringLiteral("held"));
    ::usleep(useconds_t(ms) * 1000);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    say(QStringLiteral("released"));
    return 0;
}

int spill(const QString &path, const QString &sql)
{
    sqlite3 *db = nullptr;
    const QByteArray statements = "PRAGMA cache_size=10; BEGIN; " + sql.toUtf8();
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK
        || sqlite3_exec(db, statements.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        say(QStringLiteral("cannot change: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
        return 3;
    }
    ::raise(SIGKILL);
    return 0;
}

int holdRow(Store &file, qint64 id, const QString &text)
{
    db::Transaction write(file.connection(), db::Transaction::Kind::Write);
    if (!write) {
        say(QStringLiteral("refused begin: %1").arg(write.begun().reason()));
        return 3;
    }
    const std::unique_ptr<db::Query> q = file.connection().prepare(file.dialect().update({Column::Descricao}));
    q->bind(1, text);
    q->bind(2, id);
    if (const Status s = q->run(); !s) {
        say(QStringLiteral("refused update: %1").arg(s.reason()));
        return 3;
    }
    say(QStringLiteral("held"));
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        say(QStringLiteral("usage: ledger_writer loop|serve|hold|spill <file> ..."));
        return 2;
    }
    const QString mode = args[1];
    const QString path = args[2];
    if (mode == QLatin1String("hold"))
        return hold(path, args.value(3, QStringLiteral("1000")).toInt());
    if (mode == QLatin1String("spill"))
        return spill(path, args.value(3));

    Store file;
    const DateRule rule{QLocale(QLocale::Portuguese, QLocale::Brazil)};
    DataControl data(file, rule);
    if (!writer_entries::openLedger(path, file, data))
        return 3;
    say(QStringLiteral("open"));
    if (mode == QLatin1String("loop"))
        return loop(data, args.value(3, QStringLiteral("1")).toLongLong(), args.value(4, QStringLiteral("-1")).toLongLong());
    if (mode == QLatin1String("serve"))
        return serve(data);
    if (mode == QLatin1String("hold-row"))
        return holdRow(file, args.value(3).toLongLong(), args.value(4));
    say(QStringLiteral("unknown mode %1").arg(mode));
    return 2;
}
