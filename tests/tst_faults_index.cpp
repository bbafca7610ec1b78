// The file changes under the program while the main window is open: every
// command of the main window and of the windows it opens reports the
// refusal in Portuguese, an open window keeps what the user typed, the
// program goes on, and nothing already stored is touched.

#include "support/file_faults.h"
#include "support/main_window_fixture.h"

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>

#include <functional>

using file_faults::Kind;
using ledger::Answer;
using ledger::Column;
using ledger::Icon;

namespace {

enum class Cmd { GridEdit, GridNewRow, Novo, Alterar, Excluir, Settle, Filter, RemoveFilter, Search, Exit };

// Large enough to need new pages, so a full disk shows.
const QString &bigText()
{
    static const QString t = QStringLiteral("Descrição longa do lançamento ").repeated(1500);
    return t;
}

void paste(QWidget *target, const QString &text)
{
    target->setFocus();
    QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
}

template <class W> W *in(QWidget &w, const char *name)
{
    W *c = w.findChild<W *>(QLatin1String(name));
    if (!c)
        qFatal("no control %s", name);
    return c;
}

void clickIn(QWidget &w, const char *button) { QTest::mouseClick(in<QPushButton>(w, button), Qt::LeftButton); }

// Opens a window with the main window's button and drives it; `inside`
// says what the window lost of what was typed (empty: nothing).
QString withModal(MainWindow &m, int button, const std::function<QString(QDialog &)> &inside)
{
    QString lost = QStringLiteral("no window came up");
    QTimer::singleShot(0, [&] {
        auto *w = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!w)
            return;
        if (!QTest::qWaitFor([w] { return w->isActiveWindow(); }, 2000))
            qWarning("window not active");
        lost = inside(*w);
        if (w->isVisible())
            w->close();
    });
    m.button(button)->click();
    return lost;
}

// The grid's editor on a cell, given the big text, committed with Return.
void pasteIntoCell(MainWindow &m, int row, Column c)
{
    m.click(row, c);
    QTest::keyClick(m.grid(), Qt::Key_F2);
    QWidget *editor = QApplication::focusWidget();
    QVERIFY(editor && editor->objectName() == QLatin1String("DBGrid1Editor"));
    paste(editor, bigText());
    MainWindow::key(Qt::Key_Return);
}

// Runs one command as the user would; `refused` is whether the fault is
// expected to stop it. Gives what an open window lost of the typed text.
QString run(MainWindow &m, Cmd cmd, bool refused)
{
    auto stayedWith = [refused](QDialog &w, const QList<std::pair<const char *, QString>> &boxes) {
        if (!refused)
            return w.isVisible() ? QStringLiteral("window still open after a store that worked") : QString();
        if (!w.isVisible())
            return QStringLiteral("window closed");
        for (const auto &[name, text] : boxes) {
            QWidget *box = w.findChild<QWidget *>(QLatin1String(name));
            const QString now = qobject_cast<QComboBox *>(box) ? qobject_cast<QComboBox *>(box)->currentText()
                                                              : qobject_cast<QLineEdit *>(box)->text();
            if (now != text)
                return QStringLiteral("%1 lost its text").arg(QLatin1String(name));
        }
        return QString();
    };

    switch (cmd) {
    case Cmd::GridEdit:
        pasteIntoCell(m, 0, Column::Descricao);
        MainWindow::key(Qt::Key_Down);
        break;
    case Cmd::GridNewRow:
        pasteIntoCell(m, m.model()->newRow(), Column::Descricao);
        MainWindow::key(Qt::Key_Up);
        break;
    case Cmd::Novo:
        return withModal(m, 1, [&](QDialog &w) {
            paste(in<QLineEdit>(w, "Text1"), QStringLiteral("NF 9"));
            paste(in<QLineEdit>(w, "Text3"), QStringLiteral("9,90"));
            paste(in<QComboBox>(w, "Text5")->lineEdit(), QStringLiteral("Vale"));
            paste(in<QLineEdit>(w, "Text6"), bigText());
            clickIn(w, "Command1");
            return stayedWith(w, {{"Text1", "NF 9"}, {"Text3", "9,90"}, {"Text5", "Vale"}, {"Text6", bigText()}});
        });
    case Cmd::Alterar:
        return withModal(m, 2, [&](QDialog &w) {
            paste(in<QLineEdit>(w, "Text6"), bigText());
            clickIn(w, "Command1");
            return stayedWith(w, {{"Text6", bigText()}});
        });
    case Cmd::Excluir:
        return withModal(m, 3, [&](QDialog &w) {
            clickIn(w, "Command1");
            return stayedWith(w, {});
        });
    case Cmd::Settle:
        m.messages.answer(Answer::Yes);
        m.button(4)->click();
        break;
    case Cmd::Filter:
        // One Down from the design text picks "Vencendo Hoje" and runs it.
        m.combo()->setFocus();
        QTest::keyClick(m.combo(), Qt::Key_Down);
        break;
    case Cmd::RemoveFilter:
        m.button(6)->click();
        break;
    case Cmd::Search:
        return withModal(m, 5, [&](QDialog &w) {
            auto *criteria = in<QComboBox>(w, "Combo1");
            criteria->setCurrentIndex(criteria->findText(QStringLiteral("Descrição")));
            paste(in<QLineEdit>(w, "BUSCA"), QStringLiteral("Conta"));
            clickIn(w, "Command2");
            return stayedWith(w, {{"Combo1", QStringLiteral("Descrição")}, {"BUSCA", "Conta"}});
        });
    case Cmd::Exit:
        pasteIntoCell(m, 0, Column::Descricao);
        m.messages.answer(Answer::Yes);
        m.window->close();
        if (refused && !m.window->isVisible())
            return QStringLiteral("the main window closed");
        break;
    }
    QCoreApplication::processEvents();   // a refused grid row is told on the next pass
    return QString();
}

bool writes(Cmd c) { return c != Cmd::Filter && c != Cmd::RemoveFilter && c != Cmd::Search; }

} // namespace

Q_DECLARE_METATYPE(file_faults::Kind)
Q_DECLARE_METATYPE(Cmd)

class TestFaultsIndex : public QObject {
    Q_OBJECT
private slots:
    void everyCommand_data();
    void everyCommand();
    void entryDeletedByAnotherCopy_data();
    void entryDeletedByAnotherCopy();
};

void TestFaultsIndex::everyCommand_data()
{
    QTest::addColumn<Kind>("fault");
    QTest::addColumn<Cmd>("cmd");
    QTest::addColumn<bool>("refused");
    const struct {
        Cmd cmd;
        const char *name;
    } cmds[] = {
        {Cmd::GridEdit, "grid edit"}, {Cmd::GridNewRow, "grid new row"}, {Cmd::Novo, "NOVO"},
        {Cmd::Alterar, "ALTERAR"}, {Cmd::Excluir, "EXCLUIR"}, {Cmd::Settle, "settle"},
        {Cmd::Filter, "status filter"}, {Cmd::RemoveFilter, "X"}, {Cmd::Search, "BUSCA"},
        {Cmd::Exit, "exit with a grid row pending"},
    };
    for (const Kind f : file_faults::all) {
        for (const auto &c : cmds) {
            bool refused = writes(c.cmd) ? true : file_faults::refusesReads(f);
            // Removing a row or writing a date into one needs no new page.
            if (f == Kind::Full && (c.cmd == Cmd::Excluir || c.cmd == Cmd::Settle))
                refused = false;
            QTest::addRow("%s, %s", file_faults::name(f), c.name) << f << c.cmd << refused;
        }
    }
}

void TestFaultsIndex::everyCommand()
{
    QFETCH(Kind, fault);
    QFETCH(Cmd, cmd);
    QFETCH(bool, refused);

    MainWindow m;
    m.file.insert(entry("1", "05/03/2026"));
    m.file.insert(entry("2", "04/03/2026"));
    m.file.insert(entry("3", "01/03/2026", QStringLiteral("02/03/2026")));
    m.open();
    const QList<QVariantList> before = m.file.rows();

    file_faults::Fault applied(fault, m.file, m.store);
    QVERIFY(applied.applied());
    const QString lost = run(m, cmd, refused);
    QVERIFY2(lost.isEmpty(), qPrintable(lost));
    QVERIFY(m.window->isVisible());
    QCOMPARE(m.data1().editMode(), ledger::DataControl::EditMode::None);

    QStringList critical;
    for (const auto &shown : m.messages.shown())
        if (shown.icon == Icon::Critical)
            critical.append(shown.text);
    if (!refused) {
        QVERIFY2(critical.isEmpty(), qPrintable(critical.join(u'\n')));
        return;
    }
    // A window that could not read the entry when it opened says so first.
    const bool unread = fault == Kind::Busy && (cmd == Cmd::Alterar || cmd == Cmd::Excluir);
    QCOMPARE(critical.size(), unread ? 2 : 1);
    QVERIFY2(critical.first().contains(file_faults::reasonWord(fault)), qPrintable(critical.first()));

    applied.lift();
    QCOMPARE(applied.openedBytes(), applied.bytesBefore());
    if (!applied.liftable() || cmd == Cmd::Exit)
        return;
    QCOMPARE(m.file.rows(), before);

    // Once the fault is gone, the same command works.
    m.messages.clear();
    if (m.data1().rowCount() == 0) {   // a refused read showed no rows
        m.button(6)->click();
        QCOMPARE(m.data1().rowCount(), 3);
    }
    m.grid()->setCurrentIndex(m.at(0, Column::NroDocumento));
    const QString again = run(m, cmd, false);
    QVERIFY2(again.isEmpty(), qPrintable(again));
    for (const auto &shown : m.messages.shown())
        QVERIFY2(shown.icon != Icon::Critical, qPrintable(shown.text));
    if (writes(cmd))
        QVERIFY(m.file.rows() != before);
}

// Another copy deletes the current entry: before a window opens on it, or
// while the window is open. Said plainly, nothing written, what was typed
// kept.
void TestFaultsIndex::entryDeletedByAnotherCopy_data()
{
    QTest::addColumn<Cmd>("cmd");
    QTest::addColumn<bool>("whileOpen");
    QTest::newRow("ALTERAR, deleted before it opens") << Cmd::Alterar << false;
    QTest::newRow("ALTERAR, deleted while open") << Cmd::Alterar << true;
    QTest::newRow("EXCLUIR, deleted before it opens") << Cmd::Excluir << false;
    QTest::newRow("EXCLUIR, deleted while open") << Cmd::Excluir << true;
    QTest::newRow("grid edit") << Cmd::GridEdit << false;
}

void TestFaultsIndex::entryDeletedByAnotherCopy()
{
    QFETCH(Cmd, cmd);
    QFETCH(bool, whileOpen);

    MainWindow m;
    const qint64 gone = m.file.insert(entry("1", "05/03/2026"));
    m.file.insert(entry("2", "04/03/2026"));
    m.open();
    const QString deleteIt = QStringLiteral("DELETE FROM a_pagar WHERE ID = %1").arg(gone);
    if (whileOpen)
        QTimer::singleShot(0, [&] { m.file.exec(deleteIt); });   // before the modal's own handler
    else
        m.file.exec(deleteIt);
    const QVariantList kept = m.file.rows().last();

    const QString lost = run(m, cmd, true);
    QVERIFY2(lost.isEmpty(), qPrintable(lost));
    QVERIFY(m.messages.count() >= 1);
    for (const auto &shown : m.messages.shown())
        QCOMPARE(shown.icon, Icon::Critical);
    const QString said = m.messages.shown().first().text;
    QVERIFY2(said.contains(QStringLiteral("não existe mais")), qPrintable(said));
    QCOMPARE(m.file.rows(), QList<QVariantList>{kept});
    if (cmd == Cmd::GridEdit) {
        QVERIFY(m.model()->hasPendingEdits());
        QCOMPARE(m.cell(0, Column::Descricao), bigText());
    }
}

QTEST_MAIN(TestFaultsIndex)
#include "tst_faults_index.moc"
