/*
 * Runs the media of one call at a time over a platform peer connection, and plays the ring tone. A
 * caller goes through setup(), description("offer") and setRemoteDescription("answer"); the
 * answering side through setup(), setRemoteDescription("offer") and description("answer"). The
 * call is reported as connected only when the connection is up, the certificate matches the remote
 * SDP and audio has arrived. release() and each failure raise generation_, by which a coroutine
 * resumed later sees that its connection is gone.
 */
#include "tavik_messenger/calls/webrtc_call_media.h"

#include <qcoro/qcorotimer.h>
#include <QTimer>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/calls/sdp_fingerprint.h"

namespace tavik {

namespace {

// The player is held by value, so it outlives the awaits even if stopRing() empties ring_
// meanwhile.
QCoro::Task<void> playLooped(std::shared_ptr<platform::AudioPlayer> player, Bytes wav) {
    try {
        player->setLooping(true);
        auto loading = player->load(std::move(wav));
        co_await std::move(loading);
        auto playing = player->play();
        co_await std::move(playing);
    } catch (...) {
        // A missing ring is no failure of the call.
    }
}

QCoro::Task<void> stopQuietly(std::shared_ptr<platform::AudioPlayer> player) {
    try {
        auto stopping = player->stop();
        co_await std::move(stopping);
    } catch (...) {
    }
}

}  // namespace

WebRtcCallMedia::WebRtcCallMedia(std::shared_ptr<platform::WebRtc> webrtc,
                                 std::shared_ptr<platform::AudioPlayback> playback)
    : WebRtcCallMedia(std::move(webrtc), std::move(playback), Options{}) {}

WebRtcCallMedia::WebRtcCallMedia(std::shared_ptr<platform::WebRtc> webrtc,
                                 std::shared_ptr<platform::AudioPlayback> playback, Options options)
    : webrtc_(std::move(webrtc)),
      playback_(std::move(playback)),
      options_(std::move(options)),
      liveness_(options_.liveness) {
    mediaTimer_.setSingleShot(true);
    iceStepTimer_.setSingleShot(true);
    QObject::connect(&mediaTimer_, &QTimer::timeout, [this] {
        // Connected and checked, yet nothing arrives: the bar must not say "in call" over silence.
        if (connection_ && allowed_ && !mediaArrived_) fail(Failure::Connection);
    });
    QObject::connect(&livenessTimer_, &QTimer::timeout, [this] { checkLiveness(); });
}

void WebRtcCallMedia::prepare() {
    if (webrtc_) webrtc_->prepare();
}

WebRtcCallMedia::~WebRtcCallMedia() {
    release();
    stopRing();
}

// To be called anew after each await: release() may have run in between, and a reference kept from
// before would then dangle.
platform::PeerConnection& WebRtcCallMedia::current(std::uint64_t generation) const {
    if (!connection_ || generation != generation_) throw StateError("Call client closed");
    return *connection_;
}

QCoro::Task<void> WebRtcCallMedia::setup(boost::json::object configuration, Events events) {
    release();
    const std::uint64_t generation = ++generation_;
    if (!webrtc_) throw StateError("No WebRTC stack");
    auto creating = webrtc_->createPeerConnection(json::compact(configuration));
    std::unique_ptr<platform::PeerConnection> connection = co_await std::move(creating);
    // A release() or another setup() came while the connection was being created. Nobody else
    // knows this connection yet, so it is closed here.
    if (generation != generation_) {
        connection->close();
        throw StateError("Call client closed");
    }
    connection_ = std::move(connection);
    connection_->addListener(this);
    events_ = std::move(events);
    liveness_.reset();
    livenessTimer_.start(options_.livenessStep);
}

QCoro::Task<std::string> WebRtcCallMedia::description(std::string type) {
    const std::uint64_t generation = generation_;
    if (type == "offer") {
        auto offering = current(generation).createOffer();
        co_await std::move(offering);
    } else {
        // The answer is made from the stored offer, so setRemoteDescription("offer") must have
        // come first.
        if (!remoteOffer_) throw StateError("No remote offer");
        auto answering = current(generation).createAnswer(*remoteOffer_);
        co_await std::move(answering);
    }
    const auto deadline = std::chrono::steady_clock::now() + options_.iceWait;
    // Running out of time is no error in itself: the candidates gathered so far are used, and only
    // a description with none is refused. After a release() the next look throws in current().
    while (!current(generation).iceGatheringComplete() && std::chrono::steady_clock::now() < deadline) {
        iceStepTimer_.start(options_.iceStep);
        co_await iceStepTimer_;
    }
    std::string sdp = current(generation).localDescription();
    if (sdp.find("a=candidate:") == std::string::npos) throw StateError("No ICE candidates");
    co_return sdp;
}

QCoro::Task<void> WebRtcCallMedia::setRemoteDescription(std::string type, std::string sdp) {
    const std::uint64_t generation = generation_;
    // Throws if there is no connection, before any remote description is stored.
    current(generation);
    // What the peer's certificate is checked against: the description the key layer authenticated.
    remoteSdp_ = sdp;
    if (type == "offer") {
        remoteOffer_ = std::move(sdp);
        co_return;
    }
    // The certificate event may come while this is awaited. remoteSdp_ is set before it, as
    // onRemoteCertificate() fails the call when there is no SDP to compare with.
    auto applying = current(generation).setRemoteAnswer(std::move(sdp));
    co_await std::move(applying);
}

void WebRtcCallMedia::release() {
    // Comes first, so that whatever awaits on the old connection finds its generation outdated.
    ++generation_;
    events_ = {};
    remoteOffer_.reset();
    remoteSdp_.reset();
    connected_ = false;
    allowed_ = false;
    mediaArrived_ = false;
    mediaTimer_.stop();
    livenessTimer_.stop();
    liveness_.reset();
    // connection_ is empty before close() runs, so an event raised by closing finds no connection,
    // and a second release() has nothing to close.
    if (auto connection = std::move(connection_)) {
        connection->removeListener(this);
        connection->close();
        // The connection may be the one calling us right now (a state or certificate event): it goes only
        // once that call has returned.
        platform::PeerConnection* closing = connection.release();
        QTimer::singleShot(0, [closing] { delete closing; });
    }
}

void WebRtcCallMedia::setMuted(bool muted) {
    if (connection_) connection_->setMicrophoneMuted(muted);
}

void WebRtcCallMedia::onConnectionState(platform::PeerConnectionState state) {
    using S = platform::PeerConnectionState;
    // Starts the clock of a disconnected connection, or clears it in any other state. A short drop
    // reports false and then true again, because allowed_ and mediaArrived_ stay set.
    liveness_.state(state, options_.now());
    if (state == S::Failed) {
        fail(Failure::Connection);
        return;
    }
    connected_ = state == S::Connected;
    reportConnected();
}

void WebRtcCallMedia::reportConnected() {
    // Connected counts only once the certificate was checked, the audio let through and the peer's heard.
    if (events_.connected) events_.connected(connected_ && allowed_ && mediaArrived_);
}

void WebRtcCallMedia::onRemoteCertificate(std::string sha256Hex) {
    if (!connection_) return;
    // Without a remote description there is nothing to check against, and that counts as a
    // mismatch.
    if (!remoteSdp_ || !sdp_fingerprint::matches(*remoteSdp_, sha256Hex)) {
        fail(Failure::Certificate);
        return;
    }
    allowed_ = true;
    connection_->allowMedia();
    // From here the peer's audio has mediaWait to arrive; onRemoteMedia() stops the timer.
    if (!mediaArrived_) mediaTimer_.start(options_.mediaWait);
    if (connected_ && mediaArrived_) reportConnected();
}

void WebRtcCallMedia::onRemoteMedia() {
    // Audio counts only after the certificate check, and only its first arrival matters.
    if (!connection_ || !allowed_ || mediaArrived_) return;
    mediaArrived_ = true;
    mediaTimer_.stop();
    if (connected_) reportConnected();
}

void WebRtcCallMedia::checkLiveness() {
    if (!connection_) return;
    const auto now = options_.now();
    // The count is taken in before the verdict, so packets since the last look still save the
    // call. With a silence limit of 5 s, a count that stays at 120 from second 10 on ends the call
    // at the first look from second 15.
    liveness_.packets(connection_->receivedPackets(), now);
    if (liveness_.gone(now)) fail(Failure::Lost);
}

void WebRtcCallMedia::onIceGatheringComplete() {
    // A description waiting for the candidates takes them now rather than at its next look.
    if (iceStepTimer_.isActive()) iceStepTimer_.start(0);
}

void WebRtcCallMedia::fail(Failure failure) {
    // Copied because release() clears events_. A further failure of the same connection then finds
    // no callback, so the controller hears of one failure per setup().
    Events events = events_;
    // Nothing more flows on this connection, whatever the controller does next.
    release();
    if (events.failed) events.failed(failure);
}

void WebRtcCallMedia::startRing(Bytes wav) {
    // A ring already under way goes on; a second player would sound over it.
    if (ring_) return;
    try {
        // The platform's playback comes first and the WebRTC stack's tone player is the fallback.
        // With neither, the call stays silent.
        if (playback_ && playback_->supported()) ring_ = playback_->createPlayer();
        else if (webrtc_) ring_ = webrtc_->createTonePlayer();
    } catch (...) {
        ring_.reset();
    }
    if (ring_) playLooped(ring_, std::move(wav));
}

void WebRtcCallMedia::stopRing() {
    // ring_ is emptied before the stop is awaited, so a startRing() right after gets a new player.
    if (auto player = std::move(ring_)) stopQuietly(std::move(player));
}

}  // namespace tavik
