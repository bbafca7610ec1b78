// One desk of several on one file: stores new entries and edits its own
// ones through the record source, with short random pauses between them, as
// busy users at the same time would.
//
//   desk_load <file> <desk> <count>
//
// Stores `count` new entries (writer_entries numbers desk * 100000 + i) and
// makes `count` edits, interleaved. Prints one line per write, after the
// record source answered:
//   add <n> <id> | edit <n> <id> <step> | refused <add|edit> <n>: <reason>
// and at the end "done <writes> <longest write in ms> <elapsed ms>".

#include "support/writer_entries.h"

#include "ledger/entry.h"
#include "ledger/record_source.h"
#include "ledger/store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>

#include <random>
#include <vector>

#include <unistd.h>

using namespace ledger;

using writer_entries::say;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        say(QStringLiteral("usage: desk_load <file> <desk> <count>"));
        return 2;
    }
    const int desk = args[2].toInt();
    const int count = args[3].toInt();
    Store file;
    const DateRule rule{QLocale(QLocale::Portuguese, QLocale::Brazil)};
    DataControl data(file, rule);
    if (!writer_entries::openLedger(args[1], file, data))
        return 3;

    struct Own {
        qint64 n;
        int row;
    };
    std::vector<Own> own;
    std::mt19937 random(quint32(desk) * 7919u + 1u);
    qint64 longest = 0;
    int writes = 0;
    int adds = 0, edits = 0;
    QElapsedTimer all;
    all.start();
    for (int step = 0; adds < count || edits < count; ++step) {
        ::usleep(useconds_t(random() % 2000));
        const bool add = edits >= count || (adds < count && (own.empty() || random() % 2 == 0));
        QElapsedTimer one;
        one.start();
        if (add) {
            const qint64 n = qint64(desk) * 100000 + adds++;
            const Status s = writer_entries::store(data, n);
            longest = std::max(longest, one.elapsed());
            if (!s) {
                say(QStringLiteral("refused add %1: %2").arg(n).arg(s.reason()));
            } else {
                const int row = data.knownRows() - 1;
                own.push_back({n, row});
                say(QStringLiteral("add %1 %2").arg(n).arg(data.idAt(row)));
            }
        } else {
            ++edits;
            const Own pick = own[random() % own.size()];
            data.setCurrentRow(pick.row);
            Recordset &rs = data.recordset();
            Status s = rs.Edit();
            if (s)
                s = rs.Fields(columnName(Column::Descricao)).setValue(writer_entries::editedDescription(desk, step));
            if (s)
                s = rs.Fields(columnName(Column::ValorDocumento)).setValue(writer_entries::editedAmount(step));
            if (s)
                s = rs.Update();
            else
                rs.CancelUpdate();
            longest = std::max(longest, one.elapsed());
            if (!s)
                say(QStringLiteral("refused edit %1: %2").arg(pick.n).arg(s.reason()));
            else
                say(QStringLiteral("edit %1 %2 %3").arg(pick.n).arg(data.idAt(pick.row)).arg(step));
        }
        ++writes;
    }
    say(QStringLiteral("done %1 %2 %3").arg(writes).arg(longest).arg(all.elapsed()));
    return 0;
}
