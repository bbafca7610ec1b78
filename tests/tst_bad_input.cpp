// Hostile text through the real widgets of every window: each is stored
// and read back exactly, or refused with a message, and the table itself is
// never changed by it.

#include "support/entry_fixture.h"
#include "entry_windows/alterar.h"
#include "entry_windows/excluir.h"
#include "entry_windows/novo.h"
#include "window_services/masked_date_box.h"
#include "support/main_window_fixture.h"
#include "search/busca.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>

#include <sqlite3.h>

using ledger::Icon;
using ledger::MaskedDateBox;

namespace {

struct BadInput {
    const char *name;
    QString text;
};

// Builds the texts afresh on each call; the names become the data row names, so they have to tell
// the cases apart in a test report.
QList<BadInput> badInputs()
{
    QString longText;
    longText.reserve(100000);
    // Each piece carries the length reached so far, which makes the pieces differ: the first says
    // 0 and is 32 characters long, so the second says 32. A piece lost or repeated in storage
    // would therefore show. The loop overshoots, and truncate then cuts to exactly 100,000.
    while (longText.size() < 100000)
        longText += QStringLiteral("Conta d'água nº %1 — 'x' \"y\" %_# ").arg(longText.size());
    longText.truncate(100000);
    // The NUL entry gives its length, 5 + 1 + 6 = 12, because without it the text would end at the
    // zero character and the case would test plain "antes".
    return {
        {"apostrophe", QStringLiteral("Conta d'água")},
        {"quotes", QStringLiteral("\"aspas\" e 'apóstrofos' e ''dobrados''")},
        {"SQL", QStringLiteral("'; DROP TABLE a_pagar; --")},
        {"SQL in double quotes", QStringLiteral("\"); DELETE FROM a_pagar; --")},
        {"hash", QStringLiteral("#05/03/2026#")},
        {"percent", QStringLiteral("100%")},
        {"underscore", QStringLiteral("a_b")},
        {"wildcards", QStringLiteral("%_*?[a-z]\\")},
        {"100,000 characters", longText},
        {"emoji", QStringLiteral("Pago 💸 ✅ 👍🏽")},
        {"non-Latin", QStringLiteral("日本語 Ελληνικά Русский العربية עברית")},
        {"other digits", QStringLiteral("٠٥/٠٣/٢٠٢٦")},
        {"right-to-left mark", QStringLiteral("abc\u202Edef\u200B")},
        {"blanks around", QStringLiteral("  texto com espaços  ")},
        {"only blanks", QStringLiteral("   ")},
        {"tab", QStringLiteral("a\tb")},
        {"CR LF pasted", QStringLiteral("linha 1\r\nlinha 2\n")},
        {"NUL", QString::fromUtf16(u"antes\u0000depois", 12)},
        {"other control characters", QStringLiteral("\x01\x07\x1b[0m\x7f")},
    };
}

// Shared by the _data slots of all five tests, so a text added to badInputs reaches each window.
void addInputRows()
{
    QTest::addColumn<QString>("input");
    for (const BadInput &b : badInputs())
        QTest::newRow(b.name) << b.text;
}

// Short printable ASCII is typed key by key; anything else is pasted, as a
// user would bring it in.
bool typeable(const QString &text)
{
    // Typing costs key events for each character, so long texts go through the clipboard even when
    // they are plain ASCII.
    if (text.size() > 80)
        return false;
    // Passes 0x20 to 0x7e: "100%" is typed, while "Conta d'água" is pasted because of its á, and
    // "a\tb" because a Tab key would move the focus instead of entering text.
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() >= 0x7f)
            return false;
    return true;
}

// Replaces the text of a box with `text`.
void enterInto(QWidget *target, const QString &text)
{
    // Key events go to the target itself, but selecting all and deleting first matters: without it
    // the new text would be added to what the box already holds.
    target->setFocus();
    QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(target, Qt::Key_Delete);
    if (typeable(text)) {
        QTest::keyClicks(target, text);
    } else {
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
    }
}

// The same for a box of a window (a combo box's text part).
void enter(QWidget &window, const char *name, const QString &text)
{
    // A missing box and a combo box without a text part both end as a null target and fail the
    // check below. That check returns from this helper alone; the calling test runs on with the
    // failure recorded.
    QWidget *target = window.findChild<QWidget *>(QLatin1String(name));
    if (auto *combo = qobject_cast<QComboBox *>(target))
        target = combo->lineEdit();
    QVERIFY2(target, name);
    enterInto(target, text);
}

// Reads a box according to its kind: the date box through its own Text(), a combo box through its
// current text. Any other name must belong to a QLineEdit, since the last cast is used without a
// test.
QString shownText(QWidget &window, const char *name)
{
    QWidget *w = window.findChild<QWidget *>(QLatin1String(name));
    if (auto *date = qobject_cast<MaskedDateBox *>(w))
        return date->Text();
    if (auto *combo = qobject_cast<QComboBox *>(w))
        return combo->currentText();
    return qobject_cast<QLineEdit *>(w)->text();
}

// What the file declares once the program has opened it (which adds the
// indexes it keeps), to show nothing typed changed it.
QString schema(const TempLedger &file)
{
    sqlite3 *db = nullptr;
    QString out;
    // A second, read-only connection, so that looking at the declarations cannot alter the file
    // under test.
    if (sqlite3_open_v2(file.path().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        // The fixed order lets two calls be compared as plain strings. An index that SQLite makes
        // by itself has a null sql, which adds an empty part between the bars.
        sqlite3_prepare_v2(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            for (int i = 0; i < 3; ++i)
                out += QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, i))) + u'|';
        // The statement has to go first: sqlite3_close refuses to close a connection that still
        // has one.
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// The harmless neighbour of the hostile entry. Its null payment date also shows whether an unpaid
// entry stays unpaid.
const QVariantList normalEntry{"NF 1", "05/03/2026", "10,00", "F1", "Boleto", QStringLiteral("Água"),
                               "01/03/2026", QVariant()};

void click(QWidget &w, const char *button) { QTest::mouseClick(control<QPushButton>(w, button), Qt::LeftButton); }

} // namespace

// Each test takes the input through one window or grid and then makes three checks: the messages
// shown, the rows in the file, and the schema compared with the one read after opening.
class TestBadInput : public QObject {
    Q_OBJECT
private slots:
    void novoStoresEveryBoxExactly_data() { addInputRows(); }
    void novoStoresEveryBoxExactly();
    void alterarKeepsAndStoresExactly_data() { addInputRows(); }
    void alterarKeepsAndStoresExactly();
    void excluirShowsAndDeletesExactly_data() { addInputRows(); }
    void excluirShowsAndDeletesExactly();
    void gridCellsStoreExactly_data() { addInputRows(); }
    void gridCellsStoreExactly();
    void searchFindsExactly_data() { addInputRows(); }
    void searchFindsExactly();
};

// Fills all seven boxes with the same text, so a value written to the wrong column would go
// unnoticed among the free texts; what is checked is that none of them is altered on its way to
// the file.
void TestBadInput::novoStoresEveryBoxExactly()
{
    QFETCH(QString, input);
    EntryBench bench;
    bench.file.insert(normalEntry);
    QVERIFY(bench.open());
    const QString tables = schema(bench.file);
    NOVO w(*bench.data1, bench.services, nullptr);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));

    for (const char *name : {"Text1", "Text2", "Text3", "Text4", "Text5", "Text6", "Text7"})
        enter(w, name, input);
    // The two date boxes, Text2 and Text7, are left out, as their mask may drop characters.
    for (const char *name : {"Text1", "Text3", "Text4", "Text5", "Text6"})
        QVERIFY2(shownText(w, name) == input, name);
    // The mask keeps what fits it; whatever the box shows is what is stored.
    const QString due = shownText(w, "Text2"), launch = shownText(w, "Text7");
    click(w, "Command1");

    QCOMPARE(bench.messages.count(), 1);
    QCOMPARE(bench.messages.last().title, QStringLiteral("Sucesso !"));
    const auto rows = bench.file.rows();
    QCOMPARE(rows.size(), 2);
    compareEight(eight(rows[0]), normalEntry);
    // The payment date, which has no box among the seven filled, must be stored as null.
    compareEight(eight(rows[1]), QVariantList{input, due, input, input, input, input, launch, QVariant()});
    QCOMPARE(schema(bench.file), tables);
}

// Two passes over the same file: the hostile entry is stored back unedited, then the normal one is
// overwritten with the hostile text.
void TestBadInput::alterarKeepsAndStoresExactly()
{
    QFETCH(QString, input);
    EntryBench bench;
    // Written straight to the file, so even the date columns hold text that no mask would let
    // through.
    const QVariantList hostile{input, input, input, input, input, input, input, input};
    bench.file.insert(hostile);
    bench.file.insert(normalEntry);
    QVERIFY(bench.open());
    const QString tables = schema(bench.file);

    // Opened on the hostile entry and stored untouched: nothing changes.
    {
        // Text2 is missing from this comparison because the mask may not be able to show the
        // stored text; the file must still hold it unchanged after storing.
        ALTERAR w(*bench.data1, bench.services, nullptr);
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        for (const char *name : {"Text1", "Text3", "Text4", "Text5", "Text6"})
            QVERIFY2(shownText(w, name) == input, name);
        click(w, "Command1");
        QCOMPARE(bench.messages.count(), 1);
        QCOMPARE(bench.messages.last().title, QStringLiteral("Sucesso !!"));
        const auto rows = bench.file.rows();
        compareEight(eight(rows[0]), hostile);
        compareEight(eight(rows[1]), normalEntry);
    }

    // The normal entry given the hostile text in every box.
    bench.data1->setCurrentRow(1);
    ALTERAR w(*bench.data1, bench.services, nullptr);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    for (const char *name : {"Text1", "Text2", "Text3", "Text4", "Text5", "Text6"})
        enter(w, name, input);
    const QString due = shownText(w, "Text2");
    click(w, "Command1");
    // Messages are not cleared between the passes, so the second success makes two.
    QCOMPARE(bench.messages.count(), 2);
    QCOMPARE(bench.messages.last().title, QStringLiteral("Sucesso !!"));
    const auto rows = bench.file.rows();
    QCOMPARE(rows.size(), 2);
    compareEight(eight(rows[0]), hostile);
    // The last two columns keep the normal entry's own dates, as no box was filled for them.
    compareEight(eight(rows[1]), QVariantList{input, due, input, input, input, input, normalEntry[6], normalEntry[7]});
    QCOMPARE(schema(bench.file), tables);
}

void TestBadInput::excluirShowsAndDeletesExactly()
{
    QFETCH(QString, input);
    EntryBench bench;
    bench.file.insert(normalEntry);
    // Placed between two normal entries, so deleting either neighbour instead would leave the
    // hostile row behind and fail the comparison.
    bench.file.insert({input, input, input, input, input, input, input, input});
    bench.file.insert(normalEntry);
    QVERIFY(bench.open());
    const QString tables = schema(bench.file);
    bench.data1->setCurrentRow(1);

    EXCLUIR w(*bench.data1, bench.services, nullptr);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // All eight boxes are compared here, dates included: this window shows the stored text as it
    // is, without a mask.
    for (const char *name : {"Text1", "Text2", "Text3", "Text4", "Text5", "Text6", "Text7", "Text8"})
        QVERIFY2(shownText(w, name) == input, name);
    click(w, "Command1");
    QCOMPARE(bench.messages.count(), 1);
    QCOMPARE(bench.messages.last().title, QStringLiteral("Sucesso !!"));
    const auto rows = bench.file.rows();
    QCOMPARE(rows.size(), 2);
    compareEight(eight(rows[0]), normalEntry);
    compareEight(eight(rows[1]), normalEntry);
    QCOMPARE(schema(bench.file), tables);
}

// Every cell of a stored row and of the new row, through the grid's editor.
void TestBadInput::gridCellsStoreExactly()
{
    QFETCH(QString, input);
    MainWindow m;
    m.file.insert(normalEntry);
    m.file.insert(normalEntry);
    m.open();
    const QString tables = schema(m.file);

    // Fills columns 1 to the last; column 0 is skipped because it holds the ID. F2 opens the
    // editor, which must have the focus under its expected name before text goes in, and Return
    // ends the edit of that cell.
    auto fillRow = [&](int row) {
        for (int c = 1; c < ledger::ColumnCount; ++c) {
            m.click(row, ledger::columnAt(c));
            QTest::keyClick(m.grid(), Qt::Key_F2);
            QWidget *editor = QApplication::focusWidget();
            QVERIFY(editor && editor->objectName() == QLatin1String("DBGrid1Editor"));
            enterInto(editor, input);
            // The whole text is compared, but a failure prints no more than 80 characters of it.
            QVERIFY2(qobject_cast<QLineEdit *>(editor)->text() == input, qPrintable(qobject_cast<QLineEdit *>(editor)->text().left(80)));
            MainWindow::key(Qt::Key_Return);
        }
    };
    fillRow(0);
    // Leaves the edited row, as does the Up after the new row is filled, so that both rows are
    // finished before the file is read.
    MainWindow::key(Qt::Key_Down);
    fillRow(m.model()->newRow());
    MainWindow::key(Qt::Key_Up);
    QCoreApplication::processEvents();

    QCOMPARE(m.messages.count(), 0);
    const auto rows = m.file.rows();
    // Two inserted entries plus the one typed into the new row, which is row 2 in both the file
    // and the grid.
    QCOMPARE(rows.size(), 3);
    const QVariantList hostile{input, input, input, input, input, input, input, input};
    compareEight(eight(rows[0]), hostile);
    compareEight(eight(rows[1]), normalEntry);
    compareEight(eight(rows[2]), hostile);
    for (int c = 1; c < ledger::ColumnCount; ++c) {
        QVERIFY(m.cell(0, ledger::columnAt(c)) == input);
        QVERIFY(m.cell(2, ledger::columnAt(c)) == input);
    }
    QCOMPARE(schema(m.file), tables);
}

// The search box and both combo boxes' text: a text criterion finds exactly
// the entry holding the text, a date criterion refuses it with a message,
// an unknown criterion or filter text does nothing.
void TestBadInput::searchFindsExactly()
{
    QFETCH(QString, input);
    MainWindow m;
    m.file.insert(normalEntry);
    const qint64 hostile = m.file.insert({input, input, input, input, input, input, input, input});
    m.file.insert(normalEntry);
    m.open();
    const QString tables = schema(m.file);

    // State of the search window at three moments: typed is the box before the search, box the
    // same box after it, and open whether the window stayed.
    struct Result {
        bool open = false;
        QString typed, box;
    };
    auto search = [&](const QString &criterion, bool typeCriterion) {
        Result r;
        // Set up before the click, because the click on button 5 does not return while the modal
        // window is up. The timer fires inside that window's own event loop, and r stays valid as
        // the outer call is still waiting.
        QTimer::singleShot(0, [&] {
            auto *w = qobject_cast<BUSCA *>(QApplication::activeModalWidget());
            QVERIFY(w);
            QVERIFY(QTest::qWaitForWindowActive(w));
            auto *criteria = control<QComboBox>(*w, "Combo1");
            if (typeCriterion)
                enter(*w, "Combo1", criterion);
            else
                criteria->setCurrentIndex(criteria->findText(criterion));
            enter(*w, "BUSCA", input);
            r.typed = box(*w, "BUSCA")->text();
            QTest::mouseClick(control<QPushButton>(*w, "Command2"), Qt::LeftButton);
            r.open = w->isVisible();
            r.box = box(*w, "BUSCA")->text();
            // Without closing it here, a window that stayed open would keep the click below from
            // returning.
            if (r.open)
                w->close();
        });
        m.button(5)->click();
        return r;
    };

    for (const char *criterion : {"Nº do documento", "Valor do Documento", "Cód. do Fornecedor",
                                  "Tipo de Documento", "Descrição"}) {
        const Result r = search(QString::fromUtf8(criterion), false);
        // Shows first that the box took the text whole; otherwise a hit or miss would say nothing
        // about the search.
        QVERIFY(r.typed == input);
        QVERIFY2(!r.open, criterion);
        QCOMPARE(m.messages.count(), 0);
        QCOMPARE(m.data1().rowCount(), 1);
        QCOMPARE(m.data1().idAt(0), hostile);
    }
    // None of the inputs counts as a date, not even #05/03/2026# or the date in other digits. The
    // window stays open and keeps the text for correction.
    for (const char *criterion : {"Data de Vencimento", "Data de Lançamento", "Data de Pagamento"}) {
        m.messages.clear();
        const Result r = search(QString::fromUtf8(criterion), false);
        QVERIFY2(r.open, criterion);
        QCOMPARE(m.messages.count(), 1);
        QCOMPARE(r.box, input);
    }
    // Typed as the criterion, the text is none of the eight: nothing runs.
    m.messages.clear();
    const QString before = m.data1().recordSource();
    const Result r = search(input, true);
    QVERIFY(r.open);
    QCOMPARE(m.messages.count(), 0);
    QCOMPARE(m.data1().recordSource(), before);

    // Typed into the status filter list: no filter, no message.
    enter(*m.window, "Combo1", input);
    // Return in the text part submits what was typed, as a user would do without picking from the
    // list.
    QTest::keyClick(m.combo()->lineEdit(), Qt::Key_Return);
    QCOMPARE(m.messages.count(), 0);
    QCOMPARE(m.data1().recordSource(), before);
    // After the narrowing searches, the full list must come back with all three entries, including
    // the hostile one.
    m.button(6)->click();
    QCOMPARE(m.data1().rowCount(), 3);
    QCOMPARE(m.messages.count(), 0);
    QCOMPARE(m.file.count(), 3);
    QCOMPARE(schema(m.file), tables);
}

QTEST_MAIN(TestBadInput)
#include "tst_bad_input.moc"
