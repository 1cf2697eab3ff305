#pragma once

// The account deletion dialog: a warning, the account password and a confirmation box. The deletion is
// sent only with the box ticked; the password goes exactly as typed and leaves the field after every
// attempt. A tap outside never closes the dialog, and nothing does while the request runs.
//
// Object names: "deleteAccountDialog", "deleteAccountHelp", "deleteAccountPassword" (line edit
// "deleteAccountPassword.input"), "deleteAccountConfirm", "deleteAccountError", "deleteAccountCancel",
// "deleteAccountSubmit".

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "message_pipeline/client/ports.h"
#include "tavik_messenger/safety/deletion_step.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace tavik {
namespace ui {
class PasswordField;
}

namespace safety_ui {

class DeleteAccountDialog : public QWidget {
    Q_OBJECT
public:
    explicit DeleteAccountDialog(std::shared_ptr<MessageTransport> transport, QWidget* parent = nullptr);

    bool busy() const { return busy_; }
    // Told when the request goes out and how it ended, before the dialog closes.
    void setListener(DeletionListener listener) { listener_ = std::move(listener); }

private:
    static QCoro::Task<void> submit(QPointer<DeleteAccountDialog> dialog);
    void refresh();

    std::shared_ptr<MessageTransport> transport_;
    DeletionListener listener_;
    bool busy_ = false;
    std::optional<std::string> errorKey_;
    QLabel* help_;
    ui::PasswordField* password_;
    QCheckBox* confirm_;
    QLabel* error_;
    QPushButton* cancel_;
    QPushButton* submit_;
};

// Shows the dialog over the window of `context`; true once the server accepted the deletion ("pending").
// `listener` as in DeleteAccountDialog::setListener.
QCoro::Task<bool> confirmAccountDeletion(QWidget* context, std::shared_ptr<MessageTransport> transport,
                                         DeletionListener listener = {});

}  // namespace safety_ui
}  // namespace tavik
