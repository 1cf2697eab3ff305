#include "tavik_messenger/chat/chat_screen.h"

#include <QFuture>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QShowEvent>
#include <QTimer>

#include <exception>
#include <utility>

#include "message_pipeline/client/message_records.h"
#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/errors.h"
#include "tavik_messenger/device/bot_client_context.h"
#include "tavik_messenger/bots/preset_installer.h"
#include "tavik_messenger/calls/call_controller.h"
#include "tavik_messenger/device/device_monitor.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/notifications/controller.h"
#include "tavik_messenger/presentation/messenger_presentation.h"
#include "tavik_messenger/presentation/presentation_scope.h"
#include "tavik_messenger/session/platform_session_backend.h"
#include "tavik_messenger/storage/local_drafts.h"
#include "tavik_messenger/ui/one_shot.h"
#include "tavik_messenger/ui/snack_bar.h"

namespace tavik {

namespace {

// None in a build without a credential store: saving drafts then fails and says so.
std::shared_ptr<platform::CredentialStore> draftKeyStore() {
    try {
        return programCredentialStore();
    } catch (const StateError&) {
        return nullptr;
    }
}

// The transport closes once the call controller's final end or reject has been answered (the controller
// bounds that wait): closing it first would leave the peer in a dead call.
QCoro::Task<void> closeAfterCalls(QCoro::Task<void> callsDisposed, std::shared_ptr<ApiTransport> transport) {
    co_await std::move(callsDisposed);
    if (transport) transport->close();
}

}  // namespace

ChatScreen::ChatScreen(SignedInAccount account, ConnectScreenDeps deps, QWidget* parent)
    : QWidget(parent), account_(std::move(account)), deps_(std::move(deps)), options_(deps_.chat) {
    setObjectName(QStringLiteral("chatScreen"));
    state_.statusKey = "s048";
    state_.draftSave = QtFuture::makeReadyFuture();
    host_ = desktopHost();
    const QPointer<ChatScreen> self(this);

    // Lifecycle observer.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &ChatScreen::applicationStateChanged);
    state_.directory.set(DirectoryController::create(account_.client, account_.transport));
    state_.localDrafts.set(LocalDrafts::create(account_.client, account_.transport->identityOrigin(),
                                               options_.draftKeys ? options_.draftKeys : draftKeyStore()));
    start(restoreDrafts());
    // Nothing to watch for pasted files on the desktop.
    state_.stopPasteWatch = [] {};
    state_.deviceMonitor.set(DeviceMonitor::create(account_.transport, options_.deviceIdentity));
    state_.notifications.set(Notifications::create(account_.transport, account_.client->userId()));
    auto unixSeconds = [clock = options_.now] {
        const auto at = clock ? clock() : std::chrono::system_clock::now();
        return static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count());
    };
    state_.preset = std::make_shared<PresetInstaller>(std::nullopt, std::move(unixSeconds));

    buildLayout();
    // Takes the focus when nothing inside holds it, so that its keys (back) reach it.
    setFocusPolicy(Qt::ClickFocus);
    startTimers();
    if (host_ != nullptr) {
        focusListener_ = host_->addListener([self] {
            if (self) self->desktopFocusChanged();
        });
        // Text typed a moment before the program is asked to end must not be lost with it, and a call must
        // end at the server rather than leave the peer in a dead call.
        quitGuard_ = host_->addQuitGuard([self] { return beforeQuit(self); });
        state_.active = host_->focused();
    }
    state_.calls.set(CallController::create(account_.transport, account_.dh));
    callListener_ = (*state_.calls)->addListener([self] {
        if (self) self->rebuild();
    });
    start(activateNotifications(self));
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, &ChatScreen::rebuild);
    rebuild();
    start(refresh());
}

ChatScreen::~ChatScreen() {
    if (host_ != nullptr && host_ == desktopHost()) {
        host_->removeListener(focusListener_);
        host_->removeQuitGuard(quitGuard_);
    }
    if (state_.stopPasteWatch) state_.stopPasteWatch();
    if (state_.pendingTimer) state_.pendingTimer->stop();
    if (state_.preparationCancel && !state_.preparationCancel->done()) state_.preparationCancel->complete({});
    if (state_.draftTimer) state_.draftTimer->stop();
    keepUnsentAsDrafts();
    // The last draft save; it runs after every earlier one.
    QFuture<void> earlierSave = state_.draftSave;
    QFuture<void> lastSave = startDraftSave();
    if (state_.pollTimer) state_.pollTimer->stop();
    if (state_.heartbeatTimer) state_.heartbeatTimer->stop();
    disconnect(qGuiApp, nullptr, this, nullptr);
    auto& calls = *state_.calls;
    calls->removeListener(callListener_);
    auto callsDisposed = calls->dispose();
    (*state_.notifications)->dispose();
    start(closeAfterCalls(std::move(callsDisposed), account_.transport));
    // Not awaited: nothing may wait in a destructor; the storage closes once the save has ended.
    start(finishDisposal(std::move(earlierSave), std::move(lastSave), account_.storage));
}

QCoro::Task<void> ChatScreen::beforeQuit(QPointer<ChatScreen> screen) {
    if (!screen) co_return;
    // Both at once: the desktop waits for its quit guards only so long.
    const std::shared_ptr<CallController> calls = *screen->state_.calls;
    auto ending = calls->dispose();
    if (screen->keepUnsentAsDrafts()) (void)screen->startDraftSave();
    auto flushing = flushDrafts(screen);
    co_await std::move(flushing);
    co_await std::move(ending);
}

QCoro::Task<void> ChatScreen::finishDisposal(QFuture<void> earlierSave, QFuture<void> lastSave,
                                             std::shared_ptr<AccountStorage> storage) {
    // A failed save is reported where it ran; the storage closes all the same.
    QFuture<void> saves[] = {std::move(earlierSave), std::move(lastSave)};
    for (QFuture<void>& save : saves) {
        try {
            co_await save;
        } catch (const std::exception&) {
        }
    }
    auto closing = closeAccount(nullptr, std::move(storage));
    co_await std::move(closing);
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

void ChatScreen::start(QCoro::Task<void> task) {
    // A dropped QCoro task runs on to its end by itself.
    (void)task;
}

std::chrono::system_clock::time_point ChatScreen::now() const {
    return options_.now ? options_.now() : std::chrono::system_clock::now();
}

void ChatScreen::startTimers() {
    auto* heartbeat = new QTimer(this);
    heartbeat->setInterval(options_.heartbeatInterval);
    connect(heartbeat, &QTimer::timeout, this, &ChatScreen::heartbeatTick);
    heartbeat->start();
    state_.heartbeatTimer = heartbeat;

    auto* poll = new QTimer(this);
    poll->setInterval(options_.pollInterval);
    connect(poll, &QTimer::timeout, this, &ChatScreen::pollTick);
    poll->start();
    state_.pollTimer = poll;
}

void ChatScreen::heartbeatTick() {
    if ((state_.active || host_ != nullptr) && !state_.leaving) start(reportDevice());
}

void ChatScreen::pollTick() {
    if (!state_.active && host_ == nullptr) return;
    start(refresh());
    start(checkActionIntent());
}

void ChatScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    presentationChanged();
    if (auto* scope = PresentationScope::scopeOf(this)) {
        connect(scope, &PresentationScope::presentationChanged, this, &ChatScreen::presentationChanged,
                Qt::UniqueConnection);
    }
    if (!firstFrameReported_) {
        firstFrameReported_ = true;
        // After the first frame.
        QTimer::singleShot(0, this, [this] { start(reportDevice()); });
    }
}

void ChatScreen::keyPressEvent(QKeyEvent* event) {
    // The chat screen is the navigator's root page, where system back pops nothing: in front of a
    // conversation it brings the list back instead. Keys taken by a sheet or a field never get here.
    const bool esc = event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier;
    const bool altLeft = event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier;
    if ((esc || altLeft) && !state_.listShown) {
        back();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ChatScreen::presentationChanged() {
    ensureLayout();
    const MessengerPresentation* presentation = PresentationScope::of(this);
    // Set anew each time, also after an attempt succeeded: the next attempt ends at the stored outcome.
    state_.preset->setBot(presentation != nullptr ? presentation->presetBot() : std::nullopt);
    rebuild();
}

void ChatScreen::applicationStateChanged(Qt::ApplicationState appState) {
    start(persistDrafts());
    state_.active = host_ != nullptr ? host_->focused() : appState == Qt::ApplicationActive;
    start(reportDevice());
    if (state_.active) {
        // The next cycle registers for push again.
        state_.pushRegisteredAt = {};
        start(refresh());
    }
}

void ChatScreen::desktopFocusChanged() {
    if (host_ == nullptr || host_ != desktopHost()) return;
    state_.active = host_->focused();
    start(reportDevice());
    if (state_.active) start(refresh());
}

void ChatScreen::onWake(bool opened) {
    if (opened) {
        state_.listShown = true;
        rebuild();
    }
    start(refresh());
}

QCoro::Task<void> ChatScreen::activateNotifications(QPointer<ChatScreen> screen) {
    const std::shared_ptr<Notifications> notifications = *screen->state_.notifications;
    auto activating = notifications->activate([screen](bool opened) {
        if (screen) screen->onWake(opened);
    });
    co_await std::move(activating);
    if (!screen) co_return;
    auto reporting = screen->reportDevice();
    screen->rebuild();
    co_await std::move(reporting);
}

QCoro::Task<void> ChatScreen::reportDevice(std::optional<bool> active) {
    return runReportDevice(QPointer<ChatScreen>(this), active);
}

QCoro::Task<void> ChatScreen::runReportDevice(QPointer<ChatScreen> screen, std::optional<bool> active) {
    if (!screen) co_return;
    const std::shared_ptr<Notifications> notifications = *screen->state_.notifications;
    const std::shared_ptr<DeviceMonitor> monitor = *screen->state_.deviceMonitor;
    try {
        if (!screen->state_.clientContext) {
            const MessengerPresentation* presentation = PresentationScope::of(screen);
            std::optional<std::string> title;
            if (presentation != nullptr) title = presentation->title().toStdString();
            auto fetching = bot_client_context::botClientContext(title, desktopHost());
            ClientContext context = co_await std::move(fetching);
            if (!screen) co_return;
            screen->state_.clientContext = std::move(context);
        }
        auto refreshing = notifications->refreshState();
        co_await std::move(refreshing);
        if (!screen) co_return;
        ClientContext context = *screen->state_.clientContext;
        context.set("locale", l10n::language());
        const bool foreground = active.value_or(screen->state_.active && !screen->state_.leaving);
        auto beating = monitor->heartbeat(std::move(context), foreground, notifications->enabled(),
                                          notifications->permission());
        co_await std::move(beating);
    } catch (const std::exception&) {
        // The next trigger tries again.
    }
}

void ChatScreen::showSnack(const QString& text) {
    ui::SnackBar::of(this)->post({text});
}

}  // namespace tavik
