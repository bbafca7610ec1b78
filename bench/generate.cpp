/*
 * Builds a ledger file of made-up entries by drawing from a generator with a fixed seed.
 * generateLedger turns each row number into dates, amounts and texts through the small formatters
 * and word lists, binds them to one prepared INSERT and steps it inside a single transaction. On
 * the way it notes values of rows about the middle in Generated, for later searches. The order of
 * the draws is part of the result: moving one changes what follows.
 */
#include "bench/generate.h"

#include "ledger/entry.h"
#include "ledger/sqlite/dialect.h"
#include "ledger/store.h"

#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <string>

namespace bench {

namespace {

// A description is one of these phrases plus the month and year of the due date. At a million
// rows, 24 phrases over some 120 months leave about 350 rows for each whole description.
const std::array<const char *, 24> purposes{
    "Conta de energia elétrica",   "Conta de água e esgoto",     "Aluguel do galpão",
    "Telefone e internet",         "Compra de material de escritório", "Manutenção do caminhão",
    "Combustível da frota",        "Serviços de contabilidade",  "Seguro do prédio",
    "Folha de pagamento",          "Vale-transporte dos funcionários", "Compra de matéria-prima",
    "Frete de mercadorias",        "Impostos municipais (ISS)",  "Licença de software",
    "Limpeza e conservação",       "Uniformes da equipe",        "Reforma da loja",
    "Publicidade em rádio",        "Empréstimo bancário — parcela", "Condomínio da sala comercial",
    "Peças de reposição",          "Embalagens e etiquetas",     "Café, açúcar e lanches",
};

// Held by FewMatches rows spread about the middle of the ledger, at every size.
const char *const fewPurpose = "Acordo de parcelamento de dívida com fornecedor";
constexpr qint64 FewMatches = 7;

const std::array<const char *, 6> kinds{"Boleto", "Nota Fiscal", "Duplicata", "Recibo", "Fatura", "Carnê"};

std::string ddmmyyyy(QDate d)
{
    char b[16];
    std::snprintf(b, sizeof b, "%02d/%02d/%04d", d.day(), d.month(), d.year());
    return b;
}

std::string shortForm(QDate d)
{
    char b[16];
    std::snprintf(b, sizeof b, "%d/%d/%04d", d.day(), d.month(), d.year());
    return b;
}

// 1234.56 -> "1.234,56"
std::string amount(qint64 cents)
{
    // Expects zero or more cents. 1234567 gives "12345"; the first dot goes in at 5 - 3 = 2,
    // making "12.345", and ",67" follows. With three digits or fewer the loop does not run.
    std::string whole = std::to_string(cents / 100);
    for (int i = int(whole.size()) - 3; i > 0; i -= 3)
        whole.insert(size_t(i), ".");
    char b[8];
    std::snprintf(b, sizeof b, ",%02d", int(cents % 100));
    return whole + b;
}

// Owns the connection, so that each early return closes it. Statements must be finalized before
// that: sqlite3_close refuses to close a connection that still has one.
struct Db {
    sqlite3 *h = nullptr;
    ~Db()
    {
        if (h)
            sqlite3_close(h);
    }
    bool exec(const char *sql, QString &error)
    {
        char *msg = nullptr;
        if (sqlite3_exec(h, sql, nullptr, nullptr, &msg) == SQLITE_OK)
            return true;
        error = QString::fromUtf8(msg ? msg : sqlite3_errmsg(h));
        sqlite3_free(msg);
        return false;
    }
};

} // namespace

bool generateLedger(const QString &path, qint64 rows, QDate today, Generated &out, QString &error)
{
    QFile::remove(path);
    // A journal left beside the old file would be taken for the new one's, and SQLite could roll
    // its pages back into it.
    QFile::remove(path + QStringLiteral("-journal"));
    Db db;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db.h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr)
        != SQLITE_OK) {
        error = QStringLiteral("cannot create %1").arg(path);
        return false;
    }
    // A throw-away file: no journal while it is filled.
    if (!db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", error)
        || !db.exec(ledger::sqlite::dialect().createTable().toUtf8().constData(), error) || !db.exec("BEGIN", error))
        return false;

    sqlite3_stmt *st = nullptr;
    const QByteArray insert = ledger::sqlite::dialect().insert(ledger::Column::NroDocumento).toUtf8();
    if (sqlite3_prepare_v2(db.h, insert.constData(), -1, &st, nullptr) != SQLITE_OK) {
        error = QString::fromUtf8(sqlite3_errmsg(db.h));
        return false;
    }

    // The standard fixes what this generator yields for a seed, while its distributions may differ
    // between libraries; the plain remainder in below (0 to n - 1) keeps the rows the same
    // everywhere.
    std::mt19937_64 random(20260305);
    auto below = [&](int n) { return int(random() % quint64(n)); };
    // Entered in order over ten years: nine and a half behind today, half a
    // year ahead.
    const QDate first = today.addDays(-(9 * 365 + 182));
    const qint64 span = first.daysTo(today.addDays(182));
    const qint64 middle = rows / 2;

    for (qint64 i = 0; i < rows; ++i) {
        // Row numbers are spread evenly over the 3649 days, so launch dates do not go back as rows
        // go on: with 1000 rows, row 500 falls on day 3649 * 500 / 999 = 1826. A single row would
        // divide by zero, hence the test.
        const QDate launched = first.addDays(rows > 1 ? span * i / (rows - 1) : 0);
        const QDate due = launched.addDays(below(60));
        const std::string nro = std::to_string(100000 + i * 7 % 900000) + "-" + std::to_string(below(9) + 1);
        std::string dueText;
        const int form = below(100);
        if (form < 3)
            dueText = "__/__/____";
        else if (form < 10)
            dueText = shortForm(due);
        else
            dueText = ddmmyyyy(due);
        // Mostly small bills, a few large ones.
        const qint64 cents = below(10) == 0 ? 100000 + below(5000000) : 1000 + below(200000);
        const std::string value = amount(cents);
        const std::string supplier = "F" + std::to_string(1000 + below(400));
        const char *kind = kinds[size_t(below(int(kinds.size())))];
        const int purpose = below(int(purposes.size()));
        char reference[32];
        std::snprintf(reference, sizeof reference, " ref. %02d/%04d", due.month(), due.year());
        std::string description = std::string(purposes[size_t(purpose)]) + reference;
        // The row before the few: at a thousand entries its own description
        // may be held by no other row.
        if (i == std::max<qint64>(0, middle - 1))
            out.someDescription = QString::fromStdString(description);
        // Set over what was drawn, so that every other value stays the same.
        const qint64 fewStride = std::max<qint64>(1, rows / 200);
        // At a million rows the stride is 5000, and the phrase goes to rows 500000, 505000 and so
        // on up to 530000.
        if (rows >= FewMatches && i >= middle && i < middle + FewMatches * fewStride && (i - middle) % fewStride == 0)
            description = fewPurpose;
        const std::string launchText = ddmmyyyy(launched);

        bool paid = due < today ? below(100) < 85 : below(100) < 10;
        std::string paidText;
        if (paid) {
            const int how = below(100);
            if (how < 2)
                paidText = "__/__/____";
            else if (how < 5)
                paidText = shortForm(due.addDays(below(5)));
            else
                paidText = ddmmyyyy(due.addDays(below(5)));
        }

        if (i == middle) {
            out.someDueDate = QString::fromStdString(ddmmyyyy(due));
            out.someLaunchDate = QString::fromStdString(launchText);
        }

        const std::string *texts[] = {&nro, &dueText, &value, &supplier, nullptr, &description, &launchText};
        for (int c = 0; c < 7; ++c) {
            // The kind is a literal that outlives the statement, so SQLite may keep the pointer.
            // The other strings belong to this turn of the loop and are copied.
            if (c == 4)
                sqlite3_bind_text(st, 5, kind, -1, SQLITE_STATIC);
            else
                sqlite3_bind_text(st, c + 1, texts[c]->data(), int(texts[c]->size()), SQLITE_TRANSIENT);
        }
        // Bindings outlive sqlite3_reset. Without the explicit null an unpaid entry would be
        // stored with the payment date of the last paid one.
        if (paid)
            sqlite3_bind_text(st, 8, paidText.data(), int(paidText.size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(st, 8);
        if (sqlite3_step(st) != SQLITE_DONE) {
            error = QString::fromUtf8(sqlite3_errmsg(db.h));
            sqlite3_finalize(st);
            return false;
        }
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    if (!db.exec("COMMIT", error))
        return false;
    // Leave it as the program keeps it: rollback journal.
    if (!db.exec("PRAGMA journal_mode=DELETE", error))
        return false;
    out.rows = rows;
    if (rows >= FewMatches)
        out.fewDescription = QString::fromUtf8(fewPurpose);
    return true;
}

} // namespace bench
