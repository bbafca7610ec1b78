// The program as a user has it, on the DADOS.mdb of a folder, for a test to
// end its session from outside (a signal, the session manager). Its message
// boxes are the real ones, up until answered or until the session ends; the
// steps given are what the user does, in order:
//
//   session_desk <file> [step ...]
//
//   grid[=TEXT]  types a new row into the grid's blank row (Nr. Documento
//                TEXT, "NF sessão" if none given) and does not leave it
//   novo         opens Novo Lançamento and types into it
//   alterar      opens Alteração de Registro on the current entry and types
//   incluir      presses the open entry window's button that stores
//   close        closes the main window (its question comes up)
//   yes, no, ok  answers the next box so (those last in the list, the boxes
//                that come after "ready")
//
// Prints, flushed: "box <title> | <text>" as each box comes up (its lines
// joined by " / "), "progress" once the window of the file's one-time work
// shows, "manager lost" when the connection to the session manager breaks,
// "ready" once the steps are done and the program waits for the user, and
// "messages N" (how many boxes came) as it ends; exits with the program's
// status.

#include "app/program.h"
#include "app/session_end.h"
#include "window_services/messages.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <cstdio>

namespace {

void say(const QByteArray &line)
{
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

bool isAnswer(const QString &step)
{
    return step == QLatin1String("yes") || step == QLatin1String("no") || step == QLatin1String("ok");
}

class DeskMessages final : public ledger::MessageService {
public:
    explicit DeskMessages(QStringList &steps) : m_steps(steps) {}

    ledger::Answer show(QWidget *parent, const QString &text, ledger::Icon icon, ledger::Buttons buttons,
                        const QString &title) override
    {
        ++count;
        QString shown = text;
        say("box " + title.toUtf8() + " | " + shown.replace(u'\n', QStringLiteral(" / ")).toUtf8());
        if (!m_steps.isEmpty() && isAnswer(m_steps.first())) {
            const QString step = m_steps.takeFirst();
            return step == QLatin1String("yes") ? ledger::Answer::Yes
                   : step == QLatin1String("no") ? ledger::Answer::No
                                                 : ledger::Answer::Ok;
        }
        return m_real.show(parent, text, icon, buttons, title);
    }

    int count = 0;

private:
    QStringList &m_steps;
    ledger::DialogMessageService m_real;
};

QWidget *mainWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("INDEX") && w->isVisible())
            return w;
    return nullptr;
}

QWidget *entryWindow()
{
    QWidget *w = QApplication::activeModalWidget();
    return w && (w->inherits("NOVO") || w->inherits("ALTERAR")) ? w : nullptr;
}

template <class W> W *child(QWidget *window, const char *name)
{
    W *w = window->findChild<W *>(QString::fromLatin1(name));
    if (!w)
        qFatal("no control %s", name);
    return w;
}

// Key by key, accented letters too.
void type(QWidget *box, const QString &text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// What the user types into the entry window that has just opened.
void typeInto(QWidget *window)
{
    if (window->inherits("NOVO")) {
        type(child<QLineEdit>(window, "Text1"), QStringLiteral("NF janela"));
        type(child<QLineEdit>(window, "Text3"), QStringLiteral("250,00"));
        QLineEdit *kind = child<QComboBox>(window, "Text5")->lineEdit();
        kind->selectAll();
        type(kind, QStringLiteral("Boleto"));
        type(child<QLineEdit>(window, "Text6"), QStringLiteral("Digitada na janela"));
        child<QRadioButton>(window, "Option1")->click();
    } else {
        QLineEdit *description = child<QLineEdit>(window, "Text6");
        description->selectAll();
        type(description, QStringLiteral("Alterada à saída"));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    app::SessionEnd::catchSignals();
    QApplication application(argc, argv);
    if (argc < 2)
        return 2;
    const QFileInfo file(QString::fromLocal8Bit(argv[1]));
    if (!QDir::setCurrent(file.path()))
        return 3;
    QStringList steps;
    for (int i = 2; i < argc; ++i)
        steps.append(QString::fromLatin1(argv[i]));

    DeskMessages messages(steps);
    bool readySaid = false, progressSaid = false, managerWatched = false;
    // An entry window to type into once it opens, and one typed into.
    bool typing = false, typed = false;
    // Each step runs from a timer of its own, so that this one goes on
    // ticking in the loop of a window the step opens.
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (!managerWatched) {
            if (auto *session = application.findChild<app::SessionEnd *>()) {
                QObject::connect(session, &app::SessionEnd::managerLost, [] { say("manager lost"); });
                managerWatched = true;
            }
        }
        if (!progressSaid)
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("indexProgress") && w->isVisible()) {
                    say("progress");
                    progressSaid = true;
                }
        QWidget *window = mainWindow();
        QWidget *entry = entryWindow();
        const bool idle = window && !QApplication::activeModalWidget();
        if (typing && entry) {
            typing = false;
            typed = true;
            typeInto(entry);
        }
        // Only answers left: they are for boxes still to come.
        if (std::all_of(steps.cbegin(), steps.cend(), isAnswer)) {
            if (!readySaid && !typing && (idle || (entry && typed))) {
                say("ready");
                readySaid = true;
            }
            return;
        }
        const QString step = steps.first();
        if (isAnswer(step))
            return;
        if (step == QLatin1String("incluir")) {
            if (entry) {
                steps.removeFirst();
                typed = false;
                QTimer::singleShot(0, child<QPushButton>(entry, "Command1"), &QPushButton::click);
            }
            return;
        }
        if (!idle)
            return;
        steps.removeFirst();
        if (step == QLatin1String("grid") || step.startsWith(QLatin1String("grid="))) {
            auto *grid = child<QTableView>(window, "DBGrid1");
            QAbstractItemModel *model = grid->model();
            const int row = model->rowCount() - 1;
            const QString number = step.startsWith(QLatin1String("grid=")) ? step.mid(5) : QStringLiteral("NF sessão");
            model->setData(model->index(row, 1), number);
            model->setData(model->index(row, 6), QStringLiteral("Digitada à saída"));
        } else if (step == QLatin1String("novo") || step == QLatin1String("alterar")) {
            typing = true;
            QTimer::singleShot(0, child<QPushButton>(window, step == QLatin1String("novo") ? "Command1" : "Command2"),
                               &QPushButton::click);
        } else if (step == QLatin1String("close")) {
            QTimer::singleShot(0, window, &QWidget::close);
        } else {
            qFatal("unknown step %s", qPrintable(step));
        }
    });
    user.start(10);

    const int status = app::run(messages);
    std::printf("messages %d\n", messages.count);
    return status;
}
