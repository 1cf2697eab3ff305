#pragma once

// The new-chat dialog: recipient, optional title and the protection mode, chosen once for the chat's life.
// The dialog draws the chat's id itself, so a retry after a failure asks for the same chat; once recipient,
// title or mode change, a new id is drawn, because reusing it could reopen the chat of the old form.
//
// Object names: "newChatRecipient", "newChatTitle" (line edits "<name>.input"), "newChatTitleCounter",
// "newChatMode" (segments "newChatMode.cloud", ".dh", ".otp"), "newChatModeNote", "newChatNote",
// "newChatError", "newChatCancel", "newChatCreate".

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QWidget>

#include <exception>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace tavik {

class DirectoryController;

namespace ui {
class SegmentedSelector;
class TextField;
}  // namespace ui

class NewChatDialog : public QWidget {
    Q_OBJECT
public:
    NewChatDialog(std::shared_ptr<DirectoryController> directory, const std::string& initialRecipient,
                  QWidget* parent = nullptr);

    // The id the next attempt asks for.
    const std::string& chatId() const { return chatId_; }
    const std::string& mode() const { return mode_; }

private:
    struct Form {
        std::string recipient, title, mode;
        friend bool operator==(const Form&, const Form&) = default;
    };

    static QCoro::Task<void> create(QPointer<NewChatDialog> dialog);
    // The text key of the error line after a failed create.
    static const char* createErrorKey(const std::exception& failure);
    Form form() const;
    void refresh();

    std::shared_ptr<DirectoryController> directory_;
    std::string chatId_;
    // The form the current id was last asked for; none before the first attempt.
    std::optional<Form> attempted_;
    std::string mode_ = "cloud";
    bool busy_ = false;
    std::optional<std::string> errorKey_;
    ui::TextField* recipient_;
    ui::TextField* title_;
    QLabel* counter_;
    ui::SegmentedSelector* modes_;
    QLabel* modeNote_;
    QLabel* note_;
    QLabel* error_;
    QPushButton* cancel_;
    QPushButton* create_;
};

// Completes with the created chat's conversation key ("@" + id), or none when the user cancelled. Not closed
// from outside; Esc and the close button wait while a create request runs.
QCoro::Task<std::optional<std::string>> createChatDialog(QWidget* context,
                                                         std::shared_ptr<DirectoryController> directory,
                                                         std::string recipient);

}  // namespace tavik
