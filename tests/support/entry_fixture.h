#pragma once

// What the main window hands an entry window, over a ledger file of the
// test's own: Data1 on a TempLedger, scripted message boxes, a pinned clock.

#include "ledger/record_source.h"
#include "window_services/services.h"
#include "ledger/store.h"
#include "support/scripted_messages.h"
#include "support/temp_ledger.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QtTest/QTest>

#include <memory>

struct EntryBench {
    TempLedger file;
    ledger::Store store;
    const ledger::DateRule dates{QLocale(QLocale::Portuguese, QLocale::Brazil)};
    ScriptedMessages messages;
    ledger::FixedClock clock{QDate(2026, 3, 12)};
    const ledger::Services services{messages, clock, dates};
    std::unique_ptr<ledger::DataControl> data1;

    // Once the test's rows are in: Data1 on `statement`, refreshed.
    [[nodiscard]] bool open(const QString &statement = QStringLiteral("a_pagar"))
    {
        if (!store.open(file.path()))
            return false;
        data1 = std::make_unique<ledger::DataControl>(store, dates);
        data1->setRecordSource(statement);
        return data1->Refresh().ok();
    }

    // The store refuses writes to a file without write bits, even for root.
    void setReadOnly(bool readOnly)
    {
        QFileDevice::Permissions p = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        if (!readOnly)
            p |= QFileDevice::WriteOwner;
        QVERIFY(QFile::setPermissions(file.path(), p));
    }
};

// The stored values of a row as the eight data columns, nulls as null.
inline QVariantList eight(const QVariantList &row) { return row.mid(1); }

// Column by column, naming the first that differs.
inline void compareEight(const QVariantList &got, const QVariantList &expected)
{
    QCOMPARE(got.size(), 8);
    auto show = [](const QVariant &v) {
        return v.isNull() ? QStringLiteral("null") : u'"' + v.toString().left(60) + u'"';
    };
    for (int i = 0; i < 8; ++i)
        QVERIFY2(got[i] == expected[i],
                 qPrintable(QStringLiteral("%1: stored %2, expected %3")
                                .arg(ledger::columnName(ledger::columnAt(i + 1)), show(got[i]), show(expected[i]))));
}

// The one box a window shows once the file took what it was asked to keep:
// an information box with OK only, and the window already closed.
inline void compareSuccessBox(const ScriptedMessages &messages, const QWidget &window, const QString &text,
                              const QString &title)
{
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.last().text, text);
    QCOMPARE(messages.last().icon, ledger::Icon::Information);
    QCOMPARE(messages.last().buttons, ledger::Buttons::Ok);
    QCOMPARE(messages.last().title, title);
    QVERIFY(!window.isVisible());
}

template <class W>
W *control(QWidget &window, const char *name)
{
    W *w = window.findChild<W *>(QLatin1String(name));
    if (!w)
        qFatal("no control %s", name);
    return w;
}

inline QLineEdit *box(QWidget &window, const char *name) { return control<QLineEdit>(window, name); }

// The window's control that holds the focus (a combo box rather than its
// inner line edit).
inline QString focused(QWidget &window)
{
    QWidget *w = QApplication::focusWidget();
    while (w && w->parentWidget() != &window)
        w = w->parentWidget();
    return w ? w->objectName() : QString();
}

// Types into a box as the user would; for a combo box, into its text part.
inline void type(QWidget &window, const char *name, const QString &keys)
{
    QWidget *target = window.findChild<QWidget *>(QLatin1String(name));
    if (auto *combo = qobject_cast<QComboBox *>(target))
        target = combo->lineEdit();
    QVERIFY(target);
    target->setFocus();
    // keyClicks() knows ASCII only; other letters go as key events with their text.
    for (const QChar ch : keys) {
        if (ch.unicode() < 0x80)
            QTest::keyClick(target, char(ch.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, target, Qt::Key(ch.toUpper().unicode()), QString(ch),
                                Qt::NoModifier);
    }
}

// Empties a box with the keyboard: select all, then delete.
inline void erase(QWidget &window, const char *name)
{
    QWidget *target = window.findChild<QWidget *>(QLatin1String(name));
    if (auto *combo = qobject_cast<QComboBox *>(target))
        target = combo->lineEdit();
    QVERIFY(target);
    target->setFocus();
    QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(target, Qt::Key_Delete);
}
