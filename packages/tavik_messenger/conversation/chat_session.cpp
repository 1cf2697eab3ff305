/*
 * Ties a signed-in account to its directory, notifications, calls, drafts and send road, and
 * drives them by timers and focus changes. The constructor builds and wires the parts, start()
 * sets the timers and notifications going, and dispose() takes the wiring down again. Timer ticks,
 * wake-ups and focus changes lead to two kinds of work: refresh(), which exchanges with the
 * server, and reportDevice(), which sends a heartbeat. Both read active_, the shared record of
 * whether the user is in front of the program. Work that suspends holds the session through a
 * QPointer and checks it again after waiting.
 */
#include "tavik_messenger/conversation/chat_session.h"

#include <QGuiApplication>

#include <exception>
#include <utility>

#include "message_pipeline/core/errors.h"
#include "tavik_messenger/calls/call_controller.h"
#include "tavik_messenger/conversation/chat_session_host.h"
#include "tavik_messenger/conversation/open_conversation.h"
#include "tavik_messenger/device/bot_client_context.h"
#include "tavik_messenger/device/device_monitor.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/notifications/controller.h"
#include "tavik_messenger/session/platform_session_backend.h"
#include "tavik_messenger/storage/local_drafts.h"

namespace tavik {

namespace {

// The transport closes once the call controller's final end or reject has been answered (the controller
// bounds that wait): closing it first would leave the peer in a dead call.
QCoro::Task<void> closeAfterCalls(QCoro::Task<void> callsDisposed, std::shared_ptr<ApiTransport> transport) {
    co_await std::move(callsDisposed);
    // The coroutine owns its share of the transport, so this still works when the session that
    // started it has been destroyed.
    if (transport) transport->close();
}

// None in a build without a credential store: saving drafts then fails and says so.
std::shared_ptr<platform::CredentialStore> draftKeyStore() {
    try {
        return programCredentialStore();
    } catch (const StateError&) {
        return nullptr;
    }
}

}  // namespace

// The drafts read options_ and not the parameter, which has been moved from by then; options_ must
// therefore stay declared before drafts_.
ChatSession::ChatSession(SignedInAccount account, ChatSessionOptions options, ChatSessionHost& host)
    : account_(std::move(account)),
      options_(std::move(options)),
      host_(host),
      drafts_(options_.draftSaveDelay, DraftBook::Host{[this] { return leaving_; },
                                                       [this](const QString& text) { host_.showSnack(text); }}) {
    drafts_.setLocalDrafts(LocalDrafts::create(account_.client, account_.transport->identityOrigin(),
                                               options_.draftKeys ? options_.draftKeys : draftKeyStore(),
                                               account_.storage ? account_.storage->journalFile() : QString()));
    desktop_ = desktopHost();
    // Lifecycle observer.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &ChatSession::applicationStateChanged);
    directory_ = DirectoryController::create(account_.client, account_.transport);
    deviceMonitor_ = DeviceMonitor::create(account_.transport, options_.deviceIdentity);
    notifications_ =
        Notifications::create(account_.transport, account_.client->userId(), device_monitor::programDeviceId);
    // Captures a copy of the clock and not the session. The cast drops the fraction: a clock at
    // 12.9 seconds after the epoch gives 12.
    auto unixSeconds = [clock = options_.now] {
        const auto at = clock ? clock() : std::chrono::system_clock::now();
        return static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count());
    };
    preset_ = std::make_shared<PresetInstaller>(std::nullopt, std::move(unixSeconds));
    if (desktop_ != nullptr) active_ = desktop_->focused();
    calls_ = CallController::create(account_.transport, account_.dh);
    const QPointer<ChatSession> self(this);
    callListener_ = calls_->addListener([self] {
        if (self) emit self->changed();
    });
    SendRoad::Host sendHost;
    // These callbacks hold a plain this, unlike the guarded call listener above, so the road must
    // not call them once the session is gone; dispose() stops it first.
    sendHost.directory = [this]() -> DirectoryController& { return *directory_; };
    sendHost.preview = [this](QString original, QString processed, std::optional<std::string> processingId) {
        return host_.previewOutgoing(std::move(original), std::move(processed), std::move(processingId));
    };
    sendHost.queued = [this](const std::string& key, const std::string& id, TimePoint at) {
        host_.textQueued(key, id, at);
    };
    sendHost.edit = [this](const OutgoingText& text) { return host_.editText(text); };
    // deliver() and not refresh(): a cycle already running may have passed its flush, and a text
    // queued since then would wait for the next poll. deliver() asks for one more pass.
    sendHost.refresh = [this] { return deliver(); };
    sends_ = std::make_unique<SendRoad>(SendRoad::Account{account_.client, account_.dh, account_.transport},
                                        std::move(sendHost), drafts_);
}

ChatSession::~ChatSession() {
    dispose();
}

void ChatSession::start() {
    const QPointer<ChatSession> self(this);
    startTimers();
    if (desktop_ != nullptr) {
        focusListener_ = desktop_->addListener([self] {
            if (self) self->desktopFocusChanged();
        });
    }
    start(activateNotifications(self));
}

// Runs once, whether the owner calls it or the destructor does; the flag is set before anything
// else so that a nested call returns at once.
void ChatSession::dispose() {
    if (disposed_) return;
    disposed_ = true;
    // What the road still holds stays stored for the next sign-in.
    sends_->stop();
    // The stored pointer is used only while it is still the program's current host; after a change
    // of host it is left untouched.
    if (desktop_ != nullptr && desktop_ == desktopHost()) desktop_->removeListener(focusListener_);
    if (pollTimer_) pollTimer_->stop();
    if (heartbeatTimer_) heartbeatTimer_->stop();
    disconnect(qGuiApp, nullptr, this, nullptr);
    calls_->removeListener(callListener_);
    auto callsDisposed = calls_->dispose();
    notifications_->dispose();
    start(closeAfterCalls(std::move(callsDisposed), account_.transport));
}

// QCoro tasks begin when they are created, so the work has already run to its first suspension by
// the time it arrives here.
void ChatSession::start(QCoro::Task<void> task) {
    // A dropped QCoro task runs on to its end by itself.
    (void)task;
}

ChatSession::TimePoint ChatSession::now() const {
    return options_.now ? options_.now() : std::chrono::system_clock::now();
}

// A QTimer first fires after a full interval, so the first device report comes from
// activateNotifications() and not from here.
void ChatSession::startTimers() {
    auto* heartbeat = new QTimer(this);
    heartbeat->setInterval(options_.heartbeatInterval);
    connect(heartbeat, &QTimer::timeout, this, &ChatSession::heartbeatTick);
    heartbeat->start();
    heartbeatTimer_ = heartbeat;

    auto* poll = new QTimer(this);
    poll->setInterval(options_.pollInterval);
    connect(poll, &QTimer::timeout, this, &ChatSession::pollTick);
    poll->start();
    pollTimer_ = poll;
}

// With a desktop host the beat goes on while the window is unfocused, and is then reported as
// background. Without one, an inactive application sends none.
void ChatSession::heartbeatTick() {
    if ((active_ || desktop_ != nullptr) && !leaving_) start(reportDevice());
}

void ChatSession::pollTick() {
    if (!active_ && desktop_ == nullptr) return;
    start(refresh());
    // Does not wait for the refresh, which may still be suspended at this point.
    host_.actionIntentDue();
}

// The signal goes out before active_ changes. A desktop host's focus overrules Qt's application
// state. Clearing pushRegisteredAt_ sets it to the epoch, so with a present-day clock its age is
// far above the 14 minutes the poll cycle compares with.
void ChatSession::applicationStateChanged(Qt::ApplicationState appState) {
    emit applicationStateChanging();
    active_ = desktop_ != nullptr ? desktop_->focused() : appState == Qt::ApplicationActive;
    start(reportDevice());
    if (active_) {
        // The next cycle registers for push again.
        pushRegisteredAt_ = {};
        start(refresh());
    }
}

void ChatSession::desktopFocusChanged() {
    if (desktop_ == nullptr || desktop_ != desktopHost()) return;
    active_ = desktop_->focused();
    start(reportDevice());
    if (active_) start(refresh());
}

// Emits no changed(), so the caller has to announce it; the next completed poll cycle overwrites
// the key.
void ChatSession::setStatus(std::string key) {
    statusKey_ = std::move(key);
}

void ChatSession::setPresetBot(std::optional<PresetBot> bot) {
    preset_->setBot(std::move(bot));
}

// A flag and not a count: after two starts, a single actionEnded() clears it.
void ChatSession::actionStarted() {
    handlingAction_ = true;
}

void ChatSession::actionEnded() {
    handlingAction_ = false;
}

QCoro::Task<void> ChatSession::markRead(std::string key) {
    return runMarkRead(QPointer<ChatSession>(this), std::move(key));
}

QCoro::Task<void> ChatSession::runMarkRead(QPointer<ChatSession> session, std::string key) {
    if (!session) co_return;
    const OpenConversation& open = session->host_.conversation();
    // Only the open conversation has a known read position. With "a" open and read through 40,
    // marking "a" passes 40 while marking "b" passes none. The comparison must come before key is
    // moved away below.
    const std::optional<std::int64_t> through =
        key == open.openKey() ? std::optional<std::int64_t>(open.readThrough()) : std::nullopt;
    const std::shared_ptr<DirectoryController> directory = session->directory_;
    try {
        auto marking = directory->markRead(std::move(key), through);
        co_await std::move(marking);
    } catch (const std::exception&) {
        // The next report or poll cycle stores it.
        co_return;
    }
    if (session) emit session->changed();
}

void ChatSession::onWake(bool opened) {
    if (opened) host_.conversation().showList();
    start(refresh());
}

QCoro::Task<void> ChatSession::activateNotifications(QPointer<ChatSession> session) {
    const std::shared_ptr<Notifications> notifications = session->notifications_;
    auto activating = notifications->activate([session](bool opened) {
        if (session) session->onWake(opened);
    });
    co_await std::move(activating);
    if (!session) co_return;
    // Created before the signal, because a slot on changed() may destroy the session; the report
    // guards itself with its own pointer.
    auto reporting = session->reportDevice();
    emit session->changed();
    co_await std::move(reporting);
}

QCoro::Task<void> ChatSession::reportDevice(std::optional<bool> active) {
    return runReportDevice(QPointer<ChatSession>(this), active);
}

QCoro::Task<void> ChatSession::runReportDevice(QPointer<ChatSession> session, std::optional<bool> active) {
    if (!session) co_return;
    const std::shared_ptr<Notifications> notifications = session->notifications_;
    const std::shared_ptr<DeviceMonitor> monitor = session->deviceMonitor_;
    try {
        // Fetched once and kept. A failed fetch leaves it empty, so the next report tries again.
        if (!session->clientContext_) {
            std::optional<std::string> title = session->host_.editionTitle();
            auto fetching = bot_client_context::botClientContext(title, desktopHost());
            ClientContext context = co_await std::move(fetching);
            if (!session) co_return;
            session->clientContext_ = std::move(context);
        }
        auto refreshing = notifications->refreshState();
        co_await std::move(refreshing);
        if (!session) co_return;
        // Works on a copy, so the kept context stays as fetched and each report carries the
        // language in use at that moment.
        ClientContext context = *session->clientContext_;
        context.set("locale", l10n::language());
        // An explicit value wins even while leaving. Without one, a focused session that is
        // leaving reports false.
        const bool foreground = active.value_or(session->active_ && !session->leaving_);
        auto beating = monitor->heartbeat(std::move(context), foreground, notifications->enabled(),
                                          notifications->permission());
        co_await std::move(beating);
    } catch (const std::exception&) {
        // The next trigger tries again.
    }
}

}  // namespace tavik
