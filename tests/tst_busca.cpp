/*
 * Tests the BUSCA search window through the main window, as a user reaches it: withWindow clicks
 * Command5 and runs a piece of test code while the modal window is up. One ledger of five entries
 * and one open store serve all tests, while init and cleanup build and drop the main window around
 * each of them. A test compares three things afterwards: the IDs in the grid, the record source of
 * Data1 and the scripted messages. Since the file is shared, a test that disturbs it or the store
 * has to put things back before its checks.
 */
#include "ledger/date_rule.h"
#include "ledger/services/services.h"
#include "ledger/store.h"
#include "main_window/index.h"
#include "search/busca.h"
#include "search/criteria.h"
#include "support/scripted_messages.h"
#include "support/temp_ledger.h"

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>

#include <functional>
#include <memory>
#include <optional>

using ledger::Buttons;
using ledger::Icon;
using Ids = QList<qint64>;

// The record source left behind by a search that found nothing, and by one whose statement the
// engine refused.
static const QString everyEntry = QStringLiteral("SELECT * FROM a_pagar");

// The members are declared in the order they depend on each other: m_index uses the store,
// messages, clock and date rule, and so comes after them and is destroyed before them.
class BuscaTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void designState();
    void controls_data();
    void controls();
    void tabOrderAndFocus();

    void search_data();
    void search();
    void notACriterion_data();
    void notACriterion();
    void invalidDate_data();
    void invalidDate();
    void missUnderFilterShowsEveryEntry();
    void refusedStatementIsReported();
    void busyFileIsWaitedForOnce();

    void keys_data();
    void keys();
    void reopensInDesignState();

private:
    ledger::Services services() { return {m_messages, m_clock, m_dates}; }
    ledger::DataControl &data1() { return m_index->data1(); }
    Ids shownIds();
    void applyStatusFilter(const QString &item);
    // Opens the search window as "Localizar" does and runs inside while it is
    // the modal window. Gives whether it was still open afterwards (it is
    // then closed), nothing when no search window came up.
    std::optional<bool> withWindow(const std::function<void(QDialog &)> &inside);

    std::unique_ptr<TempLedger> m_ledger;
    ledger::Store m_store;
    ScriptedMessages m_messages;
    // A fixed today keeps the results the same whatever day the tests run.
    ledger::FixedClock m_clock{QDate(2026, 3, 20)};
    const ledger::DateRule m_dates{QLocale(QLocale::Portuguese, QLocale::Brazil)};
    std::unique_ptr<INDEX> m_index;
    // IDs in insertion order, the order in which the unfiltered grid is expected to list them.
    Ids m_all;
};

// Ends the whole program when the control is missing, so callers can use the result without
// checking for null.
template <class W>
static W *child(QWidget &w, const char *name)
{
    W *c = w.findChild<W *>(QString::fromLatin1(name));
    if (!c)
        qFatal("no %s", name);
    return c;
}

static QComboBox *combo(QWidget &w) { return child<QComboBox>(w, "Combo1"); }
static QLineEdit *box(QWidget &w) { return child<QLineEdit>(w, "BUSCA"); }

// As the user picks an item from the list.
static void pick(QWidget &w, const QString &item)
{
    // Exact and case-sensitive, so a renamed item fails here rather than letting a similar one be
    // picked.
    const int i = combo(w)->findText(item, Qt::MatchExactly | Qt::MatchCaseSensitive);
    QVERIFY2(i >= 0, qPrintable(item));
    combo(w)->setCurrentIndex(i);
}

// Key by key, as typed; QTest's own typing knows ASCII only.
static void typeText(QWidget *w, const QString &text)
{
    // A character such as ç (U+00E7) is sent as a key event with no known key but with its text,
    // and the line edit inserts that text.
    for (const QChar ch : text) {
        if (ch.unicode() < 128)
            QTest::keyClicks(w, QString(ch));
        else
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

// As the user types into the text part, replacing what is there.
static void typeCriterion(QWidget &w, const QString &text)
{
    QLineEdit *edit = combo(w)->lineEdit();
    edit->setFocus();
    edit->selectAll();
    // Deletes the selected text by key. With an empty text to follow, this alone leaves the box
    // empty, which the empty-criterion case needs.
    QTest::keyClick(edit, Qt::Key_Backspace);
    typeText(edit, text);
}

static void typeValue(QWidget &w, const QString &text)
{
    box(w)->setFocus();
    box(w)->selectAll();
    QTest::keyClick(box(w), Qt::Key_Backspace);
    typeText(box(w), text);
}

static void clickSearch(QWidget &w) { QTest::mouseClick(child<QPushButton>(w, "Command2"), Qt::LeftButton); }

// Stores five entries chosen to be told apart by one detail. 1 and 3 fall due on the same day,
// written two ways; 2 has that date with day and month swapped. 5 has the number of 2 plus a
// trailing blank, and 89,9 where 2 has 89,90. The description of 5 is the first word of that of 1.
// Changing a value here changes the expected hits in search_data.
void BuscaTest::initTestCase()
{
    m_ledger = std::make_unique<TempLedger>();
    const QVariant none;
    // Dates stored in both d/m/yyyy and dd/mm/yyyy; days of at most 12 so
    // that reading day and month the wrong way round would show.
    m_all << m_ledger->insert({"1001", "05/03/2026", "150,00", "F01", "Boleto", "Aluguel d'água", "01/03/2026",
                               "05/03/2026"})
          << m_ledger->insert({"1002", "03/05/2026", "89,90", "F02", "Nota Fiscal", "Energia elétrica",
                               "02/03/2026", none})
          << m_ledger->insert({"1003", "5/3/2026", "150,00", "", "Cheque", "Material \"escritório\" 100%",
                               "1/3/2026", none})
          << m_ledger->insert({"2004", "20/03/2026", "42", "F01", "Promissória", "x' OR '1'='1", "15/02/2026",
                               "03/05/2026"})
          << m_ledger->insert({"1002 ", "12/12/2026", "89,9", "F03", "Vale", "Aluguel", "05/03/2026",
                               "20/03/2026"});
    const ledger::Status s = m_store.open(m_ledger->path());
    QVERIFY2(s.ok(), qPrintable(s.reason()));
}

void BuscaTest::init()
{
    m_messages.clear();
    // Drops the hook an earlier test may have set. The one in search refers to local variables
    // that no longer exist once that test has returned.
    m_messages.onShow({});
    m_index = std::make_unique<INDEX>(m_store, services());
    m_index->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_index.get()));
    // The tests start from a grid with all five entries, so a later difference comes from the test
    // itself.
    QCOMPARE(shownIds(), m_all);
}

void BuscaTest::cleanup() { m_index.reset(); }

// What the grid lists, by ID, its blank new row left out.
Ids BuscaTest::shownIds()
{
    const QAbstractItemModel *grid = child<QTableView>(*m_index, "DBGrid1")->model();
    Ids ids;
    // The condition r + 1 < rowCount stops before the last row: with five entries and the blank
    // one there are six rows, and rows 0 to 4 are read. Column 0 holds the ID.
    for (int r = 0; r + 1 < grid->rowCount(); ++r)
        ids << grid->index(r, 0).data().toLongLong();
    return ids;
}

// As the user picks an item of the main window's filter list.
void BuscaTest::applyStatusFilter(const QString &item)
{
    QComboBox *filters = child<QComboBox>(*m_index, "Combo1");
    const int i = filters->findText(item, Qt::MatchExactly | Qt::MatchCaseSensitive);
    QVERIFY(i >= 0);
    filters->setCurrentIndex(i);
    // QComboBox emits activated for a choice made by the user, not for setCurrentIndex, so the
    // signal is sent by hand.
    emit filters->activated(i);
    QVERIFY(data1().recordSource() != QStringLiteral("a_pagar"));
}

// Waiting for the window after the click would not work, because the click returns when the modal
// window closes. A single-shot timer is therefore started first; it fires within the window's
// event loop, runs inside and notes whether the window is still visible. A failed check in inside
// leaves that function alone, so callers copy what they need into outer variables and check it
// after the return.
std::optional<bool> BuscaTest::withWindow(const std::function<void(QDialog &)> &inside)
{
    bool came = false;
    bool open = false;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, [&] {
        auto *w = qobject_cast<BUSCA *>(QApplication::activeModalWidget());
        // Some other modal window, or none, counts as no search window; came stays false and the
        // caller gets nothing.
        if (!w)
            return;
        came = true;
        // Focus and key events need the active window. If it does not become active in time, a
        // warning is printed and the test goes on.
        if (!QTest::qWaitFor([w] { return w->isActiveWindow(); }))
            qWarning("search window not active");
        inside(*w);
        open = w->isVisible();
        // Lets the click below return when the search left the window open. The state was saved in
        // open just before, so this closing does not affect the result.
        if (open)
            w->reject();
    });
    timer.start(0);
    child<QPushButton>(*m_index, "Command5")->click();
    timer.stop();
    if (!came)
        return std::nullopt;
    return open;
}

void BuscaTest::designState()
{
    const auto open = withWindow([&](QDialog &w) {
        QCOMPARE(w.windowTitle(), QStringLiteral("Localizador de Registros"));
        QCOMPARE(w.size(), QSize(402, 116));
        // Equal minimum and maximum mean the window cannot be resized.
        QCOMPARE(w.minimumSize(), w.maximumSize());
        // A plain window, which taskbars list, yet modal over the main window.
        QCOMPARE(w.windowType(), Qt::Window);
        QVERIFY(w.windowHandle());
        QCOMPARE(w.windowHandle()->type(), Qt::Window);
        QCOMPARE(w.windowModality(), Qt::ApplicationModal);
        QCOMPARE(QApplication::activeModalWidget(), &w);
        const Qt::WindowFlags f = w.windowFlags();
        QVERIFY(f.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!f.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!f.testFlag(Qt::WindowMaximizeButtonHint));
        QCOMPARE(w.parentWidget(), m_index.get());
        QVERIFY(w.isModal());
        // Allows for the frame and rounding: an offset of 25 across and 10 down adds up to 35 and
        // still passes.
        const QPoint screenCentre = w.screen()->availableGeometry().center();
        QVERIFY((w.frameGeometry().center() - screenCentre).manhattanLength() < 40);

        QCOMPARE(combo(w)->currentText(), QStringLiteral("Selecione"));
        // The design text is just text in the edit part; with index -1 no list item is chosen.
        QCOMPARE(combo(w)->currentIndex(), -1);
        QVERIFY(combo(w)->isEditable());
        // Compares the list with the table of criteria in both content and order, so an item added
        // to one and not shown in the other fails.
        QStringList items;
        for (int i = 0; i < combo(w)->count(); ++i)
            items << combo(w)->itemText(i);
        QStringList criteria;
        for (const auto &c : search::criteria())
            criteria << search::itemText(c);
        QCOMPARE(items, criteria);
        QCOMPARE(box(w)->text(), QString());
        QVERIFY(child<QPushButton>(w, "Command2")->isDefault());
        QVERIFY(!child<QPushButton>(w, "Command1")->isDefault());
        QCOMPARE(child<QLabel>(w, "Label1")->buddy(), combo(w));
        QVERIFY(!child<QLabel>(w, "Label1")->autoFillBackground());
    });
    QVERIFY(open);
}

// Positions are in twips, 1440 to the inch, which makes 15 to a pixel at 96 dots per inch. All the
// values divide by 15 without remainder: Combo1 at 1275, 75 with size 4665 by 360 becomes 85, 5
// and 311 by 24 pixels.
void BuscaTest::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("family");
    QTest::addColumn<double>("points");
    QTest::addColumn<QColor>("background");

    // The label has no colour of its own; its invalid QColor makes the test skip the background.
    const QColor cyan(0, 255, 255), orange(255, 192, 128);
    QTest::newRow("Label1") << "Label1" << QRect(75, 75, 1215, 315) << "Buscar por:" << "PT Sans" << 12.0
                            << QColor();
    QTest::newRow("Combo1") << "Combo1" << QRect(1275, 75, 4665, 360) << "Selecione" << "Liberation Sans" << 9.75 << cyan;
    QTest::newRow("Command1") << "Command1" << QRect(75, 1125, 2865, 540) << "Cancelar Busca" << "Liberation Sans" << 12.0
                              << orange;
    QTest::newRow("Command2") << "Command2" << QRect(3000, 1125, 2865, 540) << "Efetuar Busca" << "Liberation Sans" << 12.0
                              << orange;
    QTest::newRow("BUSCA") << "BUSCA" << QRect(75, 525, 5865, 390) << "" << "Liberation Sans" << 9.75 << cyan;
}

void BuscaTest::controls()
{
    QFETCH(QString, name);
    QFETCH(QRect, twips);
    QFETCH(QString, text);
    QFETCH(QString, family);
    QFETCH(double, points);
    QFETCH(QColor, background);

    const auto open = withWindow([&](QDialog &w) {
        QWidget *c = nullptr;
        // The search box is called BUSCA, like the class of the window, so the window itself is
        // ruled out as a match.
        for (QWidget *k : w.findChildren<QWidget *>(name))
            if (k != &w)
                c = k;
        QVERIFY(c);
        QCOMPARE(c->geometry(), QRect(twips.x() / 15, twips.y() / 15, twips.width() / 15, twips.height() / 15));
        // Text is read according to the kind of control; an unexpected kind leaves shown empty and
        // fails against a non-empty text.
        QString shown;
        if (auto *l = qobject_cast<QLabel *>(c))
            shown = l->text();
        else if (auto *b = qobject_cast<QPushButton *>(c))
            shown = b->text();
        else if (auto *cb = qobject_cast<QComboBox *>(c))
            shown = cb->currentText();
        else if (auto *e = qobject_cast<QLineEdit *>(c))
            shown = e->text();
        QCOMPARE(shown, text);
        QCOMPARE(QFontInfo(c->font()).family(), family);   // the face drawn, not only asked for
        QCOMPARE(c->font().pointSizeF(), points);
        QVERIFY(c->font().bold());
        // Buttons are filled with the Button colour of the palette, input boxes with Base, so each
        // is looked up under its own role.
        if (qobject_cast<QPushButton *>(c)) {
            QCOMPARE(c->palette().color(QPalette::Active, QPalette::Button), background);
        } else if (background.isValid()) {
            QCOMPARE(c->palette().color(QPalette::Active, QPalette::Base), background);
            QCOMPARE(c->palette().color(QPalette::Active, QPalette::Text), QColor(Qt::black));
        }
    });
    QVERIFY(open);
}

// Notes the focused control, then presses Tab, five times for four controls: the fifth entry must
// be the first control again, which shows that the order closes into a ring.
void BuscaTest::tabOrderAndFocus()
{
    QStringList order;
    const auto open = withWindow([&](QDialog &w) {
        for (int i = 0; i < 5; ++i) {
            QWidget *f = QApplication::focusWidget();
            // The combo's text part stands for the combo.
            while (f && f != &w && f->objectName().isEmpty())
                f = f->parentWidget();
            order << (f ? f->objectName() : QStringLiteral("(none)"));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
    });
    QVERIFY(open);
    QCOMPARE(order, (QStringList{"Combo1", "Command1", "Command2", "BUSCA", "Combo1"}));
}

void BuscaTest::search_data()
{
    QTest::addColumn<QString>("criterion");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Ids>("found");   // empty: nothing found

    const Ids none;
    // Turns positions counted from 1 into IDs, so at({2}) gives the second entry inserted. A
    // position outside the list gives 0 rather than stopping the program, and 0 then fails to
    // match.
    auto at = [&](std::initializer_list<int> rows) {
        Ids ids;
        for (int r : rows)
            ids << m_all.value(r - 1);
        return ids;
    };
    // initTestCase has run by now: m_all holds the fixture's IDs.
    const QString nro = QStringLiteral("Nº do documento");
    QTest::newRow("nro hit") << nro << "1002" << at({2});
    QTest::newRow("nro trailing blank is another value") << nro << "1002 " << at({5});
    QTest::newRow("nro part") << nro << "100" << none;
    QTest::newRow("nro empty, none empty") << nro << "" << none;

    const QString venc = QStringLiteral("Data de Vencimento");
    // Date criteria compare days, not text: 05/03/2026 also finds the entry stored as 5/3/2026,
    // and the next row asks the same the other way round.
    QTest::newRow("venc dd/mm finds d/m too") << venc << "05/03/2026" << at({1, 3});
    QTest::newRow("venc d/m finds dd/mm too") << venc << "5/3/2026" << at({1, 3});
    // Had day and month been exchanged, this would find entries 1 and 3 instead of 2.
    QTest::newRow("venc day and month swapped") << venc << "03/05/2026" << at({2});
    QTest::newRow("venc miss") << venc << "06/03/2026" << none;

    const QString valor = QStringLiteral("Valor do Documento");
    QTest::newRow("valor hit") << valor << "150,00" << at({1, 3});
    // Entry 2 holds 89,90, the same amount written differently, and must not be found.
    QTest::newRow("valor as text, not number") << valor << "89,9" << at({5});
    QTest::newRow("valor part") << valor << "150" << none;

    const QString cod = QStringLiteral("Cód. do Fornecedor");
    QTest::newRow("cod hit") << cod << "F01" << at({1, 4});
    // For text criteria an empty box is a real value to look for, unlike for dates, where it is
    // refused.
    QTest::newRow("cod empty finds the empty text") << cod << "" << at({3});
    QTest::newRow("cod other case") << cod << "f01" << none;

    const QString tipo = QStringLiteral("Tipo de Documento");
    QTest::newRow("tipo accented") << tipo << "Promissória" << at({4});
    QTest::newRow("tipo part") << tipo << "Nota" << none;
    QTest::newRow("tipo other case") << tipo << "nota fiscal" << none;

    const QString desc = QStringLiteral("Descrição");
    QTest::newRow("desc apostrophe") << desc << "Aluguel d'água" << at({1});
    // The value must match whole: entry 1 begins with this word and is not found.
    QTest::newRow("desc whole, not the longer one") << desc << "Aluguel" << at({5});
    QTest::newRow("desc part") << desc << "Energia" << none;
    QTest::newRow("desc quotes and percent") << desc << "Material \"escritório\" 100%" << at({3});
    // The typed text is compared as data; taken as part of the statement, it would bring up other
    // entries as well.
    QTest::newRow("desc SQL text literally") << desc << "x' OR '1'='1" << at({4});
    QTest::newRow("desc injection finds nothing") << desc << "' OR ''='" << none;
    QTest::newRow("desc percent is no wildcard") << desc << "%" << none;

    const QString lanc = QStringLiteral("Data de Lançamento");
    QTest::newRow("lanc hit both forms") << lanc << "01/03/2026" << at({1, 3});
    QTest::newRow("lanc hit") << lanc << "05/03/2026" << at({5});
    QTest::newRow("lanc miss") << lanc << "16/02/2026" << none;

    const QString pag = QStringLiteral("Data de Pagamento");
    // Entry 3 falls due on this day and entry 5 was launched on it, but entry 1 alone was paid
    // then.
    QTest::newRow("pag only the paid") << pag << "05/03/2026" << at({1});
    QTest::newRow("pag unpaid with that due date") << pag << "03/05/2026" << at({4});
    // This is the launch date of entry 2, which has no payment date, so nothing is found.
    QTest::newRow("pag unpaid only") << pag << "02/03/2026" << none;
}

// An empty found list selects the second half of the checks. The expected IDs are taken from the
// whole ledger and not from the filtered grid, so a search narrowed by the earlier filter would
// miss some.
void BuscaTest::search()
{
    QFETCH(QString, criterion);
    QFETCH(QString, typed);
    QFETCH(Ids, found);

    // A filter in force first: the search replaces it, never adds to it.
    applyStatusFilter(QStringLiteral("Não Pagas"));
    Ids shownDuringMessage;
    // Looks at the grid while the not-found message is up: every entry must be back in it before
    // the user is told, not just after the message closes.
    m_messages.onShow([&](const ScriptedMessages::Shown &) { shownDuringMessage = shownIds(); });
    QString boxAfter, criterionAfter;
    const auto open = withWindow([&](QDialog &w) {
        pick(w, criterion);
        typeValue(w, typed);
        clickSearch(w);
        // Read within the window, because after a hit it is closed by the time withWindow returns.
        boxAfter = box(w)->text();
        criterionAfter = combo(w)->currentText();
    });
    QVERIFY(open);

    if (!found.isEmpty()) {
        QVERIFY(!*open);
        QCOMPARE(m_messages.count(), 0);
        QCOMPARE(shownIds(), found);
        QVERIFY(data1().recordSource().startsWith(QStringLiteral("SELECT * FROM a_pagar WHERE ")));
        // The typed value travels as a bound parameter beside the statement. It is a QDate for the
        // criteria whose name begins with "Data " and the unchanged text for the others.
        QCOMPARE(data1().parameters().size(), 1);
        const QVariant p = data1().parameters().first();
        const bool isDate = criterion.startsWith(QStringLiteral("Data "));
        QCOMPARE(p.metaType().id(), isDate ? QMetaType::QDate : QMetaType::QString);
        if (!isDate)
            QCOMPARE(p.toString(), typed);
        return;
    }

    QVERIFY(*open);
    QCOMPARE(m_messages.count(), 1);
    QCOMPARE(m_messages.last().text, QStringLiteral("Nenhum registro foi encontrado"));
    QCOMPARE(m_messages.last().icon, Icon::Critical);
    QCOMPARE(m_messages.last().buttons, Buttons::Ok);
    QCOMPARE(m_messages.last().title, QStringLiteral("Registro não encontrado"));
    QCOMPARE(shownDuringMessage, m_all);
    // A miss empties the search box but keeps the criterion, ready for another value.
    QCOMPARE(boxAfter, QString());
    QCOMPARE(criterionAfter, criterion);
    QCOMPARE(data1().recordSource(), everyEntry);
    QCOMPARE(shownIds(), m_all);
}

// The criterion has to equal an item exactly: case, accents and a trailing blank all count, and a
// column name is no substitute.
void BuscaTest::notACriterion_data()
{
    QTest::addColumn<QString>("typedCriterion");
    QTest::newRow("design text") << QStringLiteral("Selecione");
    QTest::newRow("small letters") << QStringLiteral("descrição");
    QTest::newRow("capitals") << QStringLiteral("DESCRIÇÃO");
    QTest::newRow("no accent") << QStringLiteral("Descricao");
    QTest::newRow("trailing blank") << QStringLiteral("Descrição ");
    QTest::newRow("empty") << QString();
    QTest::newRow("column name") << QStringLiteral("nro_documento");
}

void BuscaTest::notACriterion()
{
    QFETCH(QString, typedCriterion);
    applyStatusFilter(QStringLiteral("Não Pagas"));
    const QString filter = data1().recordSource();
    const Ids before = shownIds();
    QString criterionAfter, boxAfter;
    const auto open = withWindow([&](QDialog &w) {
        // The window opens with Selecione already in the text part, so that case tests it
        // untouched.
        if (typedCriterion != QStringLiteral("Selecione"))
            typeCriterion(w, typedCriterion);
        typeValue(w, QStringLiteral("Aluguel d'água"));
        clickSearch(w);
        // Click and Enter both reach the search, so both are tried; neither may close the window
        // or show a message.
        QTest::keyClick(box(w), Qt::Key_Return);
        criterionAfter = combo(w)->currentText();
        boxAfter = box(w)->text();
    });
    QVERIFY(open);
    QVERIFY(*open);
    QCOMPARE(m_messages.count(), 0);
    QCOMPARE(criterionAfter, typedCriterion.isNull() ? QString() : typedCriterion);
    QCOMPARE(boxAfter, QStringLiteral("Aluguel d'água"));
    QCOMPARE(data1().recordSource(), filter);
    QCOMPARE(shownIds(), before);
}

// The two-digit year and the ISO form name real days but are refused all the same: a date needs
// its four-digit year and the order day, month, year. A day or month of one digit is accepted, as
// search_data shows with 5/3/2026.
void BuscaTest::invalidDate_data()
{
    QTest::addColumn<QString>("criterion");
    QTest::addColumn<QString>("typed");
    QTest::newRow("empty") << "Data de Vencimento" << "";
    QTest::newRow("no such day") << "Data de Vencimento" << "31/02/2026";
    QTest::newRow("blank mask") << "Data de Lançamento" << "__/__/____";
    QTest::newRow("two-digit year") << "Data de Lançamento" << "05/03/26";
    QTest::newRow("ISO form") << "Data de Pagamento" << "2026-03-05";
    QTest::newRow("words") << "Data de Pagamento" << "ontem";
}

// A refused date differs from a miss: the box keeps its text, the filter stays in force and the
// icon is a warning instead of an error.
void BuscaTest::invalidDate()
{
    QFETCH(QString, criterion);
    QFETCH(QString, typed);
    applyStatusFilter(QStringLiteral("Não Pagas"));
    const QString filter = data1().recordSource();
    const Ids before = shownIds();
    QString boxAfter;
    const auto open = withWindow([&](QDialog &w) {
        pick(w, criterion);
        typeValue(w, typed);
        clickSearch(w);
        boxAfter = box(w)->text();
    });
    QVERIFY(open);
    QVERIFY(*open);
    QCOMPARE(m_messages.count(), 1);
    QCOMPARE(m_messages.last().text, QStringLiteral("Informe uma data válida no formato dd/mm/aaaa."));
    QCOMPARE(m_messages.last().icon, Icon::Exclamation);
    QCOMPARE(m_messages.last().title, QStringLiteral("Data inválida"));
    QCOMPARE(boxAfter, typed);
    QCOMPARE(data1().recordSource(), filter);
    QCOMPARE(shownIds(), before);
}

void BuscaTest::missUnderFilterShowsEveryEntry()
{
    applyStatusFilter(QStringLiteral("Pagas"));
    // Entries 1, 4 and 5 are the ones with a payment date.
    QCOMPARE(shownIds(), (Ids{m_all[0], m_all[3], m_all[4]}));
    const auto open = withWindow([&](QDialog &w) {
        pick(w, QStringLiteral("Nº do documento"));
        typeValue(w, QStringLiteral("9999"));
        clickSearch(w);
    });
    QVERIFY(open);
    QVERIFY(*open);
    QCOMPARE(m_messages.count(), 1);
    // After a miss the grid goes to all entries, not back to the filter that was in force.
    QCOMPARE(data1().recordSource(), everyEntry);
    QCOMPARE(shownIds(), m_all);
}

// Both statements fail here, the search and the one for every entry, yet a single report may
// appear.
void BuscaTest::refusedStatementIsReported()
{
    // The table goes away behind the program's back: the engine refuses the
    // search and the whole table alike.
    m_ledger->exec(QStringLiteral("ALTER TABLE a_pagar RENAME TO a_pagar_fora"));
    QString boxAfter;
    const auto open = withWindow([&](QDialog &w) {
        pick(w, QStringLiteral("Cód. do Fornecedor"));
        typeValue(w, QStringLiteral("F01"));
        clickSearch(w);
        boxAfter = box(w)->text();
    });
    // Done before the first check: a failing check returns at once, and the later tests need the
    // table under its own name.
    m_ledger->exec(QStringLiteral("ALTER TABLE a_pagar_fora RENAME TO a_pagar"));
    QVERIFY(open);
    QVERIFY(*open);
    // One report of the reason, not the not-found message.
    QCOMPARE(m_messages.count(), 1);
    QCOMPARE(m_messages.last().icon, Icon::Critical);
    QCOMPARE(m_messages.last().title, QStringLiteral("Quitarel"));
    QVERIFY(!m_messages.last().text.isEmpty());
    QVERIFY(m_messages.last().text != QStringLiteral("Nenhum registro foi encontrado"));
    QCOMPARE(boxAfter, QStringLiteral("F01"));
    // Data1 keeps the statement for every entry although it failed, so a Refresh works as soon as
    // the table is back.
    QCOMPARE(data1().recordSource(), everyEntry);
    QVERIFY(data1().Refresh().ok());
    QCOMPARE(shownIds(), m_all);
}

// Another copy holds the file for longer than the wait: the search says so
// after one wait, not after a second one for every entry.
void BuscaTest::busyFileIsWaitedForOnce()
{
    applyStatusFilter(QStringLiteral("Pagas"));
    const QString filter = data1().recordSource();
    const Ids paid = shownIds();
    const std::function<void()> windowHook = m_store.waitHook();
    int waits = 0;
    // Counts the waits and still calls the window's own hook, so its usual handling of a wait goes
    // on during the test.
    m_store.setWaitHook([&] {
        ++waits;
        windowHook();
    });
    // Shortened so that the test does not sit through the full wait.
    m_store.setBusyWait(200);
    QString boxAfter;
    std::optional<bool> open;
    {
        // The lock lasts for this block only; the Refresh further down needs the file free again.
        FileLock other(m_ledger->path());
        open = withWindow([&](QDialog &w) {
            pick(w, QStringLiteral("Cód. do Fornecedor"));
            typeValue(w, QStringLiteral("F01"));
            clickSearch(w);
            boxAfter = box(w)->text();
        });
    }
    // Wait and hook are put back before the checks, since the store is shared and the counting
    // hook refers to local variables of this test.
    m_store.setBusyWait(5000);
    m_store.setWaitHook(windowHook);
    QCOMPARE(waits, 1);
    QVERIFY(open);
    QVERIFY(*open);
    QCOMPARE(m_messages.count(), 1);
    QVERIFY2(m_messages.last().text.contains(QStringLiteral("em uso")), qPrintable(m_messages.last().text));
    QCOMPARE(boxAfter, QStringLiteral("F01"));
    // The grid shows what it showed, and Data1 says where those rows came from.
    QCOMPARE(shownIds(), paid);
    // Unlike after a refused statement, the source here stays that of the earlier filter, in step
    // with the rows still on show.
    QCOMPARE(data1().recordSource(), filter);
    QVERIFY(data1().Refresh().ok());
    QCOMPARE(shownIds(), paid);
}

// The rows where searched is false must close the window without searching. An empty focus means
// closing the window itself, with no key pressed.
void BuscaTest::keys_data()
{
    QTest::addColumn<QString>("focus");   // where the key is pressed
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("searched");

    QTest::newRow("Enter in the search box") << "BUSCA" << int(Qt::Key_Return) << true;
    QTest::newRow("keypad Enter in the search box") << "BUSCA" << int(Qt::Key_Enter) << true;
    QTest::newRow("Enter in the criterion") << "Combo1" << int(Qt::Key_Return) << true;
    QTest::newRow("Enter on Efetuar Busca") << "Command2" << int(Qt::Key_Return) << true;
    QTest::newRow("Enter on Cancelar Busca") << "Command1" << int(Qt::Key_Return) << false;
    QTest::newRow("Esc in the search box") << "BUSCA" << int(Qt::Key_Escape) << false;
    QTest::newRow("Esc in the criterion") << "Combo1" << int(Qt::Key_Escape) << false;
    QTest::newRow("close box") << "" << 0 << false;
}

void BuscaTest::keys()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(bool, searched);

    // An earlier narrowing stays when the window closes without a search.
    applyStatusFilter(QStringLiteral("Não Pagas"));
    const QString filter = data1().recordSource();
    const Ids before = shownIds();
    const auto open = withWindow([&](QDialog &w) {
        // Criterion and value would give a hit, so in the cancel cases an unchanged grid proves
        // that no search ran.
        pick(w, QStringLiteral("Descrição"));
        typeValue(w, QStringLiteral("Aluguel d'água"));
        if (focus.isEmpty()) {
            w.close();
            return;
        }
        // Keys for the combo box go to its text part, which is where the focus is when a user
        // types there.
        QWidget *target = focus == QStringLiteral("Combo1") ? combo(w)->lineEdit()
                                                            : child<QWidget>(w, qPrintable(focus));
        if (focus == QStringLiteral("BUSCA"))
            target = box(w);
        target->setFocus();
        QTest::keyClick(target, Qt::Key(key));
    });
    QVERIFY(open);
    QVERIFY(!*open);
    QCOMPARE(m_messages.count(), 0);
    if (searched) {
        // Only entry 1 has this description; one search is enough to show that the key had its
        // effect.
        QCOMPARE(shownIds(), Ids{m_all.first()});
    } else {
        QCOMPARE(data1().recordSource(), filter);
        QCOMPARE(shownIds(), before);
    }
}

// Leaves the window in different states and checks that none of them shows up the next time it
// opens.
void BuscaTest::reopensInDesignState()
{
    // A search that finds something, one that finds nothing, then a cancel.
    for (const QString &typed : {QStringLiteral("1001"), QStringLiteral("9999")}) {
        const auto open = withWindow([&](QDialog &w) {
            typeCriterion(w, QStringLiteral("Nº do documento"));
            typeValue(w, typed);
            clickSearch(w);
            // Typed after the search: into a window already closed for 1001, and into one still
            // open for 9999, which withWindow then closes.
            typeValue(w, QStringLiteral("left behind"));
        });
        QVERIFY(open);
    }
    // The first pass looks at the state after the two searches, the second at the state after the
    // first pass typed a criterion and pressed Esc.
    for (int i = 0; i < 2; ++i) {
        QString criterion, value;
        int index = 0;
        const auto open = withWindow([&](QDialog &w) {
            criterion = combo(w)->currentText();
            index = combo(w)->currentIndex();
            value = box(w)->text();
            typeCriterion(w, QStringLiteral("Descrição"));
            QTest::keyClick(box(w), Qt::Key_Escape);
        });
        QVERIFY(open);
        QVERIFY(!*open);
        QCOMPARE(criterion, QStringLiteral("Selecione"));
        QCOMPARE(index, -1);
        QCOMPARE(value, QString());
    }
}

QTEST_MAIN(BuscaTest)
#include "tst_busca.moc"
