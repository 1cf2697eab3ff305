/*
 * Collects the current password and a new one typed twice, checks them locally, posts them to the
 * server and either closes the page or leaves it open with an error. The constructor ties the
 * primary button to save(), which validates the form, marks the page busy and sends the request.
 * Texts, the shown error and the enabled state of the fields are all applied by refresh(), so a
 * change of errorKey_ or of the busy state shows there only once refresh() runs. The page may be
 * destroyed while the answer is awaited, so save() holds it through a QPointer.
 */
#include "tavik_messenger/keys/password_settings.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <utility>

#include "message_pipeline/core/errors.h"
#include "tavik_messenger/keys/key_flow.h"
#include "tavik_messenger/keys/key_form.h"
#include "tavik_messenger/keys/key_password_field.h"
#include "tavik_messenger/keys/registration_checks.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/host_window.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/modal_surface.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/snack_bar.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {
PasswordSettings::PasswordSettings(std::shared_ptr<MessageTransport> transport, QWidget* parent)
    : KeyFlowFrame(parent), transport_(std::move(transport)), form_(new KeyForm(this)) {
    setObjectName(QStringLiteral("passwordSettings"));
    QVBoxLayout* column = scrollingColumn();
    QWidget* holder = column->parentWidget();
    help_ = ui::plainLabel(QString(), ui::TextStyle::BodyMedium, holder, "muted");
    help_->setObjectName(QStringLiteral("passwordHelp"));
    error_ = ui::plainLabel(QString(), ui::TextStyle::BodyMedium, holder, "error");
    error_->setObjectName(QStringLiteral("passwordError"));
    current_ = new KeyPasswordField(QString(), holder);
    current_->setObjectName(QStringLiteral("passwordCurrent"));
    next_ = new KeyPasswordField(QString(), holder);
    next_->setObjectName(QStringLiteral("passwordNew"));
    confirm_ = new KeyPasswordField(QString(), holder);
    confirm_->setObjectName(QStringLiteral("passwordConfirm"));
    column->addWidget(help_);
    column->addWidget(error_);
    column->addWidget(current_);
    column->addWidget(next_);
    column->addWidget(confirm_);
    // The stretch takes the spare height, so the fields stay together at the top of a tall page.
    column->addStretch(1);

    // Only emptiness is checked here: whether the current password is right is known to the server
    // alone, and the new length rule is not applied to it.
    form_->add(current_, [](const QString& text) -> std::optional<QString> {
        if (text.isEmpty()) return l10n::tr("password_current");
        return std::nullopt;
    });
    form_->add(next_, [](const QString& text) -> std::optional<QString> {
        if (!registration_checks::acceptablePassword(text.toStdString())) return l10n::tr("s021");
        return std::nullopt;
    });
    // Reads next_ when the check runs, so the comparison uses the new password as it stands then,
    // even if it was edited after the confirmation.
    form_->add(confirm_, [this](const QString& text) -> std::optional<QString> {
        if (text != next_->text()) return l10n::tr("password_mismatch");
        return std::nullopt;
    });

    connect(this, &KeyFlowFrame::backClicked, this, [this] { ui::closeSurface(this); });
    connect(this, &KeyFlowFrame::primaryClicked, this, [this] { save(QPointer<PasswordSettings>(this)); });
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { refresh(); });
    // The labels and fields were built with empty texts; this first call fills them in.
    refresh();
}

void PasswordSettings::refresh() {
    setTitle(l10n::tr("password_change"));
    setPrimaryLabel(l10n::tr("password_change"));
    help_->setText(l10n::tr("password_change_help"));
    // The error is kept as a key and not as text, so a language change while it is shown can put
    // it in the new language.
    ui::setErrorKey(error_, errorKey_);
    current_->setLabel(l10n::tr("password_current"));
    next_->setLabel(l10n::tr("password_new"));
    confirm_->setLabel(l10n::tr("password_confirm"));
    for (KeyPasswordField* field : {current_, next_, confirm_}) field->setEnabled(!busy());
}

// Rethrows the stored exception to sort it by type. Only an ApiException with a known code gets a
// specific text; a StateError from a malformed answer, like any other exception, ends as
// "password_failed".
std::string PasswordSettings::failureKey(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        if (e.error() == "invalid_current_password") return "password_wrong";
        if (e.error() == "invalid_password") return "s021";
        if (e.error() == "too_many_attempts") return "password_limited";
        if (e.error() == "local_account_session_required") return "password_local_only";
        return "password_failed";
    } catch (...) {
        return "password_failed";
    }
}

QCoro::Task<void> PasswordSettings::save(QPointer<PasswordSettings> page) {
    // Nothing suspends between this test and setBusy(true), so a second click during a request
    // finds the page busy and sends nothing.
    if (!page || page->busy()) co_return;
    if (!key_flow::validateKeyForm(*page->form_)) co_return;
    page->setBusy(true);
    page->errorKey_.reset();
    page->refresh();

    // This copy keeps the transport alive in the coroutine even if the page that owned the other
    // one goes away during the request.
    std::shared_ptr<MessageTransport> transport = page->transport_;
    boost::json::object body;
    body["current_password"] = page->current_->text().toStdString();
    body["new_password"] = page->next_->text().toStdString();
    std::exception_ptr failure;
    try {
        auto post = transport->request("POST", "/api/v1/auth/password", std::move(body));
        const boost::json::object answer = co_await std::move(post);
        const auto* changed = answer.if_contains("password_changed");
        // An answer without an error is not enough: the field must be the boolean true. A missing
        // field, false or the number 1 counts as a failed change.
        if (changed == nullptr || !changed->is_bool() || !changed->get_bool())
            throw StateError("Invalid response");
    } catch (...) {
        // Kept for later so that the test for a destroyed page below covers success and failure
        // alike before any member is touched.
        failure = std::current_exception();
    }
    if (!page) co_return;
    if (failure) {
        page->errorKey_ = failureKey(failure);
        page->setBusy(false);
        page->refresh();
        co_return;
    }
    for (KeyPasswordField* field : {page->current_, page->next_, page->confirm_}) field->setText(QString());
    page->form_->reset();
    // Posted on the host window because this page is about to close; without such a window the
    // change still succeeds, just without a message.
    if (QWidget* window = ui::hostWindow(page))
        ui::SnackBar::of(window)->post({l10n::tr("password_changed")});
    page->setBusy(false);
    ui::closeSurface(page);
}

namespace password_settings {

QCoro::Task<void> showPasswordSettings(QWidget* context, std::shared_ptr<MessageTransport> transport) {
    auto* page = new PasswordSettings(std::move(transport));
    auto showing = key_flow::showKeyFlow(context, page);
    co_await std::move(showing);
}

}  // namespace password_settings
}  // namespace tavik
