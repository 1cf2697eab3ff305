#include "tavik_messenger/chat/chat_screen.h"

#include <QLabel>
#include <QVBoxLayout>

#include <exception>
#include <utility>

#include "message_pipeline/core/errors.h"
#include "tavik_messenger/connect/connect_screen.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/presentation/presentation_scope.h"
#include "tavik_messenger/ui/busy_button.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/navigator.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/snack_bar.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {
namespace {

namespace spacing = ui::spacing;

bool signedOutAlready(const ApiException& e) {
    return e.status() == 401;
}

}  // namespace

ChatScreen::ChatScreen(SignedInAccount account, ConnectScreenDeps deps, QWidget* parent)
    : QWidget(parent), account_(std::move(account)), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("chatScreen"));
    ui::setSurface(this, "page");
    auto* content = new QWidget(this);
    content->setMaximumWidth(spacing::kFormMaxWidth);
    auto* column = new QVBoxLayout(content);
    column->setSpacing(spacing::kL);
    auto* mark = ui::iconLabel("forum", 48, content);
    mark->setProperty("tone", QStringLiteral("primary"));
    column->addWidget(mark, 0, Qt::AlignHCenter);
    title_ = ui::plainLabel({}, ui::TextStyle::HeadlineSmall, content);
    title_->setObjectName(QStringLiteral("chatTitle"));
    title_->setAlignment(Qt::AlignCenter);
    column->addWidget(title_);
    // The user id comes from the server: plain text.
    user_ = ui::plainLabel({}, ui::TextStyle::BodyLarge, content);
    user_->setObjectName(QStringLiteral("userId"));
    user_->setAlignment(Qt::AlignCenter);
    user_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(user_);
    signOut_ = new ui::BusyButton({}, content);
    signOut_->setObjectName(QStringLiteral("signOutButton"));
    signOut_->setAction([screen = QPointer<ChatScreen>(this)] { return signOut(screen); });
    column->addWidget(signOut_, 0, Qt::AlignHCenter);

    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(content, 0, Qt::AlignHCenter);
    layout->addStretch(2);

    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, &ChatScreen::refresh);
    refresh();
}

ChatScreen::~ChatScreen() {
    // Not awaited: the storage's close completes at once, and nothing may wait in a destructor.
    closeAccount(account_.transport, account_.storage);
}

QCoro::Task<void> ChatScreen::closeAccount(std::shared_ptr<ApiTransport> transport,
                                           std::shared_ptr<AccountStorage> storage) {
    if (transport) transport->close();
    if (!storage) co_return;
    try {
        auto closing = storage->close();
        co_await std::move(closing);
    } catch (const std::exception&) {
    }
}

void ChatScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The presentation is found once the screen has its place in the window.
    refresh();
}

void ChatScreen::refresh() {
    title_->setText(PresentationScope::titleOf(this));
    ui::setPlainText(user_, l10n::tr("chat_signed_in_as", {account_.session.user()}));
    signOut_->setText(l10n::tr("s093"));
    signOut_->setEnabled(!leaving_);
}

void ChatScreen::showFailure(const char* key) {
    leaving_ = false;
    refresh();
    ui::SnackBar::of(this)->post({l10n::tr(key)});
}

QCoro::Task<void> ChatScreen::signOut(QPointer<ChatScreen> screen) {
    if (!screen || screen->leaving_) co_return;
    screen->leaving_ = true;
    const std::shared_ptr<ApiTransport> transport = screen->account_.transport;
    const std::shared_ptr<SessionStore> sessions = screen->account_.sessions;
    const std::string token = screen->account_.session.token();

    bool failed = false;
    try {
        auto leaving = transport->logout();
        co_await std::move(leaving);
    } catch (const ApiException& e) {
        failed = !signedOutAlready(e);
    } catch (const std::exception&) {
        failed = true;
    }
    if (!screen) co_return;
    if (failed) {
        screen->showFailure("s051");
        co_return;
    }
    try {
        // Only this sign-in's session: one saved meanwhile by another sign-in stays.
        auto clearing = sessions->clear(token);
        co_await std::move(clearing);
    } catch (const std::exception&) {
        failed = true;
    }
    if (!screen) co_return;
    if (failed) {
        screen->showFailure("s052");
        co_return;
    }
    ui::Navigator* navigator = ui::Navigator::of(screen.get());
    if (navigator == nullptr) co_return;
    navigator->replace(new ConnectScreen(false, std::nullopt, screen->deps_));
}

}  // namespace tavik
