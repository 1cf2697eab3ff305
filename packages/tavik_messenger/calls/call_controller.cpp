/*
 * Runs one call at a time on top of server polling. The timer drives runPoll, which fetches the
 * call list, refreshes the tracked record call_ or adopts a ringing one, and sends heartbeats.
 * start and accept launch coroutines that hold busy_ while they exchange signals through dh_ and
 * drive media_, and polls do nothing meanwhile. Most failures end in failCall, which releases the
 * media, forgets the call and tells the server. State can change at every await, so the coroutines
 * hold the controller by shared_ptr and check disposed_ or busy_ again afterwards.
 */
#include "tavik_messenger/calls/call_controller.h"

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <exception>

#include "message_pipeline/client/ports.h"
#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/calls/call_answers.h"
#include "tavik_messenger/calls/ring_tone.h"
#include "tavik_messenger/calls/webrtc_call_media.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/desktop/desktop_host.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/keys/dh_error.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik {

namespace bj = boost::json;

namespace {

// Started without being awaited, so it swallows every exception itself: nobody is there to receive
// one.
QCoro::Task<void> dismissNotice(DesktopHost* host) {
    try {
        auto dismissing = host->dismissCall();
        co_await std::move(dismissing);
    } catch (...) {
    }
}

// A failure that ended an operation, kept so that the handling (which awaits) runs outside the catch.
struct Caught {
    std::exception_ptr error;
    std::optional<l10n::LocalizedText> dhMessage;
    std::optional<int> apiStatus;

    // Rethrows the exception to sort it by type. For anything but a DhError or an ApiException
    // both optionals stay empty, and the callers fall back to a general text.
    static Caught of(std::exception_ptr error) {
        Caught caught{error, std::nullopt, std::nullopt};
        try {
            std::rethrow_exception(error);
        } catch (const DhError& e) {
            caught.dhMessage = e.text();
        } catch (const ApiException& e) {
            caught.apiStatus = e.status();
        } catch (...) {
        }
        return caught;
    }
};

// The peer's signal as the server keeps it. One that is not even an envelope is refused like one that does
// not open: a poll that failed on it unseen would leave the caller connecting until the server gave up.
const bj::object& signalIn(const bj::object& record, std::string_view type) {
    try {
        return call_answers::signalOf(record, type);
    } catch (const TypeError&) {
        // As a DhError this takes the dhMessage branch in runPoll, which ends the call at once
        // instead of waiting for kLostAfterSeconds to pass.
        throw DhError(l10n::LocalizedText::ofKey("s159"), "keys");
    }
}

}  // namespace

std::shared_ptr<CallController> CallController::create(std::shared_ptr<MessageTransport> transport,
                                                       std::shared_ptr<DhController> dh) {
    platform::PlatformRegistry& services = platformServices();
    auto media = std::make_shared<WebRtcCallMedia>(services.get<platform::WebRtc>(platform::keys::kWebRtc),
                                                   services.get<platform::AudioPlayback>(platform::keys::kAudioPlayback));
    return create(std::move(transport), std::move(dh), std::move(media), Options{});
}

std::shared_ptr<CallController> CallController::create(std::shared_ptr<MessageTransport> transport,
                                                       std::shared_ptr<DhController> dh,
                                                       std::shared_ptr<CallMedia> media) {
    return create(std::move(transport), std::move(dh), std::move(media), Options{});
}

std::shared_ptr<CallController> CallController::create(std::shared_ptr<MessageTransport> transport,
                                                       std::shared_ptr<DhController> dh,
                                                       std::shared_ptr<CallMedia> media, Options options) {
    // Timer and first poll start here and not in the constructor, because both need a shared_ptr
    // that already owns the controller.
    auto controller = std::make_shared<CallController>(Private{}, std::move(transport), std::move(dh),
                                                       std::move(media), std::move(options));
    // The timer is a member, so a strong pointer in its callback would keep the controller alive
    // for good.
    std::weak_ptr<CallController> weak = controller;
    QObject::connect(&controller->timer_, &QTimer::timeout, [weak] {
        if (auto self = weak.lock()) runPoll(self);
    });
    controller->timer_.start(controller->options_.pollInterval);
    // Polls at once; otherwise a call that is already ringing would go unnoticed for a whole
    // pollInterval.
    runPoll(controller);
    return controller;
}

// deviceId_ is new for every controller, so a call taken by an earlier instance reads as another
// device's. lastGood_ starts at the present, which counts the first lapse from creation. It reads
// the member options_, so options_ must be declared before it.
CallController::CallController(Private, std::shared_ptr<MessageTransport> transport,
                               std::shared_ptr<DhController> dh, std::shared_ptr<CallMedia> media,
                               Options options)
    : transport_(std::move(transport)),
      dh_(std::move(dh)),
      media_(std::move(media)),
      options_(std::move(options)),
      deviceId_(ids::newId()),
      lastGood_(options_.now()) {}

CallController::~CallController() {
    timer_.stop();
}

std::string CallController::me() const {
    return dh_->client().userId();
}

std::string CallController::peer() const {
    if (!call_) return {};
    return call_answers::view(*call_, me(), deviceId_).peer;
}

bool CallController::incoming() const {
    return call_ && call_answers::view(*call_, me(), deviceId_).incoming;
}

bool CallController::owns(const Record& record) const {
    return call_answers::view(record, me(), deviceId_).owned;
}

// True while this device's own outgoing call still lacks the peer's signal. The local "preparing"
// record is not live, so this can only turn true once the server's record has replaced it.
bool CallController::awaitingAnswer() const {
    if (!call_) return false;
    const call_answers::CallView view = call_answers::view(*call_, me(), deviceId_);
    return view.live && view.outgoing && view.owned && !remoteSet_ && media_->connectionOpen();
}

// Polls at answerPollInterval while awaitingAnswer() holds and at pollInterval otherwise. A
// stopped timer is left alone.
void CallController::pace() {
    if (disposed_ || !timer_.isActive()) return;
    const auto wanted = awaitingAnswer() ? options_.answerPollInterval : options_.pollInterval;
    // setInterval restarts the timer: only on a change, or the next poll would keep moving away.
    if (timer_.intervalAsDuration() != wanted) timer_.setInterval(wanted);
}

std::optional<QString> CallController::error() const {
    if (!error_) return std::nullopt;
    return error_->text();
}

void CallController::clearError() {
    error_.reset();
    changed();
}

CallController::ListenerId CallController::addListener(std::function<void()> listener) {
    listeners_.emplace_back(nextListener_, std::move(listener));
    // Ids only count up, so the id of a removed listener is not handed out again.
    return nextListener_++;
}

void CallController::removeListener(ListenerId id) {
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void CallController::changed() {
    if (disposed_) return;
    // A listener may remove itself (or others) while it runs.
    const auto listeners = listeners_;
    // Runs over the copy, so a listener removed during this round is still called in it.
    for (const auto& [id, listener] : listeners) listener();
}

// Called after awaits in the setup, start and accept coroutines: it turns a dispose() that
// happened meanwhile into a failure, which then runs their normal cleanup.
void CallController::ensureOpen() const {
    if (disposed_) throw StateError("Call client closed");
}

// Fractions are cut off, so 20.9 seconds count as 20. The result is negative when the clock was
// set back.
std::int64_t CallController::secondsSince(std::chrono::system_clock::time_point then) const {
    return std::chrono::duration_cast<std::chrono::seconds>(options_.now() - then).count();
}

// Serialises the state that runPoll compares before and after a poll, so that an uneventful poll
// does not notify the listeners. A new field that polls can change and listeners show must be
// added here, or its change goes unannounced.
std::string CallController::snapshot() const {
    bj::array shown;
    shown.push_back(call_ ? bj::value(*call_) : bj::value(nullptr));
    bj::array calls;
    for (const auto& record : calls_) calls.push_back(record);
    shown.push_back(std::move(calls));
    shown.push_back(error_ ? bj::value(error_->text().toStdString()) : bj::value(nullptr));
    shown.push_back(connected_);
    shown.push_back(remoteSet_);
    return json::compact(shown);
}

// ---- requests ----

QCoro::Task<bj::object> CallController::action(std::string name, bj::object body) {
    bj::object sent;
    sent["device"] = deviceId_;
    // Body keys are written after "device", so a "device" in the body would replace this
    // controller's id.
    for (const auto& entry : body) sent[entry.key()] = entry.value();
    auto request = transport_->request("POST", "/api/v1/calls/" + name, bj::value(std::move(sent)));
    co_return co_await std::move(request);
}

QCoro::Task<bj::object> CallController::actionRetried(std::string name, bj::object body) {
    try {
        // Passes copies, since the second attempt needs the same name and body.
        auto attempt = action(name, body);
        co_return co_await std::move(attempt);
    } catch (const ApiException&) {
        // The server did answer, so asking again is pointless: its refusal goes to the caller.
        throw;
    } catch (...) {
        // A connection failure, a time-out or an unreadable answer: the request may not have arrived.
    }
    // Placed after the handler because C++ does not allow co_await inside a catch block. A second
    // failure reaches the caller.
    auto again = action(std::move(name), std::move(body));
    co_return co_await std::move(again);
}

// ---- media ----

QCoro::Task<void> CallController::setup() {
    // Ends the ring tone and the notice before the call's own audio is opened.
    stopRinging();
    auto fetching = transport_->request("GET", "/api/v1/calls/ice");
    bj::object configuration = co_await std::move(fetching);
    // dispose() may have run during the fetch; going on would open media for a closed controller.
    ensureOpen();
    configuration["sdpSemantics"] = "unified-plan";
    // The controller owns media_, so a strong pointer kept in these callbacks would form a cycle.
    std::weak_ptr<CallController> weak = weak_from_this();
    CallMedia::Events events;
    events.connected = [weak](bool up) {
        if (auto self = weak.lock()) self->onMediaConnected(up);
    };
    events.failed = [weak](CallMedia::Failure failure) {
        if (auto self = weak.lock()) self->onMediaFailed(failure);
    };
    auto opening = media_->setup(std::move(configuration), std::move(events));
    co_await std::move(opening);
    ensureOpen();
    muted_ = false;
    // A value left over from the previous call would make runPoll ignore the new peer's answer.
    remoteSet_ = false;
}

// Drops the media side only and leaves call_ to the caller: runAccept relies on this to let the
// call ring again after a key problem. A failure in the media is swallowed so that the flags are
// still cleared.
void CallController::release() {
    stopRinging();
    try {
        media_->release();
    } catch (...) {
    }
    connected_ = false;
    remoteSet_ = false;
}

void CallController::onMediaConnected(bool up) {
    // A repeated report of the same state does not reach the listeners.
    if (disposed_ || connected_ == up) return;
    connected_ = up;
    changed();
}

void CallController::onMediaFailed(CallMedia::Failure failure) {
    if (disposed_) return;
    // A certificate that does not match the signed description is a failed connection to the user: the
    // media never flowed, and the call ends. A peer that went mid-call lost the call, as lapsed polls do.
    error_ = l10n::LocalizedText::ofKey(failure == CallMedia::Failure::Lost ? "s362" : "s363");
    connected_ = false;
    // Not awaited: unless busy_ makes it return at once, end() has released the media and cleared
    // call_ before it first suspends, so the notification below already shows the call gone.
    end();
    changed();
}

void CallController::toggleMute() {
    muted_ = !muted_;
    // Without a local stream only the flag flips, and setup() sets it back to false for each new
    // connection.
    if (media_->hasLocalStream()) media_->setMuted(muted_);
    changed();
}

// ---- ringing ----

QCoro::Task<void> CallController::ringing() {
    // ringingId_ makes each call ring once. The first poll that sees call "a" stores the id and
    // rings; the next finds the same id, and as the call is still incoming, neither branch runs.
    if (incoming() && !busy_ && ringingId_ != json::stringOf(*call_, "id")) {
        stopRinging();
        ringingId_ = json::stringOf(*call_, "id");
        // While it rings: the answer after an accept then finds the stack loaded.
        media_->prepare();
        // Both the notice and the tone depend on a desktop host. A failed notice does not hold
        // back the tone.
        if (DesktopHost* host = desktopHost()) {
            try {
                auto notice = host->incomingCall(peer());
                co_await std::move(notice);
            } catch (...) {
            }
            // While the notice was being shown the call may have been accepted, ended or replaced.
            // Starting the tone without this check could leave it playing after stopRinging() had
            // already run.
            if (disposed_ || !incoming() || ringingId_ != json::stringOf(*call_, "id")) co_return;
            try {
                media_->startRing(ring_tone::wav());
            } catch (...) {
            }
        }
    } else if (!incoming()) {
        stopRinging();
    }
}

void CallController::stopRinging() {
    const bool wasRinging = ringingId_.has_value();
    // Cleared even before the notice goes, since a ringing() that is still waiting compares this
    // id before it starts the tone.
    ringingId_.reset();
    if (!wasRinging) return;  // cheap at every poll without an incoming call
    // Detached: nothing waits on the notice going away.
    if (DesktopHost* host = desktopHost()) dismissNotice(host);
    try {
        media_->stopRing();
    } catch (...) {
    }
}

// ---- failCall and end ----

QCoro::Task<void> CallController::failCall() {
    // Works on a copy so that call_ can be cleared before the request: the call is gone locally
    // however long the server takes, and a failed request changes nothing here.
    const std::optional<Record> record = call_;
    release();
    call_.reset();
    if (!record) co_return;
    // A call "ringing" with me as the callee is rejected; the same call once "active", or any
    // outgoing one, is ended.
    const bool decline = call_answers::view(*record, me(), deviceId_).incoming;
    try {
        auto sending = action(decline ? "reject" : "end", bj::object{{"id", json::stringOf(*record, "id")}});
        co_await std::move(sending);
    } catch (...) {
    }
}

QCoro::Task<void> CallController::end() {
    if (busy_ || disposed_) co_return;
    auto ending = runEnd(shared_from_this());
    co_await std::move(ending);
}

QCoro::Task<void> CallController::runEnd(std::shared_ptr<CallController> self) {
    // Holds off polls until the server has been told. A poll in between could still find the call
    // ringing and adopt it again.
    self->busy_ = true;
    auto failing = self->failCall();
    co_await std::move(failing);
    self->busy_ = false;
    self->changed();
}

QCoro::Task<void> CallController::dispose() {
    if (disposed_) co_return;
    // Set first, so that media callbacks and changed() fall silent and coroutines in progress stop
    // at their next ensureOpen().
    disposed_ = true;
    timer_.stop();
    listeners_.clear();
    // Shared with runFinal, which may outlast this coroutine when the server is slow.
    auto done = std::make_shared<bool>(false);
    runFinal(shared_from_this(), done);
    const auto deadline = std::chrono::steady_clock::now() + options_.finalRequestLimit;
    // Waits in steps of 20 ms until the last request is done or finalRequestLimit has passed. The
    // loop touches only locals, and the request may finish on its own later.
    while (!*done && std::chrono::steady_clock::now() < deadline) 
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
}

QCoro::Task<void> CallController::runFinal(std::shared_ptr<CallController> self, std::shared_ptr<bool> done) {
    // Calls failCall directly, because end() returns at once when disposed_ is set.
    auto failing = self->failCall();
    co_await std::move(failing);
    *done = true;
}

// ---- poll ----

QCoro::Task<void> CallController::poll() {
    auto polling = runPoll(shared_from_this());
    co_await std::move(polling);
}

QCoro::Task<void> CallController::runPoll(std::shared_ptr<CallController> self) {
    CallController& c = *self;
    // One poll at a time, and none during a start, accept or end, which replace call_ themselves.
    if (c.disposed_ || c.polling_ || c.busy_) co_return;
    c.polling_ = true;
    const std::string before = c.snapshot();
    std::exception_ptr failure;
    try {
        auto listing = c.transport_->request("GET", "/api/v1/calls?device=" + c.deviceId_);
        const bj::object answer = co_await std::move(listing);
        // A start, accept or end may have begun during the request, and this list would then be
        // older than its state. The early return has to clear polling_ itself, or no poll would
        // run again.
        if (c.disposed_ || c.busy_) {
            c.polling_ = false;
            co_return;
        }
        // A malformed list throws before either assignment, so it counts as a lapse and the
        // previous list stays.
        c.calls_ = call_answers::readList(answer);
        c.lastGood_ = c.options_.now();

        if (c.call_) {
            const call_answers::TrackedCall tracked =
                call_answers::refresh(c.calls_, json::stringOf(*c.call_, "id"), c.me(), c.deviceId_);
            if (tracked.refresh == call_answers::Refresh::Drop) {
                // No request goes out here, unlike in failCall: the server's own record says that
                // the call is over or belongs to another device.
                c.release();
                c.call_.reset();
            } else if (tracked.refresh == call_answers::Refresh::Track) {
                // A copy, since the next poll replaces calls_, which tracked.fresh points into.
                c.call_ = *tracked.fresh;
                const call_answers::CallView fresh = call_answers::view(*c.call_, c.me(), c.deviceId_);
                // Only the caller waits for an "answer" signal. remoteSet_ lets it be applied
                // once, though later lists may carry it again.
                if (fresh.outgoing && fresh.answered && !c.remoteSet_ && c.media_->connectionOpen()) {
                    auto applying = c.applyAnswer(*c.call_);
                    co_await std::move(applying);
                }
            }
        }
        // Also reached after a drop, so the same poll can move on to another ringing call.
        if (!c.call_) {
            if (const Record* ringing = call_answers::ringingFor(c.calls_, c.me())) {
                c.call_ = *ringing;
                c.error_.reset();
            }
        }
        // Only the device that owns the call reports in. When the request fails, heartbeatAt_
        // keeps its old value and the next poll tries again.
        if (c.call_ && c.owns(*c.call_) && c.secondsSince(c.heartbeatAt_) >= kHeartbeatEvery.count()) {
            auto beat = c.action("heartbeat", bj::object{{"id", json::stringOf(*c.call_, "id")}});
            co_await std::move(beat);
            c.heartbeatAt_ = c.options_.now();
        }
        auto ring = c.ringing();
        co_await std::move(ring);
        if (c.snapshot() != before) c.changed();
        c.pace();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const Caught caught = Caught::of(failure);
        // A key problem will not pass by waiting, so it ends the call at once. Other failures are
        // put up with while the last good list is at most kLostAfterSeconds old.
        if (caught.dhMessage) {
            c.error_ = *caught.dhMessage;
            auto failing = c.failCall();
            co_await std::move(failing);
        } else if (c.call_ && c.secondsSince(c.lastGood_) > kLostAfterSeconds) {
            c.error_ = l10n::LocalizedText::ofKey("s362");
            auto failing = c.failCall();
            co_await std::move(failing);
        }
        c.changed();
        c.pace();
    }
    // Cleared only after the failure handling, whose failCall awaits, so that no second poll runs
    // beside it.
    c.polling_ = false;
}

// Takes the record by value, because call_ can change while the signal is being opened.
QCoro::Task<void> CallController::applyAnswer(Record record) {
    auto opening = dh_->decodeCall(json::stringOf(record, "chat_id"), peer(), json::stringOf(record, "id"),
                                   "answer", signalIn(record, "answer"));
    std::string sdp = co_await std::move(opening);
    auto applying = media_->setRemoteDescription("answer", std::move(sdp));
    co_await std::move(applying);
    // Set last: if a step above fails, the flag stays false and, if the call survives, the next
    // poll applies the answer again.
    remoteSet_ = true;
}

// ---- start ----

void CallController::start(std::string chatId, std::string peer) {
    if (busy_ || call_ || disposed_) return;
    media_->prepare();
    // Not awaited: the outcome shows in call_ and error_, announced through changed().
    runStart(shared_from_this(), std::move(chatId), std::move(peer));
}

QCoro::Task<void> CallController::runStart(std::shared_ptr<CallController> self, std::string chatId,
                                           std::string peer) {
    CallController& c = *self;
    c.busy_ = true;
    c.error_.reset();
    // The id is chosen here because the offer is sealed for it before the server knows the call; a
    // repeated "start" carries the same one.
    const std::string id = ids::newId();
    std::exception_ptr failure;
    try {
        // The mode lookup can refuse the chat; that failure must end the start like any other, and
        // clear busy.
        const std::optional<std::string> mode = c.dh_->modeFor(chatId, peer);
        // A provisional record for the listeners, which also gives failCall an id to end. If the
        // mode lookup above throws, call_ is still empty and no request is sent.
        c.call_ = Record{{"id", id},
                         {"chat_id", chatId},
                         {"caller", c.me()},
                         {"callee", peer},
                         {"caller_device", c.deviceId_},
                         {"state", "preparing"},
                         {"mode", mode ? bj::value(*mode) : bj::value(nullptr)}};
        c.changed();

        // Key problems surface here, before any media is opened.
        auto checking = c.dh_->callPipeline(peer, chatId);
        co_await std::move(checking);
        auto opening = c.setup();
        co_await std::move(opening);
        c.ensureOpen();
        auto describing = c.media_->description("offer");
        std::string sdp = co_await std::move(describing);
        auto sealing = c.dh_->encodeCall(chatId, peer, id, "offer", std::move(sdp));
        bj::object signal = co_await std::move(sealing);
        // Last check before the peer is rung: a controller closed by now must not place a call.
        c.ensureOpen();
        auto posting = c.actionRetried("start", bj::object{{"id", id}, {"chat_id", chatId}, {"signal", signal}});
        const bj::object answer = co_await std::move(posting);
        // Stored before the check below. If dispose() ran during the request it has already
        // cleared call_, and failCall needs the record to end the call that the server has just
        // created.
        c.call_ = call_answers::readCall(answer);
        c.ensureOpen();
        c.lastGood_ = c.options_.now();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const Caught caught = Caught::of(failure);
        // An ApiException with status 409 gives "s364". A time-out has no status, and an empty
        // optional never equals 409, so it gives "s365".
        if (caught.dhMessage) c.error_ = *caught.dhMessage;
        else c.error_ = l10n::LocalizedText::ofKey(caught.apiStatus == 409 ? "s364" : "s365");
        auto failing = c.failCall();
        co_await std::move(failing);
    }
    c.busy_ = false;
    // Comes after the record is in place, so a call now waiting for its answer is polled faster
    // from here on.
    c.pace();
    c.changed();
}

// ---- accept ----

void CallController::accept() {
    // incoming() also guarantees that call_ is set, which runAccept relies on when it dereferences
    // it.
    if (busy_ || !incoming() || disposed_) return;
    media_->prepare();
    runAccept(shared_from_this());
}

QCoro::Task<void> CallController::runAccept(std::shared_ptr<CallController> self) {
    CallController& c = *self;
    c.busy_ = true;
    c.error_.reset();
    c.changed();
    // A copy that lives as long as the coroutine: signalIn returns a reference into it, and call_
    // is replaced by the server's answers below.
    const Record r = *c.call_;
    const std::string chatId = json::stringOf(r, "chat_id");
    const std::string id = json::stringOf(r, "id");
    const std::string peer = c.peer();
    bool accepted = false;
    std::exception_ptr failure;
    try {
        auto opening = c.dh_->decodeCall(chatId, peer, id, "offer", signalIn(r, "offer"));
        const std::string offer = co_await std::move(opening);
        // The key checks of the answer's signal run before the server hears of the accept: a key problem
        // found after it would leave a call this device owns but can never answer.
        auto checking = c.dh_->callPipeline(peer, chatId);
        co_await std::move(checking);
        auto preparing = c.setup();
        co_await std::move(preparing);
        c.ensureOpen();
        auto accepting = c.actionRetried("accept", bj::object{{"id", id}});
        const bj::object acceptAnswer = co_await std::move(accepting);
        // Set before the reply is read: even if its record is malformed, the server has taken the
        // accept and the call must be ended rather than left to ring.
        accepted = true;
        c.call_ = call_answers::readCall(acceptAnswer);
        auto remote = c.media_->setRemoteDescription("offer", offer);
        co_await std::move(remote);
        auto describing = c.media_->description("answer");
        std::string sdp = co_await std::move(describing);
        auto sealing = c.dh_->encodeCall(chatId, peer, id, "answer", std::move(sdp));
        bj::object signal = co_await std::move(sealing);
        auto answering = c.actionRetried("answer", bj::object{{"id", id}, {"signal", signal}});
        const bj::object answer = co_await std::move(answering);
        c.call_ = call_answers::readCall(answer);
        c.ensureOpen();
        // For the callee the remote description is the offer set above. The flag goes up only once
        // the server has the answer as well.
        c.remoteSet_ = true;
        c.lastGood_ = c.options_.now();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const Caught caught = Caught::of(failure);
        if (caught.dhMessage && !accepted) {
            // Nothing went to the server: the call rings again and can be accepted once the keys are sorted.
            c.error_ = *caught.dhMessage;
            // Keeps call_ but clears ringingId_, so the next poll that still finds the call
            // ringing starts the notice and the tone again.
            c.release();
        } else {
            if (caught.dhMessage) c.error_ = *caught.dhMessage;
            else c.error_ = l10n::LocalizedText::ofKey(caught.apiStatus == 409 ? "s366" : "s367");
            // After the accept even a key problem ends the call, as the server already counts this
            // device as its owner.
            auto failing = c.failCall();
            co_await std::move(failing);
        }
    }
    // Cleared on every path, because a busy_ left set would block polls, new calls and end().
    c.busy_ = false;
    c.changed();
}

}  // namespace tavik
