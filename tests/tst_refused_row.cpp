// Nothing typed into the grid is lost: a row the file refuses stays typed,
// current and marked until it is stored or undone, and a message about the
// grid never shows over another window.

#include "support/file_faults.h"
#include "main_window/recovery.h"
#include "support/main_window_fixture.h"

#include <QGuiApplication>

using file_faults::Kind;
using ledger::Answer;
using ledger::Column;
using ledger::Icon;

namespace {

// The ways a user can move on from a typed row. Each one makes the window try to store the row
// first, so each one has to stop when the file refuses it.
enum class Action { LeaveRow, Command, Exit };

// Large enough to need new pages, so a full disk shows.
const QString &bigText()
{
    // 23 characters repeated 2000 times give 46,000. The static is built on the first call, and
    // the returned reference stays valid for the whole run.
    static const QString t = QStringLiteral("Conta de luz do galpão ").repeated(2000);
    return t;
}

// Types into a cell as the user does, committed with Return.
void typeCell(MainWindow &m, int row, Column c, const QString &text)
{
    m.click(row, c);
    QLineEdit *editor = m.type(QString());
    // Inserts the text in one step at the cursor, replacing any selection, so the 46,000
    // characters of bigText() need no key event each.
    editor->insert(text);
    MainWindow::key(Qt::Key_Return);
}

// The defaults mean that nothing closed and nothing opened. An action that doesn't touch a field
// leaves it so, which lets a test check both fields whatever the action was.
struct Outcome {
    bool closed = false;          // the main window closed
    QString opened;               // the window the command opened
};

// Carries out one action and reports what came of it. The row counts only for LeaveRow, where it
// decides the direction of the move.
Outcome act(MainWindow &m, Action action, int row)
{
    Outcome o;
    switch (action) {
    case Action::LeaveRow:
        m.grid()->setFocus();
        // Row 0 has nothing above it and the new row nothing below it, so the first goes down and
        // the others go up. A key that can't move would leave the row current and try no store.
        MainWindow::key(row == 0 ? Qt::Key_Down : Qt::Key_Up);
        break;
    case Action::Command: {
        // Has to be armed before the click, because a modal window runs its own event loop and the
        // click would not return until it closes. The result is read only after the wait, when the
        // window has come and gone.
        const auto opened = MainWindow::closeNextModal();
        QTest::mouseClick(m.button(1), Qt::LeftButton);
        QTest::qWait(20);
        o.opened = *opened;
        break;
    }
    case Action::Exit:
        // The answer is queued first because close() asks its question before it returns. close()
        // gives false when the window refuses to close.
        m.messages.answer(Answer::Yes);
        o.closed = m.window->close();
        break;
    }
    QCoreApplication::processEvents();   // a refused row is told on the next pass
    return o;
}

} // namespace

// Lets the enum travel through a test data table as a QVariant. The macro specializes a Qt
// template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(file_faults::Kind)
Q_DECLARE_METATYPE(Action)

class TestRefusedRow : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs each slot once for every row its _data partner adds, or once if it has none.
    // The pairing is by name, so both must be renamed together.
    void staysTypedUntilStored_data();
    void staysTypedUntilStored();
    void escUndoesTheRow_data();
    void escUndoesTheRow();
    void waitCursorWhileBusy();
    void noMessageOverAnotherWindow_data();
    void noMessageOverAnotherWindow();
    void emptyLedgerFirstKeys();
    void keptRowOfferedBack_data();
    void keptRowOfferedBack();
};

void TestRefusedRow::staysTypedUntilStored_data()
{
    QTest::addColumn<Kind>("fault");
    QTest::addColumn<Action>("action");
    QTest::addColumn<bool>("newRow");
    const std::pair<Action, const char *> actions[] = {
        {Action::LeaveRow, "leave the row"}, {Action::Command, "a command"}, {Action::Exit, "exit with Yes"}};
    // Four faults, three actions and two kinds of row make 24 cases. The values are streamed in
    // the order of the columns above.
    for (const Kind f : {Kind::ReadOnly, Kind::Busy, Kind::Replaced, Kind::Full})
        for (const auto &[a, name] : actions)
            for (const bool fresh : {true, false})
                QTest::addRow("%s, %s, %s", file_faults::name(f), name, fresh ? "new row" : "changed row")
                    << f << a << fresh;
}

void TestRefusedRow::staysTypedUntilStored()
{
    QFETCH(Kind, fault);
    QFETCH(Action, action);
    QFETCH(bool, newRow);

    MainWindow m;
    const qint64 a = m.file.insert(entry("1", "05/03/2026"));
    m.open();
    const int row = newRow ? m.model()->newRow() : 0;
    typeCell(m, row, Column::NroDocumento, QStringLiteral("NF 'água' 7"));
    typeCell(m, row, Column::Descricao, bigText());
    // Taken with both cells typed but before the fault, so the later comparison shows whether the
    // refused attempt changed anything in the file.
    const QList<QVariantList> before = m.file.rows();

    file_faults::Fault applied(fault, m.file, m.store);
    // Checks that the fault took hold, so that a failure further down points at the row handling
    // and not at the setup.
    QVERIFY(applied.applied());
    Outcome o = act(m, action, row);

    // Refused: said once, why and that the row is still being edited.
    QStringList critical;
    // Exit also shows a question, so only critical messages count towards the single refusal.
    for (const auto &shown : m.messages.shown())
        if (shown.icon == Icon::Critical)
            critical.append(shown.text);
    QCOMPARE(critical.size(), 1);
    QVERIFY2(critical.first().contains(file_faults::reasonWord(fault)), qPrintable(critical.first()));
    QVERIFY(critical.first().contains(QStringLiteral("A linha continua em edição")));
    QCOMPARE(m.messages.last().title, QStringLiteral("Erro ao gravar"));
    // On exit the question comes first and the refusal last. Having answered Yes must still not
    // close the window.
    if (action == Action::Exit)
        QCOMPARE(m.messages.shown().first().title, QStringLiteral("Confirmação ?"));
    QVERIFY(!o.closed);
    QVERIFY(m.window->isVisible());
    QCOMPARE(o.opened, QString());
    // Every typed cell shown and held, on the current row, marked.
    QCOMPARE(m.cell(row, Column::NroDocumento), QStringLiteral("NF 'água' 7"));
    QCOMPARE(m.cell(row, Column::Descricao), bigText());
    QVERIFY(m.model()->hasPendingEdits());
    QCOMPARE(m.model()->pendingRow(), row);
    QCOMPARE(m.currentRow(), row);
    QCOMPARE(m.model()->headerData(row, Qt::Vertical).toString(), QStringLiteral("\u270E"));
    // The pending cells are held by the model while the data control itself is in no edit mode.
    QCOMPARE(m.data1().editMode(), ledger::DataControl::EditMode::None);

    applied.lift();
    applied.putBack();
    // Equal rows mean the refusal was complete: neither of the two typed cells reached the file.
    QCOMPARE(m.file.rows(), before);

    // The same action once the cause is gone stores them exactly.
    m.messages.clear();
    // The messages were cleared first, or the refusal from the first attempt would fail the loop
    // below.
    o = act(m, action, row);
    for (const auto &shown : m.messages.shown())
        QVERIFY2(shown.icon != Icon::Critical, qPrintable(shown.text));
    QVERIFY(!m.model()->hasPendingEdits());
    QCOMPARE(o.closed, action == Action::Exit);
    QCOMPARE(o.opened, action == Action::Command ? QStringLiteral("NOVO") : QString());
    const QList<QVariantList> after = m.file.rows();
    // A new row gets its id only when stored, so it is looked up as the last one. A changed row is
    // found by the id it had from the start.
    const QVariantList stored = newRow ? after.last() : m.file.row(a);
    QCOMPARE(after.size(), newRow ? 2 : 1);
    QCOMPARE(stored.at(ledger::index(Column::NroDocumento)), QVariant(QStringLiteral("NF 'água' 7")));
    QCOMPARE(stored.at(ledger::index(Column::Descricao)), QVariant(bigText()));
    // A cell nobody typed into must come through unchanged: the old date in a changed row, and
    // null, not an empty text, in a new one.
    const QVariant dueBefore = newRow ? QVariant() : QVariant(QStringLiteral("05/03/2026"));
    QCOMPARE(stored.at(ledger::index(Column::DataVencimento)), dueBefore);
}

void TestRefusedRow::escUndoesTheRow_data()
{
    QTest::addColumn<bool>("newRow");
    QTest::addColumn<bool>("editorOpen");
    QTest::newRow("changed row") << false << false;
    QTest::newRow("new row") << true << false;
    QTest::newRow("changed row, editor open: first Esc closes it") << false << true;
}

void TestRefusedRow::escUndoesTheRow()
{
    QFETCH(bool, newRow);
    QFETCH(bool, editorOpen);

    MainWindow m;
    const qint64 a = m.file.insert(entry("1", "05/03/2026"));
    m.file.insert(entry("2", "06/03/2026"));
    m.open();
    // Counted before anything is typed, so undoing a new row has to bring the grid back to this
    // size.
    const int rows = m.model()->rowCount();
    const int row = newRow ? m.model()->newRow() : 0;
    typeCell(m, row, Column::Descricao, QStringLiteral("Não gravada"));
    m.setReadOnly(true);
    act(m, Action::LeaveRow, row);
    QVERIFY(m.model()->hasPendingEdits());
    // The file is writable again before Esc is pressed. If the undo left anything pending, leaving
    // the row at the end would store it and the checks on the file would fail.
    m.setReadOnly(false);

    if (editorOpen) {
        // Opens an editor over the refused text. The first Esc drops only this addition, and the
        // second, below, undoes the row.
        QLineEdit *editor = m.type(QStringLiteral("mais"));
        MainWindow::key(Qt::Key_Escape);   // the editor's text only
        QVERIFY(!editor->isVisible());
        QVERIFY(m.model()->hasPendingEdits());
        QCOMPARE(m.cell(row, Column::Descricao), QStringLiteral("Não gravada"));
    }
    MainWindow::key(Qt::Key_Escape);
    QVERIFY(!m.model()->hasPendingEdits());
    // A changed row shows its stored text again, and a new row is blank.
    QCOMPARE(m.cell(row, Column::Descricao), newRow ? QString() : QStringLiteral("Conta"));
    QCOMPARE(m.model()->rowCount(), rows);
    // Undone means nothing is stored when the row is left.
    MainWindow::key(row == 0 ? Qt::Key_Down : Qt::Key_Up);
    QCOMPARE(m.file.count(), 2);
    QCOMPARE(m.file.row(a).at(ledger::index(Column::Descricao)), QVariant(QStringLiteral("Conta")));
}

void TestRefusedRow::waitCursorWhileBusy()
{
    MainWindow m;
    const qint64 a = m.file.insert(entry("1", "05/03/2026"));
    m.open();
    m.store.setBusyWait(300);
    typeCell(m, 0, Column::Descricao, QStringLiteral("Depois da espera"));

    // Another copy holds the file; it lets go while the store waits.
    auto lock = std::make_unique<FileLock>(m.file.path());
    // The window's own hook is what shows the cursor, so the replacement calls it first and then
    // looks. The check matters because calling an empty std::function throws.
    const std::function<void()> windowHook = m.store.waitHook();
    QVERIFY(windowHook);
    bool waitShown = false;
    m.store.setWaitHook([&] {
        windowHook();
        waitShown = QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
        // Releasing here lets the waiting store succeed, so no message is expected. Further calls
        // would do no harm, since resetting an empty pointer does nothing.
        lock.reset();
    });
    act(m, Action::LeaveRow, 0);
    QVERIFY(waitShown);
    QCOMPARE(m.messages.count(), 0);
    QCOMPARE(m.file.row(a).at(ledger::index(Column::Descricao)), QVariant(QStringLiteral("Depois da espera")));
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

    // Held past the wait: the cursor is back by the time the refusal shows.
    m.store.setWaitHook(windowHook);
    typeCell(m, 0, Column::Descricao, QStringLiteral("Recusada"));
    // Stays locked until the test ends, so this wait runs out and the row is refused.
    FileLock held(m.file.path());
    bool cursorBack = false;
    // The cursor is looked at while the message shows. After act() returns, it would be too late
    // to tell whether it was restored before or after the message.
    m.messages.onShow([&](const ScriptedMessages::Shown &) { cursorBack = !QGuiApplication::overrideCursor(); });
    act(m, Action::LeaveRow, 0);
    QCOMPARE(m.messages.count(), 1);
    QVERIFY(cursorBack);
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestRefusedRow::noMessageOverAnotherWindow_data()
{
    QTest::addColumn<Column>("column");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("opens");   // after the message, if the command still may
    // A bad ID is told and dropped, and the command then goes on. A refused row stops the command,
    // which the empty last column stands for.
    QTest::newRow("ID typed, then NOVO") << Column::ID << false << 1 << "NOVO";
    QTest::newRow("ID typed, then ALTERAR") << Column::ID << false << 2 << "ALTERAR";
    QTest::newRow("ID typed, then BUSCA") << Column::ID << false << 5 << "BUSCA";
    QTest::newRow("row refused, then NOVO") << Column::Descricao << true << 1 << "";
    QTest::newRow("row refused, then EXCLUIR") << Column::Descricao << true << 3 << "";
}

void TestRefusedRow::noMessageOverAnotherWindow()
{
    QFETCH(Column, column);
    QFETCH(bool, readOnly);
    QFETCH(int, button);
    QFETCH(QString, opens);

    MainWindow m;
    m.file.insert(entry("1", "05/03/2026"));
    m.open();
    m.click(0, Column::ValorDocumento);
    m.click(0, column);
    m.type(QStringLiteral("77"));   // the editor still open when the button is clicked
    m.setReadOnly(readOnly);

    QList<QWidget *> over;
    // Records which modal window was active at each message. The expected list with a single null
    // entry means one message and no window beneath it.
    m.messages.onShow([&](const ScriptedMessages::Shown &) { over.append(QApplication::activeModalWidget()); });
    // Stays at -1 if no window opens, which can't be mistaken for a count of messages.
    int toldBeforeWindow = -1;
    QString opened;
    // Runs on the next pass of whichever event loop is active. If the command opened a modal
    // window, that is the window's own loop, and closing it there lets the click return. Otherwise
    // it runs during the wait below and finds nothing.
    QTimer::singleShot(0, [&] {
        if (QWidget *w = QApplication::activeModalWidget()) {
            toldBeforeWindow = m.messages.count();
            opened = w->objectName();
            w->close();
        }
    });
    QTest::mouseClick(m.button(button), Qt::LeftButton);
    QTest::qWait(50);

    QCOMPARE(m.messages.count(), 1);
    QCOMPARE(over, QList<QWidget *>{nullptr});
    QCOMPARE(opened, opens);
    if (!opens.isEmpty())
        QCOMPARE(toldBeforeWindow, 1);
    const QString text = m.messages.last().text;
    if (column == Column::ID)
        // Nothing else was typed, so nothing else is said to be kept.
        QVERIFY2(!text.contains(QStringLiteral("mantidas")), qPrintable(text));
    else
        QVERIFY(text.contains(QStringLiteral("O comando não foi executado")));
}

void TestRefusedRow::emptyLedgerFirstKeys()
{
    MainWindow m;
    m.open();
    // The first key goes to the grid and opens the editor. The rest goes to whatever then has
    // focus, so a lost first letter would store F1 instead of NF1.
    QTest::keyClick(m.grid(), 'N');
    MainWindow::typeInto(QApplication::focusWidget(), QStringLiteral("F1"));
    MainWindow::key(Qt::Key_Down);
    QCOMPARE(m.messages.count(), 0);
    QCOMPARE(m.file.count(), 1);
    // The first value, the id, is skipped. The cells not typed into must be null.
    QCOMPARE(m.file.rows().at(0).mid(1), (QVariantList{QStringLiteral("NF1"), {}, {}, {}, {}, {}, {}, {}}));
}

// A row the file refused as the last session ended comes back, typed and
// pending, at the next start if the user wants it.
void TestRefusedRow::keptRowOfferedBack_data()
{
    QTest::addColumn<bool>("newEntry");
    QTest::addColumn<bool>("entryGone");
    QTest::addColumn<Answer>("answer");
    QTest::newRow("a new entry") << true << false << Answer::Yes;
    QTest::newRow("a changed entry") << false << false << Answer::Yes;
    QTest::newRow("a changed entry deleted since: a new one") << false << true << Answer::Yes;
    QTest::newRow("declined") << true << false << Answer::No;
}

void TestRefusedRow::keptRowOfferedBack()
{
    QFETCH(bool, newEntry);
    QFETCH(bool, entryGone);
    QFETCH(Answer, answer);

    MainWindow m;
    m.file.insert(entry("1", "05/03/2026"));
    const qint64 b = m.file.insert(entry("2", "06/03/2026"));
    recovery::Row kept;
    // 0 marks an entry that was never stored. b is the id of the last entry, so b + 100 matches
    // none in the file and plays the deleted one.
    kept.id = newEntry ? 0 : b + (entryGone ? 100 : 0);
    kept.values = {{Column::NroDocumento, QStringLiteral("NF 'guardada'")}, {Column::Descricao, bigText()}};
    const QString path = recovery::pathFor(m.file.path());
    QVERIFY(recovery::save(m.file.path(), kept).ok());
    m.open();
    m.messages.answer(answer);
    // The answer is queued beforehand because the question is asked within this call.
    m.window->offerRecovery();

    QCOMPARE(m.messages.shown().first().icon, Icon::Question);
    QVERIFY(m.messages.shown().first().text.contains(QStringLiteral("NF 'guardada'")));
    QVERIFY(!QFile::exists(path));   // offered once
    // Declining also uses up the kept row: its file is already gone, and the ledger keeps its two
    // entries.
    if (answer != Answer::Yes) {
        QVERIFY(!m.model()->hasPendingEdits());
        QCOMPARE(m.file.count(), 2);
        return;
    }
    // When the entry is gone, a second message follows the question, and the values go to the new
    // row instead. Entry b was inserted second, so otherwise it is row 1.
    QCOMPARE(m.messages.count(), entryGone ? 2 : 1);
    const int row = newEntry || entryGone ? m.model()->newRow() : 1;
    QCOMPARE(m.model()->pendingRow(), row);
    QCOMPARE(m.currentRow(), row);
    QCOMPARE(m.cell(row, Column::NroDocumento), QStringLiteral("NF 'guardada'"));
    QCOMPARE(m.cell(row, Column::Descricao), bigText());

    // Restoring only makes the row pending. It is stored when the user leaves it, like any typed
    // row, giving three entries for a new one and still two for a changed one.
    act(m, Action::LeaveRow, row);
    QVERIFY(!m.model()->hasPendingEdits());
    const QVariantList stored = newEntry || entryGone ? m.file.rows().last() : m.file.row(b);
    QCOMPARE(m.file.count(), newEntry || entryGone ? 3 : 2);
    QCOMPARE(stored.at(ledger::index(Column::NroDocumento)), QVariant(QStringLiteral("NF 'guardada'")));
    QCOMPARE(stored.at(ledger::index(Column::Descricao)), QVariant(bigText()));
    // Only two columns were kept, so a changed entry retains the date it has in the file, while a
    // new one has none.
    QCOMPARE(stored.at(ledger::index(Column::DataVencimento)),
             newEntry || entryGone ? QVariant() : QVariant(QStringLiteral("06/03/2026")));
}

// Supplies main() with an application object. The include after it is needed because a class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestRefusedRow)
#include "tst_refused_row.moc"
