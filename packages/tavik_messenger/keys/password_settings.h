#pragma once

// The page that changes the account password at the server: current, new and confirmation, never trimmed.
// A change leaves the session and every local key as they are. The fields are emptied after a success; after
// a failure they keep what was typed so that the user can correct it.
//
// Object names: "passwordCurrent", "passwordNew", "passwordConfirm" (their line edits "<name>.input"),
// "passwordError", and the frame's.

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <string>

#include "message_pipeline/client/ports.h"
#include "tavik_messenger/keys/key_flow_frame.h"

class QLabel;

namespace tavik {

class KeyForm;
class KeyPasswordField;

class PasswordSettings : public KeyFlowFrame {
    Q_OBJECT
public:
    explicit PasswordSettings(std::shared_ptr<MessageTransport> transport, QWidget* parent = nullptr);

    // The interface key of a failed change.
    static std::string failureKey(std::exception_ptr error);

private:
    static QCoro::Task<void> save(QPointer<PasswordSettings> page);
    void refresh();

    std::shared_ptr<MessageTransport> transport_;
    KeyForm* form_;
    QLabel* help_;
    QLabel* error_;
    KeyPasswordField* current_;
    KeyPasswordField* next_;
    KeyPasswordField* confirm_;
    std::optional<std::string> errorKey_;
};

namespace password_settings {

// Shows the page (a dialog from 700 by 600 up, a full page below); completes when it closes.
QCoro::Task<void> showPasswordSettings(QWidget* context, std::shared_ptr<MessageTransport> transport);

}  // namespace password_settings
}  // namespace tavik
