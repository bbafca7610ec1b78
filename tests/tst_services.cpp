#include "ledger/services/masked_date_box.h"
#include "ledger/services/messages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <functional>

using namespace ledger;

Q_DECLARE_METATYPE(ledger::Icon)
Q_DECLARE_METATYPE(ledger::Buttons)
Q_DECLARE_METATYPE(ledger::Answer)

class TestServices : public QObject {
    Q_OBJECT
private slots:
    void realMessageBox_data();
    void realMessageBox();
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
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            timer->stop();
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
    out.sort();
    return out;
}

} // namespace

void TestServices::realMessageBox_data()
{
    QTest::addColumn<Icon>("icon");
    QTest::addColumn<Buttons>("buttons");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("press");   // a caption, or "Enter" / "Escape"
    QTest::addColumn<int>("qtIcon");
    QTest::addColumn<QString>("shownTitle");
    QTest::addColumn<Answer>("answer");

    QTest::newRow("question, Sim") << Icon::Question << Buttons::YesNo << "" << "Sim"
                                   << int(QMessageBox::Question) << "Quitarel" << Answer::Yes;
    QTest::newRow("question, Não") << Icon::Question << Buttons::YesNo << "Confirmação ?" << "Não"
                                   << int(QMessageBox::Question) << "Confirmação ?" << Answer::No;
    QTest::newRow("Enter takes the default, Sim") << Icon::Question << Buttons::YesNo << "" << "Enter"
                                                  << int(QMessageBox::Question) << "Quitarel" << Answer::Yes;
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
        bool shown = false;
        QString text, title, defaultCaption;
        int icon = -1;
        QStringList captions;
    } seen;
    whenBoxShows([&](QMessageBox *box) {
        seen.shown = true;
        seen.text = box->text();
        seen.title = box->windowTitle();
        seen.icon = int(box->icon());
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
}

void TestServices::maskedBoxStartsBlank()
{
    MaskedDateBox box;
    QCOMPARE(box.Text(), QStringLiteral("__/__/____"));
    QCOMPARE(box.Text(), MaskedDateBox::blankMask());
    QCOMPARE(box.maxLength(), 10);
}

void TestServices::maskedBoxSetText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fits");
    QTest::newRow("a date") << "05/03/2026" << true;
    QTest::newRow("partly typed") << "0_/03/2026" << true;
    QTest::newRow("blank mask") << "__/__/____" << true;
    QTest::newRow("impossible day, still fits") << "31/02/2026" << true;
    QTest::newRow("short form") << "5/3/2026" << false;
    QTest::newRow("dashes") << "05-03-2026" << false;
    QTest::newRow("too long") << "05/03/20261" << false;
    QTest::newRow("letters") << "ab/cd/efgh" << false;
    QTest::newRow("blank for a digit") << "05/03/ 026" << false;
    QTest::newRow("empty") << "" << false;
}

void TestServices::maskedBoxSetText()
{
    QFETCH(QString, text);
    QFETCH(bool, fits);
    MaskedDateBox box;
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
    QTest::newRow("letters ignored") << "0a5" << "05/__/____";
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
    box.setCursorPosition(0);
    QTest::keyClicks(&box, keys);
    QCOMPARE(box.Text(), text);
}

QTEST_MAIN(TestServices)
#include "tst_services.moc"
