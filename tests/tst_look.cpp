// Every window as drawn: each caption, label, design text and column heading
// shown whole in the faces the program chose, no control over another, and
// a focused button pressed by Enter as by Space. CTest runs it twice: on the
// machine's own fonts and on a font set holding only the chosen faces.

#include "entry_windows/alterar.h"
#include "entry_windows/excluir.h"
#include "entry_windows/novo.h"
#include "support/main_window_fixture.h"
#include "search/busca.h"

#include <QAbstractButton>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QWindow>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QStyleOptionHeader>

namespace {

// Each name serves as a row tag and as the key make() looks up. INDEX has no branch there on
// purpose, and a name added here needs one, or its row would show the main window again.
const QStringList Windows{"INDEX", "NOVO", "ALTERAR", "EXCLUIR", "BUSCA"};

// Builds one of the secondary windows with the fixture's data and services. Null is not an error:
// it tells Opened::open() to use the main window itself.
std::unique_ptr<QWidget> make(const QString &name, MainWindow &m)
{
    QWidget *owner = m.window.get();
    if (name == QLatin1String("NOVO"))
        return std::make_unique<NOVO>(m.data1(), m.services, owner);
    if (name == QLatin1String("ALTERAR"))
        return std::make_unique<ALTERAR>(m.data1(), m.services, owner);
    if (name == QLatin1String("EXCLUIR"))
        return std::make_unique<EXCLUIR>(m.data1(), m.services, owner);
    if (name == QLatin1String("BUSCA"))
        return std::make_unique<BUSCA>(m.data1(), m.services, owner);
    return nullptr;
}

// The main window is the fixture's; the others are opened over it, not
// modally, so that the test can look at them.
struct Opened {
    // Members are destroyed in reverse order, so the secondary window goes first, while the main
    // window and the services it was given still exist. Keep this one declared above it.
    MainWindow main;
    std::unique_ptr<QWidget> other;
    // Not owned. It points into one of the two members above and stays null until open() has run.
    QWidget *window = nullptr;

    // The main window must be open before make() is called, since make() hands out its pointer,
    // data and services. False means the window was not exposed within Qt's waiting time, and the
    // tests stop there.
    [[nodiscard]] bool open(const QString &name)
    {
        main.open();
        other = make(name, main);
        window = other ? other.get() : main.window.get();
        window->show();
        return QTest::qWaitForWindowExposed(window);
    }
};

// Names a control in failure messages; one without an object name is given by its class.
QString describe(const QWidget *w)
{
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

// Where a push button draws its caption; the main window's buttons wrap it.
bool captionFits(const QPushButton *b, QString &why)
{
    // The option has to carry what the button would paint with, because the style works out the
    // contents rectangle from it. The reason text is filled in on success too, so the caller can
    // always print it.
    QStyleOptionButton option;
    option.initFrom(b);
    option.text = b->text();
    const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
    const QFontMetrics fm(b->font());
    if (b->inherits("WrapButton")) {
        // Wrapping breaks between words only, so a 60 px word in a 50 px room would be cut even if
        // the height were enough. Each word is therefore measured alone first.
        for (const QString &word : b->text().split(u' '))
            if (fm.horizontalAdvance(word) > room.width()) {
                why = QStringLiteral("word \"%1\" %2 px in %3 px").arg(word).arg(fm.horizontalAdvance(word)).arg(room.width());
                return false;
            }
        // The widths have passed by now, so only the wrapped height decides: two lines of 15 px
        // need 30 px and fail in a room of 28.
        const QRect used = fm.boundingRect(room, Qt::AlignCenter | Qt::TextWordWrap, b->text());
        why = QStringLiteral("%1x%2 px in %3x%4 px").arg(used.width()).arg(used.height()).arg(room.width()).arg(room.height());
        return used.height() <= room.height();
    }
    why = QStringLiteral("%1x%2 px in %3x%4 px").arg(fm.horizontalAdvance(b->text())).arg(fm.height()).arg(room.width()).arg(room.height());
    return fm.horizontalAdvance(b->text()) <= room.width() && fm.height() <= room.height();
}

// Measures one unwrapped line by its advance and the full height of the font, so ascenders and
// descenders have room whatever letters the text holds. An exact fit passes.
bool lineFits(const QFont &font, const QString &text, QSize room, QString &why)
{
    const QFontMetrics fm(font);
    const int width = fm.horizontalAdvance(text);
    why = QStringLiteral("\"%1\" %2x%3 px in %4x%5 px").arg(text).arg(width).arg(fm.height()).arg(room.width()).arg(room.height());
    return width <= room.width() && fm.height() <= room.height();
}

// The room a line box leaves for its text: the frame and Qt's own two
// pixels either side.
QSize editRoom(const QLineEdit *e)
{
    QStyleOptionFrame option;
    option.initFrom(e);
    // initFrom() copies only the general widget state, so the frame width is set by hand. A box
    // without a frame loses nothing to it.
    option.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, e) : 0;
    const QRect r = e->style()->subElementRect(QStyle::SE_LineEditContents, &option, e)
                        .marginsRemoved(e->textMargins());
    // With no text margins, a contents rectangle 100 px wide leaves 96 px for text. The height is
    // not reduced.
    return {r.width() - 4, r.height()};
}

} // namespace

class TestLook : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs each slot with the one of the same name ending in _data and runs it once for
    // each row, so the two must be renamed together.
    void textsShownWhole_data();
    void textsShownWhole();
    void noControlOverAnother_data();
    void noControlOverAnother();
    void enterPressesFocusedButton_data();
    void enterPressesFocusedButton();
};

void TestLook::textsShownWhole_data()
{
    QTest::addColumn<QString>("window");
    for (const QString &w : Windows)
        QTest::newRow(qPrintable(w)) << w;
}

void TestLook::textsShownWhole()
{
    QFETCH(QString, window);
    Opened opened;
    QVERIFY(opened.open(window));
    QWidget *w = opened.window;

    const QStringList chosen{QStringLiteral("Liberation Sans"), QStringLiteral("PT Sans")};
    // Counts what was really checked, so that a window with nothing found in it cannot pass.
    int looked = 0;
    for (QWidget *c : w->findChildren<QWidget *>()) {
        // Asks whether the control would show along with the window, which leaves out those hidden
        // explicitly, alone or through a parent.
        if (!c->isVisibleTo(w))
            continue;
        QString text, why;
        bool fits = true;
        if (auto *l = qobject_cast<QLabel *>(c)) {
            text = l->text();
            if (text.isEmpty())
                continue;
            // The contents rectangle already leaves out the label's frame and margins, so it is
            // the room the text really has.
            fits = lineFits(l->font(), text, l->contentsRect().size(), why);
        } else if (auto *b = qobject_cast<QPushButton *>(c)) {
            text = b->text();
            fits = captionFits(b, why);
        } else if (auto *r = qobject_cast<QRadioButton *>(c)) {
            // The indicator takes part of a radio button's width, so the style is asked for the
            // text part alone.
            QStyleOptionButton option;
            option.initFrom(r);
            option.text = r->text();
            text = r->text();
            fits = lineFits(r->font(), text,
                            r->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, r).size(), why);
        } else if (auto *e = qobject_cast<QLineEdit *>(c)) {
            // Combo boxes show their text in a line box of their own.
            text = e->text();
            if (text.isEmpty())
                continue;
            fits = lineFits(e->font(), text, editRoom(e), why);
        } else if (auto *h = qobject_cast<QHeaderView *>(c)) {
            if (h->orientation() != Qt::Horizontal)
                continue;
            for (int i = 0; i < h->count(); ++i) {
                QStyleOptionHeader option;
                option.initFrom(h);
                // Only the size of the label area counts, so every section is laid at the origin
                // instead of its real place in the header.
                option.rect = QRect(0, 0, h->sectionSize(i), h->height());
                option.section = i;
                const QString caption = h->model()->headerData(i, Qt::Horizontal).toString();
                const QRect room = h->style()->subElementRect(QStyle::SE_HeaderLabel, &option, h);
                // Headings are checked here one by one, since the next would overwrite the reason
                // text. After the loop only the header's face is left for the common checks.
                QVERIFY2(lineFits(h->font(), caption, room.size(), why), qPrintable("heading " + why));
                ++looked;
            }
            text = QStringLiteral("headings");
        } else {
            continue;
        }
        QVERIFY2(fits, qPrintable(describe(c) + ": " + why));
        // QFontInfo tells the face actually used after font matching, whereas the font itself
        // would still give the requested name when another had been put in its place.
        const QString face = QFontInfo(c->font()).family();
        QVERIFY2(chosen.contains(face), qPrintable(describe(c) + " drawn in " + face));
        ++looked;
    }
    QVERIFY(looked > 3);
}

void TestLook::noControlOverAnother_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QStringList>("beneath");   // laid out under the others on purpose
    QTest::addColumn<QStringList>("sharing");   // neighbours the form lays one pixel into each other

    for (const QString &w : Windows) {
        QStringList beneath, sharing;
        if (w == QLatin1String("INDEX")) {
            beneath << "Label2";
            // Pairs are object names joined by a bar. Their order is free, because the test looks
            // for both.
            sharing << "Command1|Command2" << "Command2|Command3" << "Command3|Command4" << "Command4|Command5";
        } else if (w == QLatin1String("BUSCA")) {
            sharing << "Label1|Combo1";
        }
        QTest::newRow(qPrintable(w)) << w << beneath << sharing;
    }
}

void TestLook::noControlOverAnother()
{
    QFETCH(QString, window);
    QFETCH(QStringList, beneath);
    QFETCH(QStringList, sharing);
    Opened opened;
    QVERIFY(opened.open(window));
    QWidget *w = opened.window;

    QList<QWidget *> controls;
    // Only direct children are compared: their geometries share one coordinate system, and a
    // nested control lies over its own parent by nature.
    for (QWidget *c : w->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (c->isVisibleTo(w) && !beneath.contains(c->objectName()))
            controls.append(c);
    QVERIFY(controls.size() > 3);
    for (QWidget *a : controls)
        for (QWidget *b : controls) {
            if (a == b)
                continue;
            const QRect common = a->geometry() & b->geometry();
            if (sharing.contains(a->objectName() + u'|' + b->objectName())
                || sharing.contains(b->objectName() + u'|' + a->objectName())) {
                // Exactly one pixel is asked for. A button 80 px wide at x 0 and its neighbour at
                // x 79 share a strip 1 px wide and pass; a listed pair that no longer touches
                // gives 0 and fails, so the list must follow the layout.
                QVERIFY2(qMin(common.width(), common.height()) == 1,
                         qPrintable(describe(a) + " and " + describe(b) + " share more than their edge"));
                continue;
            }
            QVERIFY2(common.isEmpty(), qPrintable(describe(a) + " overlaps " + describe(b)));
        }
}

void TestLook::enterPressesFocusedButton_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");

    // Return is the key of the main block and Enter that of the keypad. Qt gives them different
    // codes, so both are tried, with Space as the measure.
    const QList<std::pair<const char *, int>> keys{
        {"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter}, {"Space", Qt::Key_Space}};
    const QList<std::pair<QString, QStringList>> buttons{
        {"INDEX", {"Command1", "Command2", "Command3", "Command4", "Command5", "Command6"}},
        {"NOVO", {"Command1", "Command2"}},
        {"ALTERAR", {"Command1", "Command2"}},
        {"EXCLUIR", {"Command1", "Command2"}},
        {"BUSCA", {"Command1", "Command2"}},
    };
    // Fourteen buttons by three keys make 42 rows, tagged like "INDEX Command1 Return".
    for (const auto &[window, names] : buttons)
        for (const QString &name : names)
            for (const auto &[keyName, key] : keys)
                QTest::addRow("%s %s %s", qPrintable(window), qPrintable(name), keyName) << window << name << key;
}

void TestLook::enterPressesFocusedButton()
{
    QFETCH(QString, window);
    QFETCH(QString, button);
    QFETCH(int, key);

    Opened opened;
    // Inserted before the window opens, so that it opens on a file that already holds an entry.
    opened.main.file.insert(entry(QStringLiteral("NF 1"), QStringLiteral("05/03/2026")));
    QVERIFY(opened.open(window));
    QWidget *w = opened.window;
    // A tool window counts as active with its owner; the keys must go to it.
    w->windowHandle()->requestActivate();
    // Activation is left to the window system and arrives later, so the test waits for it instead
    // of comparing once.
    QTRY_COMPARE(QGuiApplication::focusWindow(), w->windowHandle());

    auto *b = w->findChild<QPushButton *>(button);
    QVERIFY(b);
    b->setFocus();
    QCOMPARE(QApplication::focusWidget(), b);
    QSignalSpy clicked(b, &QAbstractButton::clicked);
    // Whatever the press opens modally is closed again at once.
    QTimer closer;
    // A modal window runs its own event loop inside keyClick(), which would not return until it
    // closed. Each tick closes the topmost one, so stacked windows go one after another.
    connect(&closer, &QTimer::timeout, [] {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    closer.start(10);
    opened.main.messages.fallback = ledger::Answer::No;
    QTest::keyClick(b, Qt::Key(key));
    closer.stop();
    // Zero would mean the key was ignored, two that it was handled twice.
    QCOMPARE(clicked.count(), 1);
}

// The test class is declared in a .cpp, so the moc output has to be included after it.
QTEST_MAIN(TestLook)
#include "tst_look.moc"
