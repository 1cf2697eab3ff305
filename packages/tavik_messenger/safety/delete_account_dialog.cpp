/*
 * Asks for the password and a tick, posts the deletion and reports its progress to a listener.
 * submit() carries the whole attempt: it locks the dialog, announces the request, judges the
 * answer, announces the outcome, and only then unlocks and either closes or shows the error.
 * refresh() derives the controls from busy_, errorKey_ and the tick, so it has to run after a
 * change that should be seen. confirmAccountDeletion() wraps this for a screen and turns the
 * dialog's result into a bool.
 */
#include "tavik_messenger/safety/delete_account_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <boost/json.hpp>

#include <exception>
#include <utility>

#include "message_pipeline/core/errors.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/adaptive.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/password_field.h"
#include "tavik_messenger/ui/plain_label.h"

namespace tavik::safety_ui {
namespace {

namespace bj = boost::json;

constexpr const char* kPath = "/api/v1/auth/delete";

}  // namespace

DeleteAccountDialog::DeleteAccountDialog(std::shared_ptr<MessageTransport> transport, QWidget* parent)
    : QWidget(parent),
      transport_(std::move(transport)),
      help_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, this)),
      password_(new ui::PasswordField(QString(), this)),
      confirm_(new QCheckBox(this)),
      error_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, this, "error")),
      cancel_(ui::makeButton(ui::ButtonVariant::Text, QString(), this)),
      submit_(ui::makeButton(ui::ButtonVariant::Destructive, QString(), this)) {
    setObjectName(QStringLiteral("deleteAccountDialog"));
    setMinimumWidth(ui::spacing::kFormMaxWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ui::spacing::kM);
    help_->setObjectName(QStringLiteral("deleteAccountHelp"));
    password_->setObjectName(QStringLiteral("deleteAccountPassword"));
    confirm_->setObjectName(QStringLiteral("deleteAccountConfirm"));
    error_->setObjectName(QStringLiteral("deleteAccountError"));
    QSizePolicy errorPolicy = error_->sizePolicy();
    // A layout normally gives the space of a hidden widget away; refresh() relies on this policy
    // when it hides the error.
    errorPolicy.setRetainSizeWhenHidden(true);
    error_->setSizePolicy(errorPolicy);
    cancel_->setObjectName(QStringLiteral("deleteAccountCancel"));
    submit_->setObjectName(QStringLiteral("deleteAccountSubmit"));

    // The warning and the fields scroll together when the window is short.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ui::spacing::kM);
    // The fields were created as children of the dialog and move to the body, so that they scroll
    // and are clipped with it.
    help_->setParent(body);
    password_->setParent(body);
    confirm_->setParent(body);
    error_->setParent(body);
    column->addWidget(help_);
    column->addWidget(password_);
    column->addWidget(confirm_);
    column->addWidget(error_);
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);
    layout->addLayout(ui::dialogActions(cancel_, submit_));
    // Keeps Enter in the password field from pressing either button through QDialog's auto-default
    // handling.
    cancel_->setAutoDefault(false);
    submit_->setAutoDefault(false);

    connect(confirm_, &QCheckBox::toggled, this, [this] { refresh(); });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (!busy_) ui::closeSurface(this, false);
    });
    connect(submit_, &QPushButton::clicked, this, [this] { submit(QPointer<DeleteAccountDialog>(this)); });
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { refresh(); });
    refresh();
}

// Only the tick and the busy state gate the submit button; the password is not examined here, and
// an empty one is left for the server to judge.
void DeleteAccountDialog::refresh() {
    help_->setText(l10n::tr("safety_delete_help"));
    password_->setLabel(l10n::tr("s039"));
    password_->lineEdit()->setAccessibleName(l10n::tr("s039"));
    confirm_->setText(l10n::tr("safety_delete_confirm"));
    // The one failure text keeps its room while hidden, so the dialog need not grow (and scroll) when it
    // appears.
    error_->setText(l10n::tr("safety_delete_failed"));
    error_->setVisible(errorKey_.has_value());
    cancel_->setText(l10n::tr("safety_cancel"));
    submit_->setText(l10n::tr("safety_delete"));
    password_->setEnabled(!busy_);
    confirm_->setEnabled(!busy_);
    cancel_->setEnabled(!busy_);
    submit_->setEnabled(!busy_ && confirm_->isChecked());
}

// The QPointer lives in the coroutine's frame, so the dialog may be destroyed during the wait.
// Whatever is needed after that point is copied into locals first.
QCoro::Task<void> DeleteAccountDialog::submit(QPointer<DeleteAccountDialog> dialog) {
    if (!dialog || dialog->busy_ || !dialog->confirm_->isChecked()) co_return;
    dialog->busy_ = true;
    dialog->errorKey_.reset();
    ui::setSurfaceBusy(dialog, true);
    dialog->refresh();
    // This copy keeps the transport alive for the request even if the dialog, with its own
    // reference, is gone.
    const std::shared_ptr<MessageTransport> transport = dialog->transport_;
    // Sent as typed: a password may begin or end with spaces.
    bj::object body{{"password", dialog->password_->text().toStdString()}, {"confirm", true}};
    // Told even when the dialog is gone by the answer: the session's end depends on it.
    const DeletionListener listener = dialog->listener_;
    // Comes before the request is made, so the listener already knows of the deletion if the
    // session expires before the answer arrives.
    if (listener) listener(DeletionStep::Sent);
    bool accepted = false;
    try {
        auto sending = transport->request("POST", kPath, bj::value(std::move(body)));
        const bj::object answer = co_await std::move(sending);
        // Empties the field before the listener hears the outcome. The same call further down
        // covers a request that threw and never got here.
        if (dialog) dialog->password_->setText(QString());
        const bj::value* status = answer.if_contains("status");
        // An answer alone is not enough: {"status":"pending"} is accepted, while {}, {"status":1}
        // or any other text is not. The type has to be tested before get_string(), which requires
        // a string.
        if (status == nullptr || !status->is_string() || status->get_string() != "pending")
            throw StateError("deletion not accepted");
        accepted = true;
    } catch (const std::exception&) {
        accepted = false;
    }
    if (listener) listener(accepted ? DeletionStep::Accepted : DeletionStep::Refused);
    // Placed after the listener call, so it also covers a dialog that was destroyed inside the
    // listener.
    if (!dialog) co_return;
    dialog->password_->setText(QString());
    dialog->busy_ = false;
    ui::setSurfaceBusy(dialog, false);
    if (accepted) {
        ui::closeSurface(dialog, true);
        co_return;
    }
    // Only the presence of a key matters to refresh(), which shows one fixed text. The tick stays,
    // but the password has to be typed again.
    dialog->errorKey_ = "safety_delete_failed";
    dialog->refresh();
}

QCoro::Task<bool> confirmAccountDeletion(QWidget* context, std::shared_ptr<MessageTransport> transport,
                                         DeletionListener listener) {
    auto* dialog = new DeleteAccountDialog(std::move(transport));
    // Set before the dialog is shown, so no attempt can start without the listener.
    dialog->setListener(std::move(listener));
    auto showing = ui::showModalDialog(
        context, dialog, {.title = l10n::tr("safety_delete"), .dismiss = ui::Dismiss::NotWhileBusy});
    const ui::PageResult result = co_await std::move(showing);
    // Cancel closes with false, and a result without a bool reads as false too; true comes from
    // submit() after an accepted deletion.
    co_return ui::resultAs<bool>(result).value_or(false);
}

}  // namespace tavik::safety_ui
