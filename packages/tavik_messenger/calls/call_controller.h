#pragma once

// The one-to-one audio calls of the signed-in account: polls the server's call list every second (more
// often while a call it placed waits for the answer, which the caller only learns by polling), tracks at
// most one call, places, answers, declines and ends calls, rings for incoming ones and keeps the owned call
// alive on the server with a heartbeat. Offer and answer travel as call signals of the key layer; the media
// are a CallMedia.

#include <qcoro/qcorotask.h>
#include <QString>
#include <QTimer>
#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavik_messenger/calls/call_media.h"
#include "tavik_messenger/l10n/localized_text.h"

namespace tavik {

class DhController;
class MessageTransport;

// Lives in a shared_ptr (made by `create`); each operation holds the controller until it has ended, so the
// owner may drop it at any time after dispose().
class CallController : public std::enable_shared_from_this<CallController> {
    struct Private {
        explicit Private() = default;
    };

public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using ListenerId = std::uint64_t;
    using Record = boost::json::object;

    static constexpr std::chrono::milliseconds kPollInterval{1000};
    // While this device's call rings at the peer: the answer is picked up within this, not within a second,
    // of the accept.
    static constexpr std::chrono::milliseconds kAnswerPollInterval{200};
    static constexpr std::chrono::seconds kHeartbeatEvery{8};
    static constexpr std::int64_t kLostAfterSeconds = 35;
    // How long dispose() waits for the final end or reject before the owner may close the transport.
    static constexpr std::chrono::milliseconds kFinalRequestLimit{3000};

    struct Options {
        std::chrono::milliseconds pollInterval = kPollInterval;
        std::chrono::milliseconds answerPollInterval = kAnswerPollInterval;
        Clock now = [] { return std::chrono::system_clock::now(); };
        std::chrono::milliseconds finalRequestLimit = kFinalRequestLimit;
    };

    // Draws the device id, starts the poll timer and polls once at once.
    static std::shared_ptr<CallController> create(std::shared_ptr<MessageTransport> transport,
                                                  std::shared_ptr<DhController> dh,
                                                  std::shared_ptr<CallMedia> media);
    // With the media of the app's platform services: their WebRTC stack and audio playback.
    static std::shared_ptr<CallController> create(std::shared_ptr<MessageTransport> transport,
                                                  std::shared_ptr<DhController> dh);
    static std::shared_ptr<CallController> create(std::shared_ptr<MessageTransport> transport,
                                                  std::shared_ptr<DhController> dh,
                                                  std::shared_ptr<CallMedia> media, Options options);
    CallController(Private, std::shared_ptr<MessageTransport> transport, std::shared_ptr<DhController> dh,
                   std::shared_ptr<CallMedia> media, Options options);
    ~CallController();
    CallController(const CallController&) = delete;
    CallController& operator=(const CallController&) = delete;

    // ---- what the call bar and the chat screen read ----
    const std::optional<Record>& call() const { return call_; }
    const std::vector<Record>& calls() const { return calls_; }
    bool busy() const { return busy_; }
    // The error line in the current language: kept by key, it follows a change of language.
    std::optional<QString> error() const;
    // The call bar's close control: forgets the error text and notifies.
    void clearError();
    const std::string& deviceId() const { return deviceId_; }
    std::string me() const;
    // The other party of the tracked call, "" without one.
    std::string peer() const;
    // The tracked call rings for me.
    bool incoming() const;
    bool muted() const { return muted_; }
    bool connected() const { return connected_; }
    bool remoteSet() const { return remoteSet_; }
    bool hasLocalStream() const { return media_->hasLocalStream(); }
    // The call is ringing here with the tone (for the call whose id this is).
    const std::optional<std::string>& ringingId() const { return ringingId_; }

    // Every notification: the screen refreshes.
    ListenerId addListener(std::function<void()> listener);
    void removeListener(ListenerId id);

    // ---- operations; none reports a failure to its caller (the `error` text shows it) ----
    // Places a call in the direct chat with `peer`; nothing while busy or while a call is tracked.
    void start(std::string chatId, std::string peer);
    // Answers the tracked incoming call; nothing while busy or without one.
    void accept();
    // Hangs up, cancels or declines the tracked call; nothing while busy. Completes when the server has
    // answered (or failed to); never fails.
    QCoro::Task<void> end();
    void toggleMute();
    QCoro::Task<void> poll();
    // Stops polling and notifying, ends the tracked call and releases the media. The returned task
    // completes once the final end or reject has been answered, or after kFinalRequestLimit: the owner
    // closes the transport only then, so the peer is not left in a dead call.
    QCoro::Task<void> dispose();
    bool disposed() const { return disposed_; }

private:
    static QCoro::Task<void> runStart(std::shared_ptr<CallController> self, std::string chatId,
                                      std::string peer);
    static QCoro::Task<void> runAccept(std::shared_ptr<CallController> self);
    static QCoro::Task<void> runEnd(std::shared_ptr<CallController> self);
    static QCoro::Task<void> runPoll(std::shared_ptr<CallController> self);
    static QCoro::Task<void> runFinal(std::shared_ptr<CallController> self, std::shared_ptr<bool> done);

    QCoro::Task<boost::json::object> action(std::string name, boost::json::object body);
    // As action, sent once more after a failure that is not a server refusal.
    QCoro::Task<boost::json::object> actionRetried(std::string name, boost::json::object body);
    QCoro::Task<void> setup();
    QCoro::Task<void> failCall();
    QCoro::Task<void> applyAnswer(Record record);
    QCoro::Task<void> ringing();
    void release();
    void stopRinging();
    void ensureOpen() const;
    void changed();
    std::string snapshot() const;
    bool owns(const Record& record) const;
    // This device placed the tracked call and has not applied the answer yet.
    bool awaitingAnswer() const;
    // Sets the poll timer to the pace the tracked call needs.
    void pace();
    void onMediaConnected(bool connected);
    void onMediaFailed(CallMedia::Failure failure);
    std::int64_t secondsSince(std::chrono::system_clock::time_point then) const;

    std::shared_ptr<MessageTransport> transport_;
    std::shared_ptr<DhController> dh_;
    std::shared_ptr<CallMedia> media_;
    Options options_;
    std::string deviceId_;
    std::optional<Record> call_;
    std::vector<Record> calls_;
    bool busy_ = false;
    bool polling_ = false;
    bool disposed_ = false;
    bool remoteSet_ = false;
    bool muted_ = false;
    bool connected_ = false;
    std::optional<l10n::LocalizedText> error_;
    std::optional<std::string> ringingId_;
    std::chrono::system_clock::time_point lastGood_;
    std::chrono::system_clock::time_point heartbeatAt_{};
    QTimer timer_;
    ListenerId nextListener_ = 1;
    std::vector<std::pair<ListenerId, std::function<void()>>> listeners_;
};

}  // namespace tavik
