#pragma once

#include "ledger/pg/connection.h"
#include "ledger/pg/secret.h"

#include <QDialog>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

// "Senha do servidor": asks for the password that the ledger's server
// wants and none of libpq's own places gave. The password is given in
// memory only, and the box is emptied as soon as it is taken.
class SENHA : public QDialog {
    Q_OBJECT
public:
    SENHA(const ledger::pg::Target &target, QWidget *owner);
    ~SENHA() override;

    // Shown modally over owner: the password typed, or no value when the
    // user cancels.
    static std::optional<ledger::pg::Secret> ask(const ledger::pg::Target &target, QWidget *owner);

    // What OK took from the box, once: a second call gives no value.
    std::optional<ledger::pg::Secret> takePassword();

private:
    void Command1_Click();

    QLabel *m_label1;
    QLineEdit *m_text1;
    QPushButton *m_command1;
    QPushButton *m_command2;
    std::optional<ledger::pg::Secret> m_password;
};
