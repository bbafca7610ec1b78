/*
 * Builds the bytes of an SQLite rollback journal that would take a database from its later state
 * back to its earlier one, and makes such states by running statements on a scratch database. Two
 * entries of fileVersions can serve as before and after for hotJournal.
 */
#include "support/hot_journal.h"

#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <sqlite3.h>

namespace {

// Highest byte first, as SQLite stores numbers: 512 becomes 00 00 02 00. The four bytes must
// already exist in b.
void put32(QByteArray &b, qsizetype at, quint32 v)
{
    b[at] = char(v >> 24);
    b[at + 1] = char(v >> 16);
    b[at + 2] = char(v >> 8);
    b[at + 3] = char(v);
}

QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    put32(b, 0, v);
    return b;
}

} // namespace

QByteArray hotJournal(const QByteArray &before, const QByteArray &after)
{
    // The header's two bytes cannot hold 65536, so 1 stands for it; 10 00 gives 4096.
    const int pageSize = ((uchar(before[16]) << 8) | uchar(before[17])) == 1 ? 65536
                                                                          : (uchar(before[16]) << 8) | uchar(before[17]);
    constexpr int sector = 512;
    constexpr quint32 nonce = 0x5eed1234;
    const qsizetype pages = before.size() / pageSize;

    QByteArray records;
    quint32 count = 0;
    for (qsizetype p = 0; p < pages; ++p) {
        const QByteArray was = before.mid(p * pageSize, pageSize);
        if (p != 0 && after.mid(p * pageSize, pageSize) == was)
            continue;
        // SQLite's checksum: the nonce plus every 200th byte from the end.
        quint32 sum = nonce;
        // For 4096-byte pages this adds the bytes at 3896, 3696 and so on down to 96.
        for (int i = pageSize - 200; i > 0; i -= 200)
            sum += uchar(was[i]);
        records += be32(quint32(p + 1)) + was + be32(sum);
        ++count;
    }
    QByteArray header(sector, '\0');
    const unsigned char magic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    header.replace(0, 8, QByteArray(reinterpret_cast<const char *>(magic), 8));
    put32(header, 8, count);
    put32(header, 12, nonce);
    // The page count before the change, to which a rollback cuts the file.
    put32(header, 16, quint32(pages));
    put32(header, 20, sector);
    put32(header, 24, quint32(pageSize));
    return header + records;
}

QList<QByteArray> fileVersions(const QStringList &statements)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("x.db")));
    sqlite3 *db = nullptr;
    sqlite3_open(path.constData(), &db);
    QList<QByteArray> out;
    for (const QString &s : statements) {
        if (sqlite3_exec(db, s.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
            qFatal("%s: %s", qPrintable(s), sqlite3_errmsg(db));
        // Read after each statement, so entry i is the file as statement i left it.
        QFile f(QFile::decodeName(path));
        f.open(QIODevice::ReadOnly);
        out.append(f.readAll());
    }
    sqlite3_close(db);
    return out;
}
