#pragma once

// Shows a bot's credentials once: an explanation, the JSON text (selectable), a copy button that leaves the
// dialog open and a close button. Not closed by a click outside. The text lives only in this dialog and,
// when the user asks, on the clipboard.
//
// Object names: "botCredentials", "botCredentialsHelp", "botCredentialsText", "botCredentialsError",
// "botCredentialsCopy", "botCredentialsClose".

#include <qcoro/qcorotask.h>
#include <QWidget>

#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tavik {

class BotCredentialsContent : public QWidget {
    Q_OBJECT
public:
    explicit BotCredentialsContent(std::string text, QWidget* parent = nullptr);
    ~BotCredentialsContent() override;

private:
    void retranslate();
    static QCoro::Task<void> copy(QPointer<BotCredentialsContent> content);

    std::string text_;
    QLabel* help_;
    QPlainTextEdit* json_;
    QLabel* error_;
    QPushButton* copy_;
    QPushButton* close_;
};

namespace bot_credentials {

// Completes when the dialog closes.
QCoro::Task<void> showDialog(QWidget* context, std::string text);

}  // namespace bot_credentials
}  // namespace tavik
