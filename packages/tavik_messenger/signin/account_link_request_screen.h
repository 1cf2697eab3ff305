#pragma once

// The account-link request screen: asks the server to send a verification link (purpose "verify") or a
// password-reset link ("reset") to an e-mail address or phone number. Editing, sending (busy: nothing closes
// it), then sent (the primary button closes it) or editing again with the error line.
//
// Object names: "accountLinkText", "accountContact" (line edit "accountContact.input"), "accountLinkError",
// and the frame's.

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>

#include "message_pipeline/client/ports.h"
#include "tavik_messenger/keys/key_flow_frame.h"

class QLabel;

namespace tavik {

class KeyForm;
namespace ui {
class TextField;
}

class AccountLinkRequestScreen : public KeyFlowFrame {
    Q_OBJECT
public:
    AccountLinkRequestScreen(std::shared_ptr<MessageTransport> transport, const std::string& contact,
                             std::string purpose, QWidget* parent = nullptr);

    bool sent() const { return sent_; }

private:
    static QCoro::Task<void> submit(QPointer<AccountLinkRequestScreen> screen);
    void refresh();

    std::shared_ptr<MessageTransport> transport_;
    std::string purpose_;
    KeyForm* form_;
    QLabel* text_;
    ui::TextField* contact_;
    QLabel* error_;
    bool sent_ = false;
    std::optional<std::string> errorKey_;
};

namespace account_link_request {

// Shows the screen over the window of `context` (a dialog from 700 by 600 up, a full page below) and
// completes when it closes. The transport stays the caller's to close.
QCoro::Task<void> showAccountLinkRequest(QWidget* context, std::shared_ptr<MessageTransport> transport,
                                         std::string contact, std::string purpose);

}  // namespace account_link_request
}  // namespace tavik
