/*
 * Checks widget captions against literal Portuguese text in data-driven tests. Qt Test calls
 * initTestCase() before the first test, so the translations are installed before a widget is
 * built. Each _data() function then fills a table, and its test runs once per row with a fresh
 * widget.
 */
#include "app/startup.h"
#include "ledger/services/masked_date_box.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QWindow>
#include <QtTest/QTest>

#include <memory>

// What Qt itself shows (a text box's menu, the standard buttons) reads in
// Portuguese with the translations the program loads: without Debian's
// qt6-translations-l10n these are in English.
class TestTranslations : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void textBoxMenu_data();
    void textBoxMenu();
    void dialogButtons_data();
    void dialogButtons();
};

namespace {

// The captions of a menu's entries, without their shortcuts.
QStringList captions(const QMenu *menu)
{
    QStringList out;
    for (const QAction *a : menu->actions()) {
        // QLineEdit puts a shortcut after a tab, so "&Copiar\tCtrl+C" becomes "&Copiar". The
        // mnemonic's "&" stays and is compared too.
        if (!a->isSeparator())
            out.append(a->text().section(QLatin1Char('\t'), 0, 0));
    }
    return out;
}

} // namespace

void TestTranslations::initTestCase()
{
    app::installTranslations();
}

void TestTranslations::textBoxMenu_data()
{
    QTest::addColumn<bool>("dateBox");
    QTest::newRow("text box") << false;
    QTest::newRow("date box") << true;
}

void TestTranslations::textBoxMenu()
{
    QFETCH(bool, dateBox);
    const std::unique_ptr<QLineEdit> box(dateBox ? new ledger::MaskedDateBox : new QLineEdit);
    box->setText(QStringLiteral("05/03/2026"));
    box->show();
    // windowHandle() is null until the native window has been created, so the click below must
    // come after show().
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));

    // A right click through the window, as the window system gives it.
    QTest::mouseClick(box->windowHandle(), Qt::RightButton, {}, box->rect().center());
    // Null when no popup is open or when it isn't a menu; the check then ends this row before
    // captions() would use the pointer.
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    // The captions are copied out first, because the line edit's menu deletes itself when closed.
    // Closing comes before the comparison, since a failed QCOMPARE returns at once and would leave
    // the popup open.
    const QStringList shown = captions(menu);
    menu->close();
    QCOMPARE(shown, QStringList({"&Desfazer", "&Refazer", "Recor&tar", "&Copiar", "C&olar", "Excluir",
                                 "Selecionar tudo"}));
}

void TestTranslations::dialogButtons_data()
{
    QTest::addColumn<QDialogButtonBox::StandardButton>("button");
    QTest::addColumn<QString>("caption");
    QTest::newRow("OK") << QDialogButtonBox::Ok << "OK";
    QTest::newRow("Cancel") << QDialogButtonBox::Cancel << "Cancelar";
    QTest::newRow("Yes") << QDialogButtonBox::Yes << "&Sim";
    QTest::newRow("No") << QDialogButtonBox::No << "&Não";
    QTest::newRow("Close") << QDialogButtonBox::Close << "Fechar";
    QTest::newRow("Save") << QDialogButtonBox::Save << "Salvar";
    QTest::newRow("Discard") << QDialogButtonBox::Discard << "Descartar";
    QTest::newRow("Open") << QDialogButtonBox::Open << "Abrir";
    QTest::newRow("Apply") << QDialogButtonBox::Apply << "Aplicar";
    QTest::newRow("Retry") << QDialogButtonBox::Retry << "Repetir";
    QTest::newRow("Ignore") << QDialogButtonBox::Ignore << "Ignorar";
    QTest::newRow("Help") << QDialogButtonBox::Help << "Ajuda";
}

void TestTranslations::dialogButtons()
{
    QFETCH(QDialogButtonBox::StandardButton, button);
    QFETCH(QString, caption);
    QDialogButtonBox box(button);
    QCOMPARE(box.button(button)->text(), caption);
}

QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
