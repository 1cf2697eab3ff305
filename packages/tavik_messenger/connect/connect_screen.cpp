/*
 * Shows the sign-in form and the restoring view, and drives a SignInFlow with them. The flow holds
 * the form values, the busy state and the message; edits in the fields are written into its form,
 * and refresh() copies its state back into the widgets. Sign-in and restore go through run(),
 * which hands a resulting account to handOver() and the signedIn signal, or closes it when the
 * screen is gone. submit(), retry() and startRequestLink() do nothing while the flow is busy,
 * which keeps these operations from overlapping.
 */
#include "tavik_messenger/connect/connect_screen.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <utility>

#include "message_pipeline/core/errors.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/language_setting.h"
#include "tavik_messenger/presentation/presentation_scope.h"
#include "tavik_messenger/signin/signed_in_account.h"
#include "tavik_messenger/ui/busy_bar.h"
#include "tavik_messenger/ui/busy_button.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/password_field.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/segmented_selector.h"
#include "tavik_messenger/ui/text_field.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {
namespace {

namespace spacing = ui::spacing;

// These texts are the segment values given to the mode selector in buildForm(), and chooseMode()
// maps them back, so the three places have to agree. Without a default case a compiler can warn
// when a mode is added.
const char* modeValue(ConnectionMode mode) {
    switch (mode) {
        case ConnectionMode::Login:
            return "login";
        case ConnectionMode::Register:
            return "register";
        case ConnectionMode::Token:
            break;
    }
    return "token";
}

// Sets the text only when it differs, so that refreshing while the user types keeps the cursor.
void syncText(ui::TextField* field, const std::string& text) {
    const QString value = QString::fromStdString(text);
    if (field->text() != value) field->setText(value);
}

// A centred column of at most `maxWidth`, scrolling when the window is lower than its content.
QWidget* centredColumn(QWidget* content, int maxWidth, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Made without a parent because setWidget() gives it to the scroll area.
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(spacing::kL, spacing::kL, spacing::kL, spacing::kL);
    content->setMaximumWidth(maxWidth);
    row->addStretch(1);
    // With stretches of 1, 100 and 1 the content gets about 98 % of the free width until it
    // reaches its maximum; beyond that the outer two share the rest equally, which centres it.
    row->addWidget(content, 100);
    row->addStretch(1);
    scroll->setWidget(holder);
    return scroll;
}

}  // namespace

// flow_ is built from deps_ and not from the parameter, which has been moved from by then. Members
// are initialised in the order of their declaration, so deps_ has to be declared before flow_.
ConnectScreen::ConnectScreen(bool restore, std::optional<std::string> notice, ConnectScreenDeps deps,
                             QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), flow_(std::make_shared<SignInFlow>(deps_.services)) {
    setObjectName(QStringLiteral("connectScreen"));
    ui::setSurface(this, "page");
    // Goes into the flow's form, not into the field; the refresh() below carries it over.
    if (deps_.initialServer) flow_->form().server = *deps_.initialServer;

    views_ = new QStackedWidget(this);
    // Both views have to exist before the first refresh(), which writes to the widgets of both,
    // whichever is showing.
    restoringView_ = buildRestoringView();
    formView_ = buildForm();
    views_->addWidget(restoringView_);
    views_->addWidget(formView_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(views_);

    // The flow tells only while the screen is attached: detach() in the destructor ends it.
    flow_->setChanged([this] { refresh(); });
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, &ConnectScreen::refresh);
    refresh();

    // Started last: the operation may run at once and report changes, and by now the widgets and
    // the callback are in place.
    auto starting = flow_->start(restore, std::move(notice));
    run(QPointer<ConnectScreen>(this), std::move(starting));
}

// The flow is shared, so the end of the screen need not be the end of the flow, whose callback
// captures this.
ConnectScreen::~ConnectScreen() {
    flow_->detach();
}

// Returns the view without a parent; the stack takes it over when the constructor adds it.
QWidget* ConnectScreen::buildRestoringView() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::kL);
    restoringText_ = ui::plainLabel({}, ui::TextStyle::TitleMedium, content);
    restoringText_->setObjectName(QStringLiteral("restoringText"));
    restoringText_->setAlignment(Qt::AlignCenter);
    restoreProgress_ = ui::makeBusyBar(content);
    restoreProgress_->setObjectName(QStringLiteral("restoreProgress"));
    restoreMessage_ = ui::plainLabel({}, ui::TextStyle::BodyMedium, content, "error");
    // The label below the form has the same object name, so a search by name has to start from one
    // of the two views.
    restoreMessage_->setObjectName(QStringLiteral("message"));
    restoreMessage_->setAlignment(Qt::AlignCenter);
    // Any text on a page can be selected and copied, an error to quote in a question above all.
    restoreMessage_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    restoreRetry_ = ui::makeButton(ui::ButtonVariant::Filled, {}, content);
    restoreRetry_->setObjectName(QStringLiteral("restoreRetry"));
    restoreForm_ = ui::makeButton(ui::ButtonVariant::Text, {}, content);
    restoreForm_->setObjectName(QStringLiteral("restoreForm"));
    column->addStretch(1);
    column->addWidget(restoringText_);
    column->addWidget(restoreProgress_);
    column->addWidget(restoreMessage_);
    column->addWidget(restoreRetry_, 0, Qt::AlignHCenter);
    column->addWidget(restoreForm_, 0, Qt::AlignHCenter);
    column->addStretch(1);

    connect(restoreRetry_, &QPushButton::clicked, this, &ConnectScreen::retry);
    // Leaving changes the flow's state, and refresh() then picks the view from restoring().
    connect(restoreForm_, &QPushButton::clicked, this, [this] {
        flow_->leaveRestoring();
        refresh();
    });

    auto* view = centredColumn(content, spacing::kFormMaxWidth, nullptr);
    view->setObjectName(QStringLiteral("restoringView"));
    return view;
}

// Builds the fields of all modes at once; refresh() shows those that fit the current one. Labels
// stay empty here because refresh() sets them, at the start and after a change of language.
QWidget* ConnectScreen::buildForm() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    // Tight enough that the registration form, its longest view, fits a window of the default size.
    column->setSpacing(spacing::kS);

    auto* mark = ui::iconLabel("forum", 48, content);
    mark->setProperty("tone", QStringLiteral("primary"));
    column->addWidget(mark, 0, Qt::AlignHCenter);
    title_ = ui::plainLabel({}, ui::TextStyle::HeadlineSmall, content);
    title_->setObjectName(QStringLiteral("title"));
    title_->setAlignment(Qt::AlignCenter);
    column->addWidget(title_);
    language_ = new LanguageSetting(content);
    language_->setObjectName(QStringLiteral("language"));
    column->addWidget(language_);

    mode_ = new ui::SegmentedSelector(content);
    mode_->setObjectName(QStringLiteral("mode"));
    // The order here is the order on screen. The texts are empty until refresh() sets them by
    // value.
    mode_->setSegments({{"login", {}}, {"register", {}}, {"token", {}}});
    column->addWidget(mode_);

    server_ = new ui::TextField({}, content);
    server_->setObjectName(QStringLiteral("serverField"));
    // A hint for on-screen keyboards; it does not check what is typed.
    server_->lineEdit()->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    column->addWidget(server_);

    token_ = new ui::PasswordField({}, content);
    token_->setObjectName(QStringLiteral("tokenField"));
    column->addWidget(token_);

    loginKind_ = new ui::SegmentedSelector(content);
    loginKind_->setObjectName(QStringLiteral("loginKind"));
    // E-mail and phone are set again by refresh() from the account options the flow knows. The
    // values also end the label keys there, as in "account_email".
    loginKind_->setSegments({{"username", {}}, {"email", {}, false}, {"phone", {}, false}});
    column->addWidget(loginKind_);

    account_ = new ui::TextField({}, content);
    account_->setObjectName(QStringLiteral("accountField"));
    account_->setSensitive(true);
    column->addWidget(account_);

    password_ = new ui::PasswordField({}, content);
    password_->setObjectName(QStringLiteral("passwordField"));
    column->addWidget(password_);

    confirmation_ = new ui::PasswordField({}, content);
    confirmation_->setObjectName(QStringLiteral("confirmationField"));
    column->addWidget(confirmation_);
    smallPrint_ = ui::plainLabel({}, ui::TextStyle::BodySmall, content, "muted");
    smallPrint_->setObjectName(QStringLiteral("smallPrint"));
    // In line with the help texts of the fields above it.
    smallPrint_->setContentsMargins(spacing::kL, 0, spacing::kL, 0);
    column->addWidget(smallPrint_);

    forgot_ = ui::makeButton(ui::ButtonVariant::Text, {}, content);
    forgot_->setObjectName(QStringLiteral("forgotButton"));
    column->addWidget(forgot_, 0, Qt::AlignLeft);
    resend_ = ui::makeButton(ui::ButtonVariant::Text, {}, content);
    resend_->setObjectName(QStringLiteral("resendButton"));
    column->addWidget(resend_, 0, Qt::AlignLeft);

    remember_ = new QCheckBox(content);
    remember_->setObjectName(QStringLiteral("remember"));
    column->addWidget(remember_);
    rememberNote_ = ui::plainLabel({}, ui::TextStyle::BodySmall, content, "muted");
    rememberNote_->setObjectName(QStringLiteral("rememberNote"));
    column->addWidget(rememberNote_);

    connect_ = new ui::BusyButton({}, content);
    connect_->setObjectName(QStringLiteral("connectButton"));
    column->addWidget(connect_);

    message_ = ui::plainLabel({}, ui::TextStyle::BodyMedium, content, "error");
    message_->setObjectName(QStringLiteral("message"));
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(message_);
    column->addStretch(1);

    connect(mode_, &ui::SegmentedSelector::chosen, this, &ConnectScreen::chooseMode);
    connect(loginKind_, &ui::SegmentedSelector::chosen, this, &ConnectScreen::chooseLoginKind);
    // Each edit has to reach the form at once: syncText() writes the form's value back at the next
    // refresh(), so an edit kept just in the field would be lost. The same goes for the four
    // fields below.
    connect(server_, &ui::TextField::textEdited, this,
            [this](const QString& text) { flow_->form().server = text.toStdString(); });
    connect(token_, &ui::TextField::textEdited, this,
            [this](const QString& text) { flow_->form().token = text.toStdString(); });
    connect(account_, &ui::TextField::textEdited, this,
            [this](const QString& text) { flow_->form().account = text.toStdString(); });
    connect(password_, &ui::TextField::textEdited, this,
            [this](const QString& text) { flow_->form().password = text.toStdString(); });
    connect(confirmation_, &ui::TextField::textEdited, this,
            [this](const QString& text) { flow_->form().confirmation = text.toStdString(); });
    // toggled also fires when refresh() sets the box, but then it stores the value that was just
    // read from the form, so nothing changes.
    connect(remember_, &QCheckBox::toggled, this, [this](bool checked) { flow_->form().remember = checked; });

    // Enter: the token and the confirmation sign in; the password only when signing in (a registration
    // still wants its confirmation); the server and account fields move on.
    connect(server_, &ui::TextField::submitted, this, [this] {
        (flow_->form().mode == ConnectionMode::Token ? static_cast<QWidget*>(token_) : account_)->setFocus();
    });
    connect(token_, &ui::TextField::submitted, this, &ConnectScreen::submit);
    connect(account_, &ui::TextField::submitted, this, [this] {
        // isVisibleTo() tests whether the field is hidden within the form, whatever the state of
        // the window. A registration by e-mail or phone has no password field, so the focus goes
        // on to the checkbox.
        if (password_->isVisibleTo(formView_)) {
            password_->setFocus();
        } else {
            remember_->setFocus();
        }
    });
    connect(password_, &ui::TextField::submitted, this, [this] {
        if (flow_->form().mode == ConnectionMode::Login) submit();
    });
    connect(confirmation_, &ui::TextField::submitted, this, &ConnectScreen::submit);
    connect(connect_, &QPushButton::clicked, this, &ConnectScreen::submit);
    // The text is the purpose that requestLink() passes on to the flow and to the request screen.
    connect(forgot_, &QPushButton::clicked, this, [this] { startRequestLink("reset"); });
    connect(resend_, &QPushButton::clicked, this, [this] { startRequestLink("verify"); });

    auto* view = centredColumn(content, spacing::kFormMaxWidth, nullptr);
    view->setObjectName(QStringLiteral("formView"));
    return view;
}

void ConnectScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The presentation is found once the screen has its place in the window.
    refresh();
}

// Writes the flow's state into both views, so it may be called after any change and as often as
// needed. Login shows account, password and the forgot button; Token shows the token field;
// Register by username shows account, password and confirmation, and by e-mail or phone just the
// account.
void ConnectScreen::refresh() {
    const SignInFlow::Form& form = flow_->form();
    const bool busy = flow_->busy();
    const bool registering = form.mode == ConnectionMode::Register;
    const bool byName = form.loginKind == "username";
    // The flow keeps a text key and not the text, so a message on screen follows a change of
    // language.
    const QString message = flow_->message() ? l10n::tr(*flow_->message()) : QString();

    views_->setCurrentWidget(flow_->restoring() ? restoringView_ : formView_);

    restoringText_->setText(l10n::tr("s029"));
    restoreProgress_->setVisible(busy);
    ui::setPlainText(restoreMessage_, message);
    restoreMessage_->setVisible(!message.isEmpty());
    restoreRetry_->setText(l10n::tr("s030"));
    restoreForm_->setText(l10n::tr("s031"));
    restoreRetry_->setVisible(!busy);
    restoreForm_->setVisible(!busy);

    title_->setText(PresentationScope::titleOf(this));
    language_->setEnabled(!busy);

    mode_->setSegmentText("login", l10n::tr("s032"));
    mode_->setSegmentText("register", l10n::tr("s033"));
    mode_->setSegmentText("token", l10n::tr("s034"));
    mode_->setValue(modeValue(form.mode));
    mode_->setEnabled(!busy);

    server_->setLabel(l10n::tr("s035"));
    syncText(server_, form.server);
    server_->setEnabled(!busy);

    token_->setVisible(form.mode == ConnectionMode::Token);
    token_->setLabel(l10n::tr("s036"));
    syncText(token_, form.token);
    token_->setEnabled(!busy);

    const SignInFlow::AccountOptions options = flow_->accountOptions();
    loginKind_->setVisible(registering);
    loginKind_->setSegmentText("username", l10n::tr("account_username_kind"));
    loginKind_->setSegmentText("email", l10n::tr("account_email"));
    loginKind_->setSegmentText("phone", l10n::tr("account_phone"));
    loginKind_->setSegmentEnabled("email", options.email);
    loginKind_->setSegmentEnabled("phone", options.phone);
    loginKind_->setValue(QString::fromStdString(form.loginKind));
    loginKind_->setEnabled(!busy);

    account_->setVisible(form.mode != ConnectionMode::Token);
    // Just "email" and "phone" reach the composed key, giving "account_email" and "account_phone".
    // The username kind takes the general label, since the key of its segment is named
    // differently.
    if (registering && !byName) {
        account_->setLabel(l10n::tr("account_" + form.loginKind));
        account_->setHelp(l10n::tr("account_contact_help"));
    } else {
        account_->setLabel(l10n::tr("s037"));
        account_->setHelp(l10n::tr(registering ? "s038" : "account_login_help"));
    }
    syncText(account_, form.account);
    account_->setEnabled(!busy);

    password_->setVisible(form.mode == ConnectionMode::Login || (registering && byName));
    password_->setLabel(l10n::tr("s039"));
    password_->setHelp(registering ? l10n::tr("s040") : QString());
    syncText(password_, form.password);
    password_->setEnabled(!busy);

    confirmation_->setVisible(registering && byName);
    smallPrint_->setVisible(registering && byName);
    confirmation_->setLabel(l10n::tr("s041"));
    ui::setPlainText(smallPrint_, l10n::tr("s042"));
    syncText(confirmation_, form.confirmation);
    confirmation_->setEnabled(!busy);

    forgot_->setVisible(form.mode == ConnectionMode::Login);
    forgot_->setText(l10n::tr("account_forgot"));
    forgot_->setEnabled(!busy);
    // Depends on a pending account alone and not on the mode, so the button can stay in view after
    // switching between modes.
    resend_->setVisible(flow_->pendingAccount().has_value());
    resend_->setText(l10n::tr("account_resend"));
    resend_->setEnabled(!busy);

    remember_->setText(l10n::tr("s043"));
    remember_->setChecked(form.remember);
    // When staying signed in is not possible the box is disabled even while idle, and the note
    // below it appears.
    remember_->setEnabled(!busy && flow_->canStaySignedIn());
    ui::setPlainText(rememberNote_, l10n::tr("signin_keyring_needed"));
    rememberNote_->setVisible(!flow_->canStaySignedIn());

    connect_->setBusyText(l10n::tr("s044"));
    connect_->setBusy(busy);
    if (!busy) {
        connect_->setText(l10n::tr(registering                          ? "s045"
                                   : form.mode == ConnectionMode::Login ? "s046"
                                                                        : "s047"));
    }

    ui::setPlainText(message_, message);
    message_->setVisible(!message.isEmpty());
    // A new message under the form may lie below the window's edge: bring all of it into view once the
    // layout has made room for it.
    if (!message.isEmpty() && message != revealedMessage_)
        QTimer::singleShot(0, this, [this] { revealMessage(); });
    // Remembering the text keeps later refreshes with the same message from scrolling again. An
    // empty message resets it: error, cleared, same error scrolls twice, while the same error in
    // two refreshes running scrolls once.
    revealedMessage_ = message;
}

// Runs from the event loop after refresh(), so the message may have been hidden again or the other
// view chosen; both end at the visibility test. The cast works because centredColumn() returns its
// scroll area as a plain QWidget.
void ConnectScreen::revealMessage() {
    auto* scroll = qobject_cast<QScrollArea*>(formView_);
    if (scroll == nullptr || !message_->isVisible()) return;
    // The label's new height travels up through the layouts as posted requests; settle them first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The vertical margin leaves some room around the message instead of putting it right at the
    // edge.
    scroll->ensureWidgetVisible(message_, 0, spacing::kL);
}

// The reverse of modeValue(). A value that is neither "register" nor "token" counts as login.
void ConnectScreen::chooseMode(const QString& value) {
    const ConnectionMode mode = value == "register" ? ConnectionMode::Register
                                : value == "token"  ? ConnectionMode::Token
                                                    : ConnectionMode::Login;
    flow_->chooseMode(mode);
    refresh();
    // Not awaited: the e-mail and phone choices light up when the server answers.
    if (mode == ConnectionMode::Register) flow_->loadAccountOptions();
}

// The refresh is needed because the kind decides more than the selection: for e-mail and phone the
// password and confirmation fields disappear.
void ConnectScreen::chooseLoginKind(const QString& value) {
    flow_->chooseLoginKind(value.toStdString());
    refresh();
}

// Reached from Enter in several fields as well as from the button, so it checks busy() itself and
// does not rely on disabled widgets.
void ConnectScreen::submit() {
    if (flow_->busy()) return;
    // This is the flow's own connect(), which returns the sign-in task, not the signal connection
    // of QObject.
    auto connecting = flow_->connect();
    run(QPointer<ConnectScreen>(this), std::move(connecting));
}

// Runs the flow's restore() again and treats its result like a first sign-in, through run().
void ConnectScreen::retry() {
    if (flow_->busy()) return;
    auto restoring = flow_->restore();
    run(QPointer<ConnectScreen>(this), std::move(restoring));
}

void ConnectScreen::startRequestLink(const char* purpose) {
    if (flow_->busy()) return;
    requestLink(QPointer<ConnectScreen>(this), purpose);
}

// Owns the operation and waits for it without keeping the screen alive. No account means there is
// nothing to hand over, and an account that arrives after the screen has gone still has to be
// closed, because nobody else holds its transport and storage.
QCoro::Task<void> ConnectScreen::run(QPointer<ConnectScreen> screen,
                                     QCoro::Task<std::optional<SignedInAccount>> operation) {
    std::optional<SignedInAccount> account;
    try {
        account = co_await std::move(operation);
    } catch (const std::exception&) {
        // The flow turns the failures it expects into its message; nothing else may leave a click.
    }
    if (!account) co_return;
    if (screen) {
        screen->handOver(std::move(*account));
        co_return;
    }
    auto closing =
        signed_in_account::closeAccount(std::move(account->transport), std::move(account->storage));
    co_await std::move(closing);
}

void ConnectScreen::handOver(SignedInAccount account) {
    // The flow emptied the secrets; the fields follow before the screen goes.
    refresh();
    // Without a receiver the signal would drop the account, so it is closed here instead. The
    // closing task is not awaited and finishes on its own.
    if (!isSignalConnected(QMetaMethod::fromSignal(&ConnectScreen::signedIn))) {
        signed_in_account::closeAccount(std::move(account.transport), std::move(account.storage));
        return;
    }
    // Has to stay the last step: a receiver may destroy the screen, so its members must not be
    // touched afterwards. run() likewise returns right after this call.
    emit signedIn(account);
}

// The screen has to exist on entry, since it is used before the first check; startRequestLink()
// passes this. It may disappear while the request screen is open.
QCoro::Task<void> ConnectScreen::requestLink(QPointer<ConnectScreen> screen, std::string purpose) {
    std::shared_ptr<ApiTransport> transport;
    bool failed = false;
    try {
        transport = screen->flow_->shortLivedTransport();
        const std::string contact = screen->flow_->linkContact(purpose);
        // A copy: the screen may go while the request screen is open.
        AccountLinkRequest request = screen->deps_.requestAccountLink;
        // Thrown inside the try, so a missing request screen ends in the same message as a failed
        // request.
        if (!request) throw StateError("No account-link request screen");
        auto showing = request(screen.get(), transport, contact, purpose);
        co_await std::move(showing);
    } catch (const std::exception&) {
        failed = true;
    }
    // Reached after success and failure alike, so the transport made for this request is closed
    // either way. It is null when making it was the step that failed.
    if (transport) transport->close();
    // A finished request changes nothing here; just a failure needs the screen, to show its
    // message.
    if (failed && screen) {
        screen->flow_->setMessage("account_link_failed");
        screen->refresh();
    }
}

}  // namespace tavik
