/*
 * Exercises the program's message service and masked date box as a user would, with simulated keys
 * and clicks on real widgets. A modal box holds up its caller, so a message box test first arms
 * whenBoxShows and then calls ask(). The armed callback runs inside the box's event loop, records
 * what is shown and closes the box, after which ask() returns and the checks begin. The date box
 * tests need no such detour: they set or type text and read it back.
 */
#include "ledger/services/masked_date_box.h"
#include "ledger/services/messages.h"
#include "ledger/services/program_icon.h"
#include "ledger/services/window_look.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <functional>

using namespace ledger;

// Test tables carry their values through QMetaType, so these enums must be declared to it, at
// global scope, before addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(ledger::Icon)
Q_DECLARE_METATYPE(ledger::Buttons)
Q_DECLARE_METATYPE(ledger::Answer)

class TestServices : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // Qt Test pairs a slot with its table by name: the _data slot runs first, then the test once
    // per row. Rename both together.
    void realMessageBox_data();
    void realMessageBox();
    void boxMakesRoomForItsTitle_data();
    void boxMakesRoomForItsTitle();
    void maskedBoxStartsBlank();
    void maskedBoxSetText_data();
    void maskedBoxSetText();
    void maskedBoxTyping_data();
    void maskedBoxTyping();
};

namespace {

// Acts on the message box once it is up, from inside its event loop.
void whenBoxShows(std::function<void(QMessageBox *)> act)
{
    // Polls every 10 ms because the box does not exist yet when this is called. It must be called
    // before ask(), whose event loop delivers the ticks.
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        // Without an active modal widget the cast gives null and the tick does nothing, so polling
        // goes on.
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            // Stopped before act runs, since act may process events and a further tick would call
            // it a second time.
            timer->stop();
            // Deferred deletion, because this lambda and its captured act belong to a connection
            // of the timer and are still in use here.
            timer->deleteLater();
            act(box);
        }
    });
    timer->start();
}

QStringList captions(const QMessageBox *box)
{
    QStringList out;
    for (const QAbstractButton *b : box->buttons())
        out.append(b->text());
    // Button order varies with the platform's style. Sorting makes the result comparable with a
    // fixed list, "Não" before "Sim".
    out.sort();
    return out;
}

// QIcon has no equality operator, so icons are compared as the pixels they render at one size.
QImage iconImage(const QIcon &icon) { return icon.pixmap(32, 32).toImage(); }

} // namespace

// Runs once before the other tests. Box widths depend on the application font, so it has to be set
// before a box is built.
void TestServices::initTestCase()
{
    // The boxes in the program's face, as main sets it.
    QApplication::setFont(defaultFont());
}

void TestServices::realMessageBox_data()
{
    QTest::addColumn<Icon>("icon");
    QTest::addColumn<Buttons>("buttons");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("press");   // a caption, or "Enter" / "Escape"
    QTest::addColumn<int>("qtIcon");
    // Differs from title only in rows with an empty title, where "Quitarel" is expected instead.
    QTest::addColumn<QString>("shownTitle");
    QTest::addColumn<Answer>("answer");

    QTest::newRow("question, Sim") << Icon::Question << Buttons::YesNo << "" << "Sim"
                                   << int(QMessageBox::Question) << "Quitarel" << Answer::Yes;
    QTest::newRow("question, Não") << Icon::Question << Buttons::YesNo << "Confirmação ?" << "Não"
                                   << int(QMessageBox::Question) << "Confirmação ?" << Answer::No;
    QTest::newRow("Enter takes the default, Sim") << Icon::Question << Buttons::YesNo << "" << "Enter"
                                                  << int(QMessageBox::Question) << "Quitarel" << Answer::Yes;
    // Escape must not follow the default button: Enter gives Yes on the same box, Escape gives No.
    // With a lone OK button, Escape gives Ok.
    QTest::newRow("Escape is Não") << Icon::Question << Buttons::YesNo << "" << "Escape"
                                   << int(QMessageBox::Question) << "Quitarel" << Answer::No;
    QTest::newRow("critical") << Icon::Critical << Buttons::Ok << "Erro ao tentar dar baixa" << "OK"
                              << int(QMessageBox::Critical) << "Erro ao tentar dar baixa" << Answer::Ok;
    QTest::newRow("exclamation") << Icon::Exclamation << Buttons::Ok << "" << "Enter"
                                 << int(QMessageBox::Warning) << "Quitarel" << Answer::Ok;
    QTest::newRow("information") << Icon::Information << Buttons::Ok << "Sucesso !" << "Escape"
                                 << int(QMessageBox::Information) << "Sucesso !" << Answer::Ok;
    QTest::newRow("no icon") << Icon::None << Buttons::Ok << "" << "OK" << int(QMessageBox::NoIcon)
                             << "Quitarel" << Answer::Ok;
}

void TestServices::realMessageBox()
{
    QFETCH(Icon, icon);
    QFETCH(Buttons, buttons);
    QFETCH(QString, title);
    QFETCH(QString, press);
    QFETCH(int, qtIcon);
    QFETCH(QString, shownTitle);
    QFETCH(Answer, answer);

    const QString text = QStringLiteral("Tem certeza que deseja dar baixa nesse lançamento ?");
    // Seen while the box is up, compared once it has closed, so that a
    // failing check cannot leave the box open.
    struct Seen {
        // The initial icon is -1 because 0 is QMessageBox::NoIcon, a value a real box can have.
        bool shown = false;
        QString text, title, defaultCaption;
        int icon = -1;
        QStringList captions;
        QImage windowIcon;
    } seen;
    // Capturing by reference holds because ask() runs the callback before it returns, while these
    // locals still exist.
    whenBoxShows([&](QMessageBox *box) {
        seen.shown = true;
        seen.text = box->text();
        seen.title = box->windowTitle();
        seen.icon = int(box->icon());
        // Read from the native window, which exists only once the box has been shown.
        seen.windowIcon = iconImage(box->windowHandle()->icon());
        seen.captions = captions(box);
        seen.defaultCaption = box->defaultButton() ? box->defaultButton()->text() : QString();
        if (press == QLatin1String("Enter") || press == QLatin1String("Escape")) {
            QTest::keyClick(box, press == QLatin1String("Enter") ? Qt::Key_Return : Qt::Key_Escape);
            return;
        }
        for (QAbstractButton *b : box->buttons()) {
            if (b->text() == press) {
                b->click();
                return;
            }
        }
        // No button has the wanted caption: the extra entry spoils the captions comparison and
        // names the missing button, and done(0) closes the box so that ask() can return.
        seen.captions.append(QStringLiteral("<no button %1>").arg(press));
        box->done(0);
    });
    DialogMessageService service;
    const Answer got = service.ask(nullptr, text, icon, buttons, title);

    QVERIFY(seen.shown);
    QCOMPARE(got, answer);
    QCOMPARE(seen.text, text);
    QCOMPARE(seen.title, shownTitle);
    QCOMPARE(seen.icon, qtIcon);
    QCOMPARE(seen.captions, buttons == Buttons::YesNo ? QStringList({"Não", "Sim"}) : QStringList{"OK"});
    QCOMPARE(seen.defaultCaption, buttons == Buttons::YesNo ? QStringLiteral("Sim") : QStringLiteral("OK"));
    // Also with no window of the program's under it, as at start-up.
    QCOMPARE(seen.windowIcon, iconImage(programIcon()));
}

void TestServices::boxMakesRoomForItsTitle_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Icon>("icon");
    QTest::addColumn<QString>("title");
    // The first two had their titles cut to "…" under openbox.
    QTest::newRow("Informe o valor.") << "Informe o valor." << Icon::None << "";
    QTest::newRow("Tipo do documento ?") << "Selecione o tipo de documento" << Icon::Exclamation
                                         << "Tipo do documento ?";
    QTest::newRow("a title longer than its text") << "Erro." << Icon::Critical << "Erro ao tentar dar baixa";
}

void TestServices::boxMakesRoomForItsTitle()
{
    QFETCH(QString, text);
    QFETCH(Icon, icon);
    QFETCH(QString, title);
    // If the callback never runs, the width stays 0 and the check fails, as at least 100 px are
    // needed.
    int width = 0;
    QString shownTitle;
    whenBoxShows([&](QMessageBox *box) {
        width = box->width();
        shownTitle = box->windowTitle();
        QTest::keyClick(box, Qt::Key_Escape);
    });
    DialogMessageService().ask(nullptr, text, icon, Buttons::Ok, title);

    // Openbox's title bar in Debian's default theme: the title in "sans"
    // 8 pt bold between the window's icon and three buttons, which with
    // their margins take some 100 px (a box 220 px wide showed "Tipo do
    // documento ?" as "Tipo do …mento ?").
    const QFontMetrics openbox(QFont(QStringLiteral("Sans"), 8, QFont::Bold));
    // A title 120 px wide, for example, needs a box of at least 220 px.
    const int needed = openbox.horizontalAdvance(shownTitle) + 100;
    QVERIFY2(width >= needed, qPrintable(QStringLiteral("%1 px wide, %2 px needed").arg(width).arg(needed)));
}

void TestServices::maskedBoxStartsBlank()
{
    MaskedDateBox box;
    QCOMPARE(box.Text(), QStringLiteral("__/__/____"));
    QCOMPARE(box.Text(), MaskedDateBox::blankMask());
    // Ten places: eight digits and two slashes.
    QCOMPARE(box.maxLength(), 10);
}

void TestServices::maskedBoxSetText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fits");
    QTest::newRow("a date") << "05/03/2026" << true;
    QTest::newRow("partly typed") << "0_/03/2026" << true;
    QTest::newRow("blank mask") << "__/__/____" << true;
    // Only the shape counts here, digits or underscores around the slashes, not whether the day
    // exists.
    QTest::newRow("impossible day, still fits") << "31/02/2026" << true;
    QTest::newRow("short form") << "5/3/2026" << false;
    QTest::newRow("dashes") << "05-03-2026" << false;
    QTest::newRow("too long") << "05/03/20261" << false;
    QTest::newRow("letters") << "ab/cd/efgh" << false;
    // An underscore marks an open place; a space does not and is refused.
    QTest::newRow("blank for a digit") << "05/03/ 026" << false;
    QTest::newRow("empty") << "" << false;
}

void TestServices::maskedBoxSetText()
{
    QFETCH(QString, text);
    QFETCH(bool, fits);
    MaskedDateBox box;
    // Starts from a known date, so that a refused text can be seen to leave the old one untouched.
    QVERIFY(box.SetText(QStringLiteral("01/01/2025")));
    QCOMPARE(box.SetText(text), fits);
    QCOMPARE(box.Text(), fits ? text : QStringLiteral("01/01/2025"));
}

void TestServices::maskedBoxTyping_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole date") << "05032026" << "05/03/2026";
    QTest::newRow("day and month") << "0503" << "05/03/____";
    // The letter takes up no place: 0 and 5 land side by side as the day.
    QTest::newRow("letters ignored") << "0a5" << "05/__/____";
    // The first eight digits fill the mask and the trailing 1999 is dropped.
    QTest::newRow("no more than ten") << "050320261999" << "05/03/2026";
}

void TestServices::maskedBoxTyping()
{
    QFETCH(QString, keys);
    QFETCH(QString, text);
    MaskedDateBox box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.setFocus();
    // Typing fills from the cursor, so it is put on the first place whatever focusing did to it.
    box.setCursorPosition(0);
    QTest::keyClicks(&box, keys);
    QCOMPARE(box.Text(), text);
}

// Widgets need the QApplication this macro creates; the .moc include below is required because the
// Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestServices)
#include "tst_services.moc"
