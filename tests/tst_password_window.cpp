// The server's password window (SENHA), driven as a user would: it names
// the server, the database and the user, hides what is typed, gives the
// password on OK (or Enter) and nothing on Cancelar (or Esc), and keeps no
// copy of it in its box.

#include "window_services/password_window.h"

#include "support/entry_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

using ledger::pg::Secret;
using ledger::pg::Target;

// Checks the window from outside, finding its controls by object name: one test shows it directly
// and reads its texts, the other runs the modal SENHA::ask and answers it from a timer. Qt Test
// calls each _data slot first, to fill the rows that QFETCH reads.
class TestPasswordWindow : public QObject {
    Q_OBJECT
private slots:
    void namesWhereAndHidesWhatIsTyped_data();
    void namesWhereAndHidesWhatIsTyped();
    void answers_data();
    void answers();
};

namespace {

const Target Office{QStringLiteral("servidor.escritorio"), QStringLiteral("5432"), QStringLiteral("quitarel"),
                    QStringLiteral("maria")};

template <class T>
T *child(QWidget *w, const char *name)
{
    return w->findChild<T *>(QString::fromLatin1(name));
}

} // namespace

void TestPasswordWindow::namesWhereAndHidesWhatIsTyped_data()
{
    QTest::addColumn<Target>("target");
    QTest::addColumn<QString>("line");
    QTest::newRow("a server on the network")
        << Office << QStringLiteral("Senha de maria para o banco quitarel do servidor servidor.escritorio (porta 5432):");
    // A host that is a folder path stands for a local socket, so the line speaks of this machine
    // instead of showing the path.
    QTest::newRow("a server on this machine")
        << Target{QStringLiteral("/var/run/postgresql"), QStringLiteral("5432"), QStringLiteral("quitarel"),
                  QStringLiteral("maria")}
        << QStringLiteral("Senha de maria para o banco quitarel do servidor desta máquina (porta 5432):");
}

void TestPasswordWindow::namesWhereAndHidesWhatIsTyped()
{
    QFETCH(Target, target);
    QFETCH(QString, line);
    SENHA w(target, nullptr);
    w.show();
    // Focus and the label's laid-out size are settled once the window is really on screen, so the
    // checks below wait for that.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.objectName(), QStringLiteral("SENHA"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Senha do servidor"));
    QCOMPARE(child<QLabel>(&w, "Label1")->text(), line);
    auto *box = child<QLineEdit>(&w, "Text1");
    QCOMPARE(box->echoMode(), QLineEdit::Password);
    QCOMPARE(QApplication::focusWidget(), box);
    QCOMPARE(child<QPushButton>(&w, "Command1")->text(), QStringLiteral("OK"));
    QCOMPARE(child<QPushButton>(&w, "Command2")->text(), QStringLiteral("Cancelar"));
    // The whole line is shown, not cut.
    QLabel *label = child<QLabel>(&w, "Label1");
    // heightForWidth gives the height the wrapped text needs at the label's present width; a need
    // above the label's own height would mean cut lines.
    QVERIFY(label->heightForWidth(label->width()) <= label->height());
}

enum class Answer { OkButton, EnterInTheBox, CancelButton, Escape };
Q_DECLARE_METATYPE(Answer)

void TestPasswordWindow::answers_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("given");
    QTest::newRow("OK") << Answer::OkButton << true;
    QTest::newRow("Enter in the box") << Answer::EnterInTheBox << true;
    QTest::newRow("Cancelar") << Answer::CancelButton << false;
    QTest::newRow("Esc") << Answer::Escape << false;
}

void TestPasswordWindow::answers()
{
    QFETCH(Answer, answer);
    QFETCH(bool, given);
    const QString typed = QStringLiteral("s3nh@ com espaço ç");
    QLineEdit *box = nullptr;
    bool emptiedBeforeItWent = false;
    // ask blocks in an event loop of its own, so the answer is queued beforehand and runs inside
    // that loop; the captured locals are still alive then, because ask has not returned.
    QTimer::singleShot(0, [&] {
        auto *w = qobject_cast<SENHA *>(QApplication::activeModalWidget());
        QVERIFY(w);
        box = child<QLineEdit>(w, "Text1");
        type(*w, "Text1", typed);
        QCOMPARE(box->text(), typed);
        // The box is read at finished, while the window still exists; after ask returns, the
        // pointer serves just for the null check.
        connect(w, &QDialog::finished, [&] { emptiedBeforeItWent = box->text().isEmpty(); });
        switch (answer) {
        case Answer::OkButton: QTest::mouseClick(child<QPushButton>(w, "Command1"), Qt::LeftButton); break;
        case Answer::EnterInTheBox: QTest::keyClick(box, Qt::Key_Return); break;
        case Answer::CancelButton: QTest::mouseClick(child<QPushButton>(w, "Command2"), Qt::LeftButton); break;
        case Answer::Escape: QTest::keyClick(box, Qt::Key_Escape); break;
        }
    });
    const std::optional<Secret> password = SENHA::ask(Office, nullptr);
    QVERIFY(box);
    QCOMPARE(bool(password), given);
    // The secret is compared by data and size, as UTF-8: the 18 typed characters make 20 bytes,
    // since each of the two ç takes two.
    if (given)
        QCOMPARE(QByteArray(password->data(), qsizetype(password->size())), typed.toUtf8());
    QVERIFY(emptiedBeforeItWent);
}

QTEST_MAIN(TestPasswordWindow)
#include "tst_password_window.moc"
