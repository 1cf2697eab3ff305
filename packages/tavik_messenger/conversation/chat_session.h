#pragma once

// The signed-in account's session, without widgets. It owns the account's directory, notifications, device
// monitor, calls and preset installer; runs the poll and heartbeat timers and the single-flight poll cycle
// (chat_poll_cycle.cpp); follows the window's focus and the application's state; reports the device; and
// ends the session by one of four roads (chat_session_end.cpp): expiry, sign-out, server change and account
// deletion, each of which tells ended() with the notice for the connect screen that follows.
//
// Observers follow it through changed(); what needs widgets (a dialog, a snack, the in-app notice) it asks
// of its ChatSessionHost. Its state is read through the getters and changed only by its commands.
//
// Every coroutine here is a static function over a QPointer to the session: after each wait it touches the
// session only while the pointer holds.

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "message_pipeline/core/async/single_flight.h"
#include "tavik_messenger/presentation/preset_bot.h"
#include "tavik_messenger/bots/preset_installer.h"
#include "tavik_messenger/conversation/chat_session_options.h"
#include "tavik_messenger/conversation/draft_book.h"
#include "tavik_messenger/conversation/deletion_race.h"
#include "tavik_messenger/desktop/desktop_host.h"
#include "tavik_messenger/device/client_context.h"
#include "tavik_messenger/sending/send_road.h"
#include "tavik_messenger/safety/deletion_step.h"
#include "tavik_messenger/signin/signed_in_account.h"

namespace tavik {

class CallController;
class ChatSessionHost;
class DeviceMonitor;
class DirectoryController;
class Notifications;

class ChatSession : public QObject {
    Q_OBJECT
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // Builds the account's controllers; nothing runs before start(). `host` outlives the session.
    ChatSession(SignedInAccount account, ChatSessionOptions options, ChatSessionHost& host);
    ~ChatSession() override;

    // Starts the timers, follows the desktop's focus and activates the desktop notices.
    void start();
    // The owner is going: timers and listeners stop, the calls end (the transport closes once the final
    // answer is in) and the notices stop. Idempotent.
    void dispose();

    // ---- the account's controllers ----
    std::shared_ptr<DirectoryController> directory() const { return directory_; }
    std::shared_ptr<Notifications> notifications() const { return notifications_; }
    std::shared_ptr<CallController> calls() const { return calls_; }
    const PresetInstaller& preset() const { return *preset_; }
    // The drafts of every conversation; the composer writes them, the account deletion empties them.
    DraftBook& drafts() { return drafts_; }
    const DraftBook& drafts() const { return drafts_; }
    // The texts, files and voice messages on their way to the outbox; stored with the drafts.
    SendRoad& sends() { return *sends_; }
    const SendRoad& sends() const { return *sends_; }

    // ---- state ----
    // A poll cycle runs (its flag), or its single-flight run has not ended yet.
    bool refreshing() const { return refreshing_; }
    bool refreshRunning() const { return refreshRun_.running(); }
    // The last cycle failed; the outbox kept entries after its first phase failed.
    bool refreshFailed() const { return refreshFailed_; }
    bool deliveryFailed() const { return deliveryFailed_; }
    // The app bar's status line, as a text key: it follows a change of language.
    const std::string& statusKey() const { return statusKey_; }
    // The window has the focus (with a desktop host) or the application is active.
    bool active() const { return active_; }
    // A session-end road runs.
    bool leaving() const { return leaving_; }
    // An action link is being handled.
    bool handlingAction() const { return handlingAction_; }
    // The bot client context, fetched by the first heartbeat report that finds it missing.
    const std::optional<ClientContext>& clientContext() const { return clientContext_; }
    TimePoint contactsFetchedAt() const { return contactsFetchedAt_; }
    TimePoint pushRegisteredAt() const { return pushRegisteredAt_; }
    // An accepted account deletion ends the session by its own road.
    bool deletionAccepted() const { return deletion_.isAccepted(); }
    // The wall clock of the cycle's gates (the options' clock, else the system's).
    TimePoint now() const;

    // ---- commands ----
    // Starts a cycle or joins the running one; completes when it has ended; never fails.
    QCoro::Task<void> refresh();
    // The same for something just queued in the outbox: a running cycle, which may have sent the outbox
    // already, is followed by one more.
    QCoro::Task<void> deliver();
    // One heartbeat; `active` replaces the foreground flag (false on the way out). Never fails.
    QCoro::Task<void> reportDevice(std::optional<bool> active = std::nullopt);
    // Sets the app bar's status line to the text key `key`; the caller brings its view in line.
    void setStatus(std::string key);
    // The edition's preset bot (none: no edition or none in it); set anew each time the edition is looked up.
    void setPresetBot(std::optional<PresetBot> bot);
    // Brackets the handling of an action link; the caller brings its view in line.
    void actionStarted();
    void actionEnded();
    // Stores the read mark of `key`: up to the reported read-through for the open conversation, else all of
    // it. Never fails.
    QCoro::Task<void> markRead(std::string key);
    // The wake callback of this account's desktop notices: `opened` brings the list to the front.
    void onWake(bool opened);

    // ---- the roads by which the session ends (chat_session_end.cpp) ----
    QCoro::Task<void> expiredSession();
    QCoro::Task<void> logout();
    // The settings page closed with a new server origin.
    QCoro::Task<void> serverChange(std::string origin);
    // The settings page closed with "account-deletion-pending".
    QCoro::Task<void> accountDeletion();
    // Where an account deletion request of the settings page stands.
    void deletionStep(safety_ui::DeletionStep step);

signals:
    // After every change of the state above, and of the controllers' state the cycle moved.
    void changed();
    // The application's state changes: emitted before the session follows it (the drafts are saved first).
    void applicationStateChanging();
    // The session has ended; `notice` (an interface key) is for the connect screen that follows.
    void ended(std::optional<std::string> notice);

private:
    void startTimers();
    void pollTick();
    void heartbeatTick();
    void applicationStateChanged(Qt::ApplicationState state);
    void desktopFocusChanged();
    void endSession(std::optional<std::string> notice);
    void stayAfterFailedLeave(const char* key);

    static QCoro::Task<void> runRefresh(QPointer<ChatSession> session);
    static QCoro::Task<void> runCycle(QPointer<ChatSession> session);
    static QCoro::Task<void> registerPush(QPointer<ChatSession> session);
    static QCoro::Task<void> runMarkRead(QPointer<ChatSession> session, std::string key);
    static QCoro::Task<void> activateNotifications(QPointer<ChatSession> session);
    static QCoro::Task<void> runReportDevice(QPointer<ChatSession> session, std::optional<bool> active);
    static QCoro::Task<void> runExpiredSession(QPointer<ChatSession> session);
    static QCoro::Task<void> runLogout(QPointer<ChatSession> session);
    static QCoro::Task<void> runServerChange(QPointer<ChatSession> session, std::string origin);
    static QCoro::Task<void> runAccountDeletion(QPointer<ChatSession> session);
    // Starts a task without waiting for it; the task itself never fails.
    static void start(QCoro::Task<void> task);

    SignedInAccount account_;
    ChatSessionOptions options_;
    ChatSessionHost& host_;
    DesktopHost* desktop_ = nullptr;
    DesktopHost::ListenerId focusListener_ = 0;
    std::uint64_t callListener_ = 0;
    bool disposed_ = false;

    QPointer<QTimer> pollTimer_;
    QPointer<QTimer> heartbeatTimer_;
    std::shared_ptr<DirectoryController> directory_;
    std::shared_ptr<Notifications> notifications_;
    std::shared_ptr<DeviceMonitor> deviceMonitor_;
    std::shared_ptr<CallController> calls_;
    // The edition's preset bot and the time of its last attempt.
    std::shared_ptr<PresetInstaller> preset_;
    std::optional<ClientContext> clientContext_;
    // The running poll cycle; refresh() joins it.
    async::SingleFlight<void> refreshRun_;
    TimePoint contactsFetchedAt_{};
    TimePoint pushRegisteredAt_{};
    bool refreshing_ = false;
    bool deliverAgain_ = false;
    bool active_ = true;
    bool leaving_ = false;
    bool ended_ = false;
    bool handlingAction_ = false;
    bool refreshFailed_ = false;
    bool deliveryFailed_ = false;
    std::string statusKey_ = "s048";
    DeletionRace deletion_;
    // Every conversation's draft, quote and markdown switch, and their store.
    DraftBook drafts_;
    std::unique_ptr<SendRoad> sends_;
};

}  // namespace tavik
