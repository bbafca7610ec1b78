#pragma once

#include <QObject>
#include <QProgressDialog>
#include <QString>

#include <memory>

class QWidget;

namespace ledger {
class MessageService;
class Store;
}

namespace app {

// While a Store opens: its one-time work on a large file in a progress
// window shown at once, so that the program is seen to have started.
class StartupProgress : public QObject {
    Q_OBJECT
public:
    explicit StartupProgress(ledger::Store &store);
    ~StartupProgress() override;

signals:
    void shown();

private:
    void report(qint64 done, qint64 total);

    ledger::Store &m_store;
    std::unique_ptr<QProgressDialog> m_dialog;
};

// Before the main window exists: finds DADOS.mdb in folder, offers to create
// it when missing, refuses (and leaves untouched) a file it cannot use.
// Returns true when store is open on the ledger.
bool openLedger(ledger::Store &store, ledger::MessageService &messages, const QString &folder);

// Once the main window (context) has shown its rows and waits for the
// user, the store checks a large file's pages in the background.
void checkPagesWhenIdle(ledger::Store &store, QObject *context);

// Qt's own dialogs in Portuguese.
void installTranslations();

} // namespace app
