#pragma once

#include "ledger/record_source.h"
#include "window_services/services.h"
#include "main_window/recovery.h"

#include <QHash>
#include <QWidget>

#include <memory>
#include <utility>

namespace ledger {
class Store;
}
namespace Ui {
class INDEX;
}
class GridDelegate;
class LedgerModel;
class QModelIndex;
class QSessionManager;

// The main window: the ledger grid and its commands.
class INDEX : public QWidget {
    Q_OBJECT
public:
    INDEX(ledger::Store &store, const ledger::Services &services, QWidget *parent = nullptr);
    ~INDEX() override;

    ledger::DataControl &data1() { return m_data1; }

    // The session has ended (logout, shutdown, a signal): a typed grid row is
    // stored if the file takes it and kept beside the ledger if not; the text
    // of an open entry window is kept, never stored. Nothing is asked. Gives
    // the exit status: a failure when something typed could be neither
    // stored nor kept, which is then written to the standard error.
    int endSession();
    // The session manager asks for everything to be safe before the session
    // may end: what is typed is kept, not stored. What cannot be kept is
    // said when the manager allows a question, and the user may stay.
    void commitData(QSessionManager &manager);
    // What the last session kept is offered back once: a grid row typed and
    // pending, an entry window's text in that window again.
    void offerRecovery();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Command4_Click();
    void Command5_Click();
    void Command6_Click();
    void Combo1_Click();

    // What was about to happen when a pending row was refused.
    enum class Then { Stay, CommandNotRun, NotClosed };

    // Opens a window after the pending row is stored.
    template <class W> void openWindow();
    void windowClosed();
    void setUpGrid();
    // Stores a grid row with pending edits; false (after telling the user)
    // when the store refuses it, so that the command does not run. The row
    // stays typed and current.
    bool storePendingRow(Then then = Then::CommandNotRun);
    void backToPendingRow();
    void gridRowChanged();
    void followCurrentRow();
    void showBaixar();
    void report(const ledger::Status &status, const QString &title = {});
    void report(const QString &text, const QString &title = {});
    QString rowRefusal(const ledger::Status &status, Then then) const;
    // Messages about the grid wait for the event that raised them to end,
    // and are told before any command runs or window opens.
    void tellAboutGrid(const QString &text, const QString &title = {});
    void tellGridMessages();
    struct Lost {
        recovery::Row row;
        QString reason;
    };
    QList<recovery::Row> typedNow() const;
    QList<Lost> keep(const QList<recovery::Row> &typed);
    void forgetKept(recovery::Place place);
    QString lostWhat(const Lost &lost) const;
    QString lostSentence(const Lost &lost) const;
    int rowOf(qint64 id) const;
    void tellEntryGone(qint64 id, const QString &then);
    bool offerRow(recovery::Kept &kept);
    void offerWindow(recovery::Kept &kept);
    template <class W> void reopenWindow(const recovery::Row &kept);
    void showWait();
    void endWait();

    std::unique_ptr<Ui::INDEX> ui;
    ledger::Store &m_store;
    ledger::Services m_services;
    ledger::DataControl m_data1;
    std::unique_ptr<LedgerModel> m_model;
    GridDelegate *m_delegate = nullptr;
    // Set while the grid is moved to Data1's row, or Data1 to the grid's.
    bool m_following = false;
    QList<std::pair<QString, QString>> m_gridMessages;   // text, title
    bool m_waitShown = false;
    // What Combo1 showed before the last pick (its item, -1 for none, and
    // its text: picked, typed or the design text).
    std::pair<int, QString> m_filterShown;
    // The files this session kept what was typed in, until it is stored.
    QHash<recovery::Place, QString> m_kept;
    bool m_sessionEnded = false;
};
