// One desk of several on one ledger (a file, or a link to a server: the
// store follows it): stores new entries, edits and settles its own ones and
// settles the shared ones through the record source, with short random
// pauses between them, as busy users at the same time would.
//
//   desk_load <ledger> <desk> <seconds> [<shared rows>]
//
// Works for `seconds`. Stores new entries (writer_entries numbers desk *
// 100000 + i), edits them, settles its unpaid ones, and tries to settle
// each of the ledger's first `shared rows` (there before the desks started,
// unpaid, the same for every desk): the desk that loses such a race is told
// the stored date. Prints one line per write, after the record source
// answered, each with how long it took:
//   add <n> <id> <ms> | edit <n> <id> <step> <ms> | settle <id> <day> <ms>
//   | taken <id> <day> <ms> (settled by another desk first, on <day>)
//   | refused <add|edit|settle> <n or id> <ms>: <reason>
// and at the end "done <writes> <longest write in ms> <elapsed ms>".

#include "support/writer_entries.h"

#include "ledger/entry.h"
#include "ledger/record_source.h"
#include "ledger/store.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QLocale>

#include <algorithm>
#include <random>
#include <vector>

#include <unistd.h>

using namespace ledger;

using writer_entries::say;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 && args.size() != 5) {
        say(QStringLiteral("usage: desk_load <ledger> <desk> <seconds> [<shared rows>]"));
        return 2;
    }
    const int desk = args[2].toInt();
    const qint64 workMs = args[3].toLongLong() * 1000;
    Store store;
    const DateRule rule{QLocale(QLocale::Portuguese, QLocale::Brazil)};
    DataControl data(store, rule);
    if (!writer_entries::openLedger(args[1], store, data))
        return 3;
    std::vector<int> shared;
    for (int row = 0; row < std::min(args.value(4).toInt(), data.knownRows()); ++row)
        shared.push_back(row);

    struct Own {
        qint64 n;
        int row;
        bool unpaid;
    };
    std::vector<Own> own;
    std::mt19937 random(quint32(desk) * 7919u + 1u);
    std::shuffle(shared.begin(), shared.end(), random);
    qint64 longest = 0;
    int writes = 0;
    qint64 adds = 0;
    QElapsedTimer all;
    all.start();
    for (int step = 0; all.elapsed() < workMs; ++step) {
        ::usleep(useconds_t(random() % 2000));
        const unsigned pick = random() % 10;
        QElapsedTimer one;
        one.start();
        const auto took = [&] {
            const qint64 ms = one.elapsed();
            longest = std::max(longest, ms);
            return ms;
        };
        // True when stored; a desk that lost the race is told the stored day.
        const auto settle = [&](int row) {
            data.setCurrentRow(row);
            QString paidOn;
            const QDate today = QDate::currentDate();
            const Status s = data.settleCurrent(today, paidOn);
            const qint64 ms = took();
            const qint64 id = data.idAt(row);
            if (s)
                say(QStringLiteral("settle %1 %2 %3").arg(id).arg(DateRule::ddmmyyyy(today)).arg(ms));
            else if (!paidOn.isEmpty())
                say(QStringLiteral("taken %1 %2 %3").arg(id).arg(paidOn).arg(ms));
            else
                say(QStringLiteral("refused settle %1 %2: %3").arg(id).arg(ms).arg(s.reason()));
            return bool(s);
        };
        if (!shared.empty() && pick == 0) {
            // Every desk races for the same bills.
            settle(shared.back());
            shared.pop_back();
        } else if (own.empty() || pick < 5) {
            const qint64 n = qint64(desk) * 100000 + adds++;
            const Status s = writer_entries::store(data, n);
            const qint64 ms = took();
            if (!s) {
                data.recordset().CancelUpdate();
                say(QStringLiteral("refused add %1 %2: %3").arg(n).arg(ms).arg(s.reason()));
            } else {
                const int row = data.knownRows() - 1;
                own.push_back({n, row, writer_entries::values(n).last().toString().isEmpty()});
                say(QStringLiteral("add %1 %2 %3").arg(n).arg(data.idAt(row)).arg(ms));
            }
        } else if (pick == 9) {
            // One of its own that is still unpaid, if any.
            Own *unpaid = nullptr;
            for (size_t i = 0, start = random() % own.size(); i < own.size() && !unpaid; ++i)
                if (Own &o = own[(start + i) % own.size()]; o.unpaid)
                    unpaid = &o;
            if (!unpaid)
                continue;
            if (settle(unpaid->row))
                unpaid->unpaid = false;
        } else {
            const Own pickOwn = own[random() % own.size()];
            data.setCurrentRow(pickOwn.row);
            Recordset &rs = data.recordset();
            Status s = rs.Edit();
            if (s)
                s = rs.Fields(columnName(Column::Descricao)).setValue(writer_entries::editedDescription(desk, step));
            if (s)
                s = rs.Fields(columnName(Column::ValorDocumento)).setValue(writer_entries::editedAmount(step));
            if (s)
                s = rs.Update();
            if (!s)
                rs.CancelUpdate();
            const qint64 ms = took();
            if (!s)
                say(QStringLiteral("refused edit %1 %2: %3").arg(pickOwn.n).arg(ms).arg(s.reason()));
            else
                say(QStringLiteral("edit %1 %2 %3 %4").arg(pickOwn.n).arg(data.idAt(pickOwn.row)).arg(step).arg(ms));
        }
        ++writes;
    }
    say(QStringLiteral("done %1 %2 %3").arg(writes).arg(longest).arg(all.elapsed()));
    return 0;
}
