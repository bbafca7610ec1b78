#pragma once

// The main window on a temporary DADOS.mdb, with scripted message boxes, a
// pinned clock (05/03/2026: day and month both 12 or less, so a swap shows)
// and the pt_BR date as text.

#include "ledger/date_rule.h"
#include "window_services/services.h"
#include "ledger/store.h"
#include "main_window/index.h"
#include "main_window/ledger_model.h"
#include "support/scripted_messages.h"
#include "support/temp_ledger.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QtTest/QTest>

#include <functional>
#include <memory>

inline QVariantList entry(const QString &nro, const QVariant &due, const QVariant &paid = {},
                          const QString &descr = QStringLiteral("Conta"))
{
    return {nro, due, QStringLiteral("100,00"), QStringLiteral("7"), QStringLiteral("Boleto"), descr,
            QStringLiteral("01/03/2026"), paid};
}

struct MainWindow {
    TempLedger file;
    ledger::Store store;
    ScriptedMessages messages;
    ledger::FixedClock clock{QDate(2026, 3, 5)};
    ledger::DateRule dates{QLocale(QLocale::Portuguese, QLocale::Brazil)};
    ledger::Services services{messages, clock, dates};
    std::unique_ptr<INDEX> window;

    ~MainWindow() { setReadOnly(false); }

    void open() { open(file.path()); }
    // On another DADOS.mdb (a link to a server's ledger, say).
    void open(const QString &path)
    {
        if (const auto s = store.open(path); !s)
            qFatal("cannot open the test ledger: %s", qPrintable(s.reason()));
        window = std::make_unique<INDEX>(store, services);
        window->show();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get()))
            qFatal("main window not active");
    }

    template <class W> W *find(const char *name) const
    {
        W *w = window->findChild<W *>(QString::fromLatin1(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }
    QTableView *grid() const { return find<QTableView>("DBGrid1"); }
    LedgerModel *model() const { return static_cast<LedgerModel *>(grid()->model()); }
    QComboBox *combo() const { return find<QComboBox>("Combo1"); }
    QPushButton *button(int n) const
    {
        return find<QPushButton>(QByteArray("Command" + QByteArray::number(n)).constData());
    }
    QString baixar() const { return find<QLineEdit>("baixar")->text(); }
    ledger::DataControl &data1() const { return window->data1(); }

    QString cell(int row, ledger::Column c) const
    {
        return model()->index(row, ledger::index(c)).data().toString();
    }
    QModelIndex at(int row, ledger::Column c) const { return model()->index(row, ledger::index(c)); }

    // What a user does with the mouse: a click on a cell.
    void click(int row, ledger::Column c) const
    {
        QTableView *g = grid();
        const QModelIndex i = at(row, c);
        g->scrollTo(i);
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(i).center());
    }
    // F2 on the current cell, then typing over its text. Returns the editor.
    QLineEdit *type(const QString &text) const
    {
        QTest::keyClick(grid(), Qt::Key_F2);
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        if (!editor || editor->objectName() != QLatin1String("DBGrid1Editor"))
            qFatal("no cell editor");
        editor->selectAll();
        typeInto(editor, text);
        return editor;
    }
    // Key by key, accented letters too.
    static void typeInto(QWidget *w, const QString &text)
    {
        for (const QChar ch : text) {
            if (ch.unicode() < 0x80)
                QTest::keyClick(w, char(ch.unicode()));
            else
                QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
    }
    // A key to whatever holds the focus (the grid or its editor), and the
    // work it queues (Return commits the editor on the next pass).
    static void key(Qt::Key k, Qt::KeyboardModifiers m = {})
    {
        QTest::keyClick(QApplication::focusWidget(), k, m);
        QCoreApplication::processEvents();
    }
    int currentRow() const { return grid()->currentIndex().row(); }

    void setReadOnly(bool readOnly) const { file.setReadOnly(readOnly); }

    // Runs `inside` on the modal window a command opens, at once when it is
    // up. The name it returns is that window's (empty: none came).
    static std::shared_ptr<QString> onNextModal(const std::function<void(QWidget &)> &inside)
    {
        auto seen = std::make_shared<QString>();
        QTimer::singleShot(0, [seen, inside] {
            if (QWidget *w = QApplication::activeModalWidget()) {
                *seen = w->objectName();
                inside(*w);
            }
        });
        return seen;
    }
    // Closes whatever modal window a command opened, once it is up.
    static std::shared_ptr<QString> closeNextModal()
    {
        return onNextModal([](QWidget &w) { w.close(); });
    }
};
