// Eight desks at once on one file, each storing new entries and editing its
// own through the record source: every write is stored or refused with a
// reason, never lost unseen; the file stays sound; every stored entry is
// exactly as its desk last wrote it.

#include "support/writer_entries.h"
#include "support/temp_ledger.h"

#include <QHash>
#include <QProcess>
#include <QtTest/QtTest>

#include <memory>
#include <vector>

namespace {

constexpr int Desks = 8;
constexpr int Count = 500;

} // namespace

class TestDesks : public QObject {
    Q_OBJECT
private slots:
    void eightDesksOnOneFile();
};

void TestDesks::eightDesksOnOneFile()
{
    TempLedger file;
    std::vector<std::unique_ptr<QProcess>> desks;
    for (int d = 1; d <= Desks; ++d) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QStringLiteral(QUITAREL_HELPERS_DIR "/desk_load"),
                 {file.path(), QString::number(d), QString::number(Count)});
        QVERIFY(p->waitForStarted());
        desks.push_back(std::move(p));
    }

    // What each stored entry must hold: its values, then its last edit.
    QHash<qint64, QVariantList> expected;
    int refused = 0;
    for (auto &p : desks) {
        QVERIFY(p->waitForFinished(280000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
        const QList<QByteArray> lines = p->readAllStandardOutput().split('\n');
        int writes = 0;
        bool done = false;
        for (const QByteArray &raw : lines) {
            const QString line = QString::fromUtf8(raw);
            const QStringList w = line.split(u' ');
            if (w.first() == QLatin1String("add")) {
                QCOMPARE(w.size(), 3);
                expected.insert(w[2].toLongLong(), writer_entries::stored(w[1].toLongLong()));
                ++writes;
            } else if (w.first() == QLatin1String("edit")) {
                QCOMPARE(w.size(), 4);
                QVariantList &v = expected[w[2].toLongLong()];
                QVERIFY2(!v.isEmpty(), qPrintable(line));
                const qint64 step = w[3].toLongLong();
                v[ledger::index(ledger::Column::Descricao) - 1] =
                    writer_entries::editedDescription(w[1].toLongLong() / 100000, step);
                v[ledger::index(ledger::Column::ValorDocumento) - 1] = writer_entries::editedAmount(step);
                ++writes;
            } else if (w.first() == QLatin1String("refused")) {
                // Said, with the reason.
                const QString reason = line.section(QLatin1String(": "), 1).trimmed();
                QVERIFY2(!reason.isEmpty(), qPrintable(line));
                ++refused;
                ++writes;
            } else if (w.first() == QLatin1String("done")) {
                QCOMPARE(w.value(1).toInt(), writes);
                done = true;
            } else {
                QVERIFY2(line.isEmpty(), qPrintable(line));
            }
        }
        QVERIFY(done);
        QCOMPARE(writes, 2 * Count);
    }
    if (refused)
        qInfo("%d of %d writes refused (busy past the wait)", refused, Desks * 2 * Count);

    QCOMPARE(integrityOf(file.path()), QStringLiteral("ok"));
    const QList<QVariantList> rows = file.rows();
    QCOMPARE(rows.size(), expected.size());
    for (const QVariantList &row : rows) {
        const qint64 id = row.first().toLongLong();
        QVERIFY2(expected.contains(id), qPrintable(QString::number(id)));
        QCOMPARE(row.mid(1), expected.value(id));
    }
}

QTEST_GUILESS_MAIN(TestDesks)
#include "tst_desks.moc"
