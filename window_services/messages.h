#pragma once

#include <QString>

class QWidget;

namespace ledger {

enum class Icon { None, Critical, Question, Exclamation, Information };
enum class Buttons { Ok, YesNo };   // with Yes and No, Yes is the default
enum class Answer { Ok, Yes, No };

// The title of a message box whose call gives none.
QString applicationTitle();

// Every message the program shows goes through this, so that tests can see
// each box and answer it.
class MessageService {
public:
    virtual ~MessageService() = default;
    virtual Answer show(QWidget *parent, const QString &text, Icon icon, Buttons buttons,
                        const QString &title) = 0;

    // A title left empty shows the application title.
    Answer ask(QWidget *parent, const QString &text, Icon icon = Icon::None,
               Buttons buttons = Buttons::Ok, const QString &title = {});
};

// The real modal QMessageBox, with Portuguese buttons.
class DialogMessageService final : public MessageService {
public:
    Answer show(QWidget *parent, const QString &text, Icon icon, Buttons buttons,
                const QString &title) override;
};

} // namespace ledger
