/*
 * A form screen with two states, before and after the server has accepted the request, told apart
 * by sent_. refresh derives the texts, the field's visibility and the button's label from
 * purpose_, sent_, errorKey_ and the busy flag. submit changes that state and calls refresh after
 * each change, so the widgets follow. Once sent_ is true, the primary button closes the screen
 * instead of sending.
 */
#include "tavik_messenger/signin/account_link_request_screen.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <utility>

#include "tavik_messenger/keys/key_flow.h"
#include "tavik_messenger/keys/key_form.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/signin/account_link_request.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/modal_surface.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/text_field.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {

AccountLinkRequestScreen::AccountLinkRequestScreen(std::shared_ptr<MessageTransport> transport,
                                                   const std::string& contact, std::string purpose,
                                                   QWidget* parent)
    : KeyFlowFrame(parent),
      transport_(std::move(transport)),
      purpose_(std::move(purpose)),
      form_(new KeyForm(this)) {
    setObjectName(QStringLiteral("accountLinkRequest"));
    QVBoxLayout* column = scrollingColumn();
    QWidget* holder = column->parentWidget();
    text_ = ui::plainLabel(QString(), ui::TextStyle::BodyMedium, holder);
    text_->setObjectName(QStringLiteral("accountLinkText"));
    contact_ = new ui::TextField(QString(), holder);
    contact_->setObjectName(QStringLiteral("accountContact"));
    contact_->setSensitive(true);
    // A plain user name such as "user1" is no contact and leaves the field empty; "user1@example"
    // is taken over.
    contact_->setText(QString::fromStdString(account_link_request::prefill(contact)));
    error_ = ui::plainLabel(QString(), ui::TextStyle::BodyMedium, holder, "error");
    error_->setObjectName(QStringLiteral("accountLinkError"));
    column->addWidget(text_);
    column->addWidget(contact_);
    column->addWidget(error_);
    column->addStretch(1);

    // The validator returns text already translated, so an error on display keeps its old language
    // until the field is validated again, as refresh does.
    form_->add(contact_, [](const QString& text) -> std::optional<QString> {
        const auto key = account_link_request::validate(text.toStdString());
        if (key) return l10n::tr(*key);
        return std::nullopt;
    });
    connect(this, &KeyFlowFrame::backClicked, this, [this] { ui::closeSurface(this); });
    connect(this, &KeyFlowFrame::primaryClicked, this, [this] {
        // sent_ is read at the click, so one connection serves both meanings of the button.
        if (sent_) {
            ui::closeSurface(this);
            return;
        }
        // The task is not awaited. The QPointer lets the coroutine notice that the screen was
        // closed in the meantime.
        submit(QPointer<AccountLinkRequestScreen>(this));
    });
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { refresh(); });
    refresh();
}

void AccountLinkRequestScreen::refresh() {
    // Any purpose other than "reset" gets the resend title.
    setTitle(l10n::tr(purpose_ == "reset" ? "account_forgot" : "account_resend"));
    text_->setText(l10n::tr(sent_ ? "account_link_accepted" : "account_recovery_help"));
    contact_->setVisible(!sent_);
    // Locked while a request runs, so that the text on screen stays the one that was sent.
    contact_->setEnabled(!busy());
    contact_->setLabel(l10n::tr("account_contact"));
    // The field's own error follows the language too.
    if (!contact_->error().isEmpty()) form_->validateField(contact_);
    // The error is kept as a key and not as text, which lets it be translated anew at each
    // refresh.
    ui::setErrorKey(error_, errorKey_);
    setPrimaryLabel(l10n::tr(sent_ ? "s073" : "account_request_link"));
}

QCoro::Task<void> AccountLinkRequestScreen::submit(QPointer<AccountLinkRequestScreen> screen) {
    // A second click while a request runs, or after one was accepted, sends nothing.
    if (!screen || screen->busy() || screen->sent_) co_return;
    // Comes before the busy state is set: an invalid contact returns here, and the screen stays
    // usable.
    if (!key_flow::validateKeyForm(*screen->form_)) co_return;
    screen->setBusy(true);
    screen->errorKey_.reset();
    // Follows setBusy because refresh reads the busy flag to disable the field; it also removes
    // the earlier error line.
    screen->refresh();

    // The contact is copied into the request here, before the wait, and not read from the field
    // afterwards.
    auto request = account_link_request::submit(screen->transport_, screen->contact_->text().toStdString(),
                                                screen->purpose_);
    const std::optional<std::string> failure = co_await std::move(request);
    // The screen may be gone after the wait, so this test comes before its members are used again.
    if (!screen) co_return;
    if (failure) {
        screen->errorKey_ = failure;
    } else {
        screen->sent_ = true;
    }
    // Cleared before the refresh; the other way round the field would stay disabled after a
    // failure, and the user could not correct the contact.
    screen->setBusy(false);
    screen->refresh();
}

namespace account_link_request {

QCoro::Task<void> showAccountLinkRequest(QWidget* context, std::shared_ptr<MessageTransport> transport,
                                         std::string contact, std::string purpose) {
    // The constructor uses the contact only to prefill the field and keeps no reference to it,
    // while transport and purpose are moved into the screen.
    auto* screen = new AccountLinkRequestScreen(std::move(transport), contact, std::move(purpose));
    auto showing = key_flow::showKeyFlow(context, screen);
    co_await std::move(showing);
}

}  // namespace account_link_request
}  // namespace tavik
