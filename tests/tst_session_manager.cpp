// The program under a real XSMP session manager (xsm, from x11-session-utils)
// on a real X display (Xvfb), its logout asked for in xsm's own window as a
// user would: a typed grid row is stored without a question, or kept when
// the file refuses it; what can be neither is said in the one moment the
// session manager allows, before the end. The session manager gone
// mid-session does not take the program with it.

#include "main_window/recovery.h"
#include "support/desk_process.h"
#include "support/temp_ledger.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <csignal>
#include <optional>

using ledger::Column;

namespace {

// A window on the display: its id and where it is on the screen.
struct Window {
    QString id;
    QRect area;
};

// An X session of its own: the display, and xsm running a session on it
// with a home folder of its own.
class XSession {
public:
    XSession()
    {
        m_display.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                 QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                                 QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QByteArray number;
        while (!number.contains('\n') && m_display.waitForReadyRead(20000))
            number += m_display.readAllStandardOutput();
        if (!number.contains('\n')) {
            m_why = QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(m_display.readAllStandardError());
            return;
        }
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("DISPLAY"), u':' + QString::fromLatin1(number.trimmed()));
        m_environment.insert(QStringLiteral("HOME"), m_home.path());
        m_environment.remove(QStringLiteral("SESSION_MANAGER"));

        // The session's one startup program tells where the manager listens.
        const QString told = m_home.filePath(QStringLiteral("manager"));
        const QString startup = m_home.filePath(QStringLiteral("startup.sh"));
        write(startup, "#!/bin/sh\nprintf '%s' \"$SESSION_MANAGER\" > \"$HOME/manager.tmp\" && "
                       "mv \"$HOME/manager.tmp\" \"$HOME/manager\"\n");
        QFile::setPermissions(startup, QFile::ReadOwner | QFile::ExeOwner);
        write(m_home.filePath(QStringLiteral(".xsmstartup")), QFile::encodeName(startup) + '\n');
        m_manager.setProcessEnvironment(m_environment);
        m_manager.start(QStringLiteral("xsm"), {});
        if (!QTest::qWaitFor([&] { return QFile::exists(told) || m_manager.state() == QProcess::NotRunning; }, 20000)
            || !QFile::exists(told)) {
            m_why = QStringLiteral("xsm did not start a session: ") + QString::fromLocal8Bit(m_manager.readAllStandardError());
            return;
        }
        QFile address(told);
        address.open(QIODevice::ReadOnly);
        m_environment.insert(QStringLiteral("SESSION_MANAGER"), QString::fromLocal8Bit(address.readAll()));
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // No message bus in this session, and nothing of the program needs one.
        m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        // In the sanitizers' run: on a real display the toolkit's keyboard
        // library (libxkbcommon-x11, not ours) copies a counted string with
        // strndup(), which strict string checks read as running past its end.
        QString sanitizer = m_environment.value(QStringLiteral("ASAN_OPTIONS"));
        sanitizer.replace(QStringLiteral("strict_string_checks=1"), QStringLiteral("strict_string_checks=0"));
        if (!sanitizer.isEmpty())
            m_environment.insert(QStringLiteral("ASAN_OPTIONS"), sanitizer);
    }

    ~XSession()
    {
        for (QProcess *p : {&m_manager, &m_display})
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished();
            }
    }

    QString failure() const { return m_why; }
    // What a program started in the session has.
    QProcessEnvironment environment() const { return m_environment; }

    // "Shutdown", "With Checkpoint", a session name, and "Shutdown" again in
    // the window that asks how, as the user clicks and types them.
    bool logOut()
    {
        const QString main = tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"),
                                                              QStringLiteral("--name"), QStringLiteral("^xsm: ")})
                                 .trimmed();
        // Its buttons in two rows of two; "Shutdown" is the last.
        const QList<Window> buttons = children(main);
        if (buttons.size() != 4)
            return false;
        const Window shutdown = *std::max_element(buttons.begin(), buttons.end(), [](const Window &a, const Window &b) {
            return std::pair(a.area.y(), a.area.x()) < std::pair(b.area.y(), b.area.x());
        });
        const QStringList before = shown();
        press(shutdown.area.center());
        // Its menu, held open while the button is down.
        QStringList menu;
        if (!QTest::qWaitFor([&] { return !(menu = newlyShown(before)).isEmpty(); }, 10000))
            return false;
        const QRect items = geometry(menu.first());
        release(QPoint(items.center().x(), items.top() + items.height() / 4));   // "With Checkpoint"
        const QString how = tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"),
                                                             QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                                             QStringLiteral("^Shutdown$")})
                                .trimmed();
        const QList<Window> parts = children(how);
        if (parts.isEmpty())
            return false;
        // The session's name in the box at the top right, then "Shutdown"
        // at the bottom left.
        const Window name = *std::min_element(parts.begin(), parts.end(), [](const Window &a, const Window &b) {
            return std::pair(a.area.y(), -a.area.x()) < std::pair(b.area.y(), -b.area.x());
        });
        const Window go = *std::min_element(parts.begin(), parts.end(), [](const Window &a, const Window &b) {
            return std::pair(-a.area.y(), a.area.x()) < std::pair(-b.area.y(), b.area.x());
        });
        xdotool({QStringLiteral("mousemove"), number(name.area.center().x()), number(name.area.center().y()),
                 QStringLiteral("type"), QStringLiteral("mesa")});
        xdotool({QStringLiteral("mousemove"), number(go.area.center().x()), number(go.area.center().y()),
                 QStringLiteral("click"), QStringLiteral("1")});
        return true;
    }

    void killManager()
    {
        m_manager.kill();
        m_manager.waitForFinished();
    }
    // xsm ends once every program of its session has.
    bool managerEnded() { return m_manager.waitForFinished(20000); }

private:
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
    }
    static QString number(int n) { return QString::number(n); }

    QString tool(const QString &program, const QStringList &arguments) const
    {
        QProcess p;
        p.setProcessEnvironment(m_environment);
        p.start(program, arguments);
        p.waitForFinished(20000);
        return QString::fromLocal8Bit(p.readAllStandardOutput());
    }
    void xdotool(const QStringList &arguments) const { tool(QStringLiteral("xdotool"), arguments); }
    void press(QPoint at) const
    {
        xdotool({QStringLiteral("mousemove"), number(at.x()), number(at.y()), QStringLiteral("mousedown"),
                 QStringLiteral("1")});
    }
    void release(QPoint at) const
    {
        xdotool({QStringLiteral("mousemove"), number(at.x()), number(at.y()), QStringLiteral("mouseup"),
                 QStringLiteral("1")});
    }

    // The windows inside a window, where they are on the screen.
    QList<Window> children(const QString &id) const
    {
        static const QRegularExpression line(QStringLiteral("^\\s+(0x[0-9a-f]+) .*\\s(\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)$"));
        QList<Window> found;
        const QStringList lines = tool(QStringLiteral("xwininfo"), {QStringLiteral("-children"), QStringLiteral("-id"), id})
                                      .split(u'\n');
        for (const QString &l : lines) {
            const auto m = line.match(l);
            if (m.hasMatch())
                found.append({m.captured(1), QRect(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(2).toInt(),
                                                   m.captured(3).toInt())});
        }
        // xwininfo -children lists one level only: the form between.
        if (found.size() == 1 && id != found.first().id)
            return children(found.first().id);
        return found;
    }
    QRect geometry(const QString &id) const
    {
        const QString info = tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
        const auto value = [&](const char *name) {
            return QRegularExpression(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(name))).match(info).captured(1).toInt();
        };
        return QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"));
    }
    // The windows on the screen, at the top level.
    QStringList shown() const
    {
        QStringList ids;
        static const QRegularExpression id(QStringLiteral("^\\s+(0x[0-9a-f]+) "));
        for (const QString &l : tool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")}).split(u'\n'))
            if (const auto m = id.match(l); m.hasMatch()
                && tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), m.captured(1)}).contains(QLatin1String("IsViewable")))
                ids.append(m.captured(1));
        return ids;
    }
    QStringList newlyShown(const QStringList &before) const
    {
        QStringList now = shown();
        now.removeIf([&](const QString &id) { return before.contains(id); });
        return now;
    }

    QProcess m_display;
    QProcess m_manager;
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    QString m_why;
};

// A desk in a session of its own, on a ledger as after a first start.
struct DeskInSession {
    XSession session;
    TempLedger file;
    std::optional<DeskProcess> desk;

    // Once the steps are done; false if the session or the desk could not start.
    bool start(const QStringList &steps, std::function<void()> modifier = {})
    {
        if (!session.failure().isEmpty())
            return false;
        file.openOnce();
        desk.emplace(file.path(), steps, session.environment(), std::move(modifier));
        return desk->waitFor(QStringLiteral("ready")) == QLatin1String("ready");
    }
    QString failure()
    {
        return session.failure().isEmpty() && desk ? QStringLiteral("the desk did not start: ") + desk->errors()
                                                   : session.failure();
    }
};

} // namespace

class TestSessionManager : public QObject {
    Q_OBJECT
private slots:
    void logOutWithTypedRow_data();
    void logOutWithTypedRow();
    void logOutWhenNothingCanBeKept();
    void managerGoneMidSession();
};

void TestSessionManager::logOutWithTypedRow_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("the file takes the row") << false;
    QTest::newRow("the file is read-only") << true;
}

// Logout with a row typed and not left: no question (the old exit question
// kept the session from ending), the row stored, or kept if refused; the
// session ends.
void TestSessionManager::logOutWithTypedRow()
{
    QFETCH(bool, readOnly);
    DeskInSession s;
    QVERIFY2(s.start({QStringLiteral("grid")}), qPrintable(s.failure()));
    auto &[session, file, desk] = s;
    if (readOnly)
        file.setReadOnly(true);

    QVERIFY(session.logOut());
    QVERIFY2(desk->finish(), "the program did not end with the session");
    file.setReadOnly(false);
    QVERIFY2(desk->endedNormally(), qPrintable(desk->errors()));
    QCOMPARE(desk->exitCode(), 0);
    QCOMPARE(desk->lines().last(), QStringLiteral("messages 0"));
    QVERIFY(session.managerEnded());

    const QList<QVariantList> rows = file.rows();
    const recovery::Found found = recovery::find(file.path());
    if (readOnly) {
        QCOMPARE(rows.size(), 0);
        QCOMPARE(found.rows.size(), size_t(1));
        QCOMPARE(found.rows.front()->row().values.value(Column::NroDocumento), QStringLiteral("NF sessão"));
    } else {
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().at(1), QVariant(QStringLiteral("NF sessão")));
        QCOMPARE(rows.first().at(6), QVariant(QStringLiteral("Digitada à saída")));
        // What was kept while the session manager asked is gone once stored.
        QCOMPARE(folderEntries(file.folder()), QStringList{QStringLiteral("DADOS.mdb")});
    }
}

// No room on the disk for the row, stored or kept: the program says so in
// the moment the session manager lets it ask, and the user ends anyway; the
// program ends with a failure and its last words say what was typed.
void TestSessionManager::logOutWhenNothingCanBeKept()
{
    DeskInSession s;
    QVERIFY2(s.start({QStringLiteral("grid"), QStringLiteral("yes")}, noRoomOnDisk), qPrintable(s.failure()));
    auto &[session, file, desk] = s;

    QVERIFY(session.logOut());
    const QString asked = desk->waitFor(QStringLiteral("box "));
    QVERIFY2(asked.startsWith(QStringLiteral("box Encerramento da sessão | A sessão está terminando, mas o que foi "
                                             "digitado não pôde ser guardado")),
             qPrintable(asked));
    QVERIFY2(asked.contains(QStringLiteral("Nr. Documento: NF sessão")), qPrintable(asked));
    QVERIFY(desk->finish());
    QVERIFY(desk->endedNormally());
    QCOMPARE(desk->exitCode(), 1);
    QVERIFY2(desk->errors().contains(QStringLiteral("Quitarel: a sessão terminou. Não foi possível guardar a linha "
                                                   "digitada na grade")),
             qPrintable(desk->errors()));
    QCOMPARE(file.count(), 0);
    QVERIFY(session.managerEnded());
}

// The session manager killed under the program: the program goes on, and a
// later logout by signal still stores the typed row.
void TestSessionManager::managerGoneMidSession()
{
    DeskInSession s;
    QVERIFY2(s.start({QStringLiteral("grid")}), qPrintable(s.failure()));
    auto &[session, file, desk] = s;

    session.killManager();
    QCOMPARE(desk->waitFor(QStringLiteral("manager lost")), QStringLiteral("manager lost"));
    QVERIFY(desk->running());
    desk->signal(SIGTERM);
    QVERIFY(desk->finish());
    QVERIFY(desk->endedNormally());
    QCOMPARE(desk->exitCode(), 0);
    QCOMPARE(file.count(), 1);
    QCOMPARE(file.rows().first().at(1), QVariant(QStringLiteral("NF sessão")));
}

QTEST_GUILESS_MAIN(TestSessionManager)
#include "tst_session_manager.moc"
