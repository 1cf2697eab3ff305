#include "gst_peer_connection.h"

#define GST_USE_UNSTABLE_API
#include <gst/audio/gstaudiobasesink.h>
#include <gst/audio/gstaudiobasesrc.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <qcoro/qcorofuture.h>
#include <QCryptographicHash>
#include <QSslCertificate>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "gst_bridge.h"
#include "ice_servers.h"
#include "platform/platform_error.h"

namespace tavik::runner {

namespace {

std::atomic<int> nextPipeline{0};

// Voice is processed and coded at 16 kHz (wideband, 8 kHz of audio bandwidth): echo cancellation, noise
// suppression and gain control cost a fraction of their 48 kHz work, which splits the signal into three
// bands and cancels the echo in the lowest only. The device's own rate is converted at either end.
constexpr int kVoiceRate = 16000;

// A webrtcbin action with a promise, waited for on the calling (worker) thread; the reply, or null.
const GstStructure* ask(GstElement* webrtc, const char* action, GstWebRTCSessionDescription* description,
                        GstPromise* promise) {
    if (description) g_signal_emit_by_name(webrtc, action, description, promise);
    else g_signal_emit_by_name(webrtc, action, nullptr, promise);
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return nullptr;
    return gst_promise_get_reply(promise);
}

// Sets `sdp` as the remote description: "" on success, else what failed.
std::string setRemote(GstElement* webrtc, const std::string& sdp, GstWebRTCSDPType type) {
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK) return "unreadable SDP";
    GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(type, message);
    GstPromise* promise = gst_promise_new();
    const GstStructure* reply = ask(webrtc, "set-remote-description", description, promise);
    std::string failure;
    if (reply && gst_structure_has_field(reply, "error")) failure = "remote description refused";
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(description);
    return failure;
}

// Creates an offer or answer and sets it as the local description: "" on success, else what failed.
std::string createLocal(GstElement* webrtc, bool offer) {
    GstPromise* promise = gst_promise_new();
    const GstStructure* reply = ask(webrtc, offer ? "create-offer" : "create-answer", nullptr, promise);
    GstWebRTCSessionDescription* description = nullptr;
    if (reply) {
        gst_structure_get(reply, offer ? "offer" : "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                          nullptr);
    }
    gst_promise_unref(promise);
    if (!description) return offer ? "no offer" : "no answer";
    GstPromise* local = gst_promise_new();
    const GstStructure* localReply = ask(webrtc, "set-local-description", description, local);
    std::string failure;
    if (localReply && gst_structure_has_field(localReply, "error")) failure = "local description refused";
    gst_promise_unref(local);
    gst_webrtc_session_description_free(description);
    return failure;
}

QCoro::Task<void> awaitStep(QFuture<std::string> step) {
    const std::string failure = co_await step;
    if (!failure.empty()) throw platform::PlatformError("WebRTC: " + failure);
}

}  // namespace

// What GStreamer's threads touch: element references, the held-back audio, the gathered candidates. Kept
// alive by the signal handlers and worker steps that use it.
struct GstPeerConnection::Shared {
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    GstElement* mix = nullptr;
    GstElement* silence = nullptr;
    GstElement* sendValve = nullptr;
    GstElement* mic = nullptr;
    std::shared_ptr<GstBridge> bridge;
    GstPeerConnection* owner = nullptr;  // dereferenced only in queued calls, which end with the bridge
    std::atomic<bool> allowed{false};
    std::atomic<std::uint64_t> receivedPackets{0};
    std::mutex mutex;
    std::vector<GstElement*> receiveValves;
    std::vector<std::pair<unsigned, std::string>> candidates;

    ~Shared() {
        for (GstElement* valve : receiveValves) gst_object_unref(valve);
        for (GstElement* e : {mic, sendValve, silence, mix, webrtc, pipeline})
            if (e) gst_object_unref(e);
    }

    void post(void (GstPeerConnection::*method)()) {
        GstPeerConnection* target = owner;
        bridge->post([target, method] { (target->*method)(); });
    }

    // The peer's audio: depayload, decode and mix into the speaker branch, behind a valve.
    void linkRemote(GstPad* pad) {
        GstCaps* caps = gst_pad_get_current_caps(pad);
        if (!caps) caps = gst_pad_query_caps(pad, nullptr);
        const GstStructure* s = gst_caps_get_structure(caps, 0);
        const bool rtp = gst_structure_has_name(s, "application/x-rtp");
        gst_caps_unref(caps);
        if (!rtp) return;
        GError* error = nullptr;
        GstElement* chain = gst_parse_bin_from_description(
            ("valve name=receive drop=true ! rtpopusdepay ! opusdec ! audioconvert ! audioresample ! "
             "capsfilter caps=audio/x-raw,rate=" + std::to_string(kVoiceRate) + ",channels=1").c_str(),
            TRUE, &error);
        if (!chain) {
            if (error) g_error_free(error);
            return;
        }
        GstElement* valve = gst_bin_get_by_name(GST_BIN(chain), "receive");
        // The packets the open valve lets through: the first tells that the peer's audio really arrives,
        // their count that it goes on arriving. The probe ends with the pipeline, which stops before this
        // state goes.
        GstPad* passed = gst_element_get_static_pad(valve, "src");
        gst_pad_add_probe(
            passed, GST_PAD_PROBE_TYPE_BUFFER,
            +[](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
                auto* shared = static_cast<Shared*>(data);
                if (shared->receivedPackets.fetch_add(1) == 0) shared->post(&GstPeerConnection::onRemoteMedia);
                return GST_PAD_PROBE_OK;
            },
            this, nullptr);
        gst_object_unref(passed);
        // Once the peer's decoded audio reaches the mixer, the mixer keeps the speaker fed (it fills a late
        // peer's gaps with silence itself): the silence branch ends, and its two streaming threads with it.
        GstPad* decoded = gst_element_get_static_pad(chain, "src");
        gst_pad_add_probe(
            decoded, GST_PAD_PROBE_TYPE_BUFFER,
            +[](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
                gst_element_send_event(static_cast<Shared*>(data)->silence, gst_event_new_eos());
                return GST_PAD_PROBE_REMOVE;
            },
            this, nullptr);
        gst_object_unref(decoded);
        {
            std::lock_guard lock(mutex);
            receiveValves.push_back(valve);
            g_object_set(valve, "drop", allowed.load() ? FALSE : TRUE, nullptr);
        }
        gst_bin_add(GST_BIN(pipeline), chain);
        gst_element_sync_state_with_parent(chain);
        GstPad* sink = gst_element_get_static_pad(chain, "sink");
        gst_pad_link(pad, sink);
        gst_object_unref(sink);
        GstPad* mixPad = gst_element_request_pad_simple(mix, "sink_%u");
        GstPad* source = gst_element_get_static_pad(chain, "src");
        gst_pad_link(source, mixPad);
        gst_object_unref(source);
        gst_object_unref(mixPad);
    }
};

namespace {

using SharedPtr = std::shared_ptr<GstPeerConnection::Shared>;

// Sound devices and the RTP session, as they are added (also those an auto element picks when it starts).
// The microphone's ring buffer holds three seconds: a source that delivers in large bursts (PulseAudio's
// sine source hands over two seconds at once, Bluetooth and some PipeWire set-ups do similar) overran the
// usual 200 ms, and the source skipped what it could not hold: the peer heard silence with short bursts.
// The buffer adds no delay to a source that delivers in small periods: its reported minimum latency stays
// one 20 ms period, an Opus frame. The microphone offers no clock, so the speaker's clock runs the pipeline
// and playback never resamples against the capture device's clock; 100 ms of playback buffer is enough
// for a call. The sending RTP session stamps its reports without the pipeline latency, which webrtcbin's
// transport bin does not pass on (it warned at every packet otherwise).
void tuneElement(GstElement* element) {
    if (GST_IS_AUDIO_BASE_SRC(element)) {
        g_object_set(element, "provide-clock", FALSE, "buffer-time", static_cast<gint64>(3'000'000), "latency-time",
                     static_cast<gint64>(20'000), nullptr);
    } else if (GST_IS_AUDIO_BASE_SINK(element)) {
        g_object_set(element, "buffer-time", static_cast<gint64>(100'000), "latency-time",
                     static_cast<gint64>(20'000), nullptr);
    } else if (g_str_equal(G_OBJECT_TYPE_NAME(element), "GstRtpSession")) {
        g_object_set(element, "rtcp-sync-send-time", FALSE, nullptr);
    }
}

void tuneElements(GstBin* bin) {
    GstIterator* it = gst_bin_iterate_recurse(bin);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        tuneElement(GST_ELEMENT(g_value_get_object(&item)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

// Candidates come from the host and the server's STUN and TURN servers only. libnice would also ask the
// router for a UPnP port mapping (a port of the router opened to this device for the call) and hold every
// ICE gathering back by its 200 ms discovery time-out.
void withoutUpnp(GstElement* webrtc) {
    GObject* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (!ice) return;
    GObject* agent = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp")) g_object_set(agent, "upnp", FALSE, nullptr);
        g_object_unref(agent);
    }
    g_object_unref(ice);
}

void releaseShared(gpointer data, GClosure*) {
    delete static_cast<SharedPtr*>(data);
}

void onPadAdded(GstElement*, GstPad* pad, gpointer data) {
    (*static_cast<SharedPtr*>(data))->linkRemote(pad);
}

void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    auto& shared = *static_cast<SharedPtr*>(data);
    std::lock_guard lock(shared->mutex);
    shared->candidates.emplace_back(mline, candidate);
}

}  // namespace

GstPeerConnection::GstPeerConnection(const Options& options, const std::string& iceConfigurationJson)
    : shared_(std::make_shared<Shared>()), bridge_(std::make_shared<GstBridge>()), outputLevel_(options.outputLevel) {
    const int n = nextPipeline.fetch_add(1);
    const std::string probe = "tavikprobe" + std::to_string(n);
    // The speaker's level is measured only where someone listens for it.
    const std::string meter =
        options.outputLevel ? "level name=meter interval=50000000 post-messages=true ! " : std::string();
    const std::string rate = std::to_string(kVoiceRate);
    const std::string description =
        "webrtcbin name=webrtc bundle-policy=max-bundle latency=40 "
        // The microphone: echo cancellation, noise suppression and gain control before the encoder. It is
        // opened at 48 kHz where it offers that and resampled here: a source that delivers in blocks, resampled
        // by the sound server instead, was heard up to a block (two seconds) later.
        + options.source +
        " ! audio/x-raw,rate=48000;audio/x-raw ! audioconvert ! audioresample ! audio/x-raw,rate=" + rate + ",channels=1 ! "
        "webrtcdsp probe=" + probe + " echo-cancel=true noise-suppression=true gain-control=true ! "
        // 40 ms per packet: each packet costs a wakeup of every thread on its way (encrypting, the socket,
        // the peer's receiver, jitter buffer and decoder), and halving their number saved a fifth of a call's
        // CPU; the voice is coded the same, 20 ms later than with the usual 20 ms frames.
        "audioconvert ! volume name=mic ! opusenc frame-size=40 ! rtpopuspay pt=111 ! valve name=send drop=true ! "
        "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000 ! webrtc. "
        // The speaker: the peer's audio is mixed in here once it arrives; the echo probe tells webrtcdsp
        // what the speaker plays, at the rate it processes.
        // The queue lets the live silence wait as long as the peer's audio needs (jitter buffer, decoder), so
        // that the mixer can agree on one latency for both; the silence ends once the peer's audio flows. The
        // mixer hands on 20 ms at a time rather than its default 10 ms.
        "audiotestsrc name=silence is-live=true wave=silence ! audio/x-raw,rate=" + rate + ",channels=1 ! queue name=silencequeue ! "
        "audiomixer name=mix output-buffer-duration=20000000 ! "
        "audioconvert ! audioresample ! audio/x-raw,rate=" + rate + ",channels=1 ! webrtcechoprobe name=" + probe +
        " ! audioconvert ! audioresample ! " + meter + options.sink;
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error) {
        const std::string text = error->message;
        g_error_free(error);
        if (pipeline) gst_object_unref(pipeline);
        throw platform::PlatformError("WebRTC pipeline: " + text);
    }
    Shared& s = *shared_;
    s.pipeline = pipeline;
    s.webrtc = gst_bin_get_by_name(GST_BIN(pipeline), "webrtc");
    s.mix = gst_bin_get_by_name(GST_BIN(pipeline), "mix");
    s.silence = gst_bin_get_by_name(GST_BIN(pipeline), "silence");
    s.sendValve = gst_bin_get_by_name(GST_BIN(pipeline), "send");
    s.mic = gst_bin_get_by_name(GST_BIN(pipeline), "mic");
    s.bridge = bridge_;
    s.owner = this;
    pipeline_ = pipeline;
    webrtc_ = s.webrtc;
    tuneElements(GST_BIN(pipeline));
    g_signal_connect(pipeline, "deep-element-added",
                     G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer) { tuneElement(element); }), nullptr);

    withoutUpnp(webrtc_);
    // The server's ICE servers.
    for (const std::string& address : ice_servers::addresses(iceConfigurationJson)) {
        if (address.starts_with("stun://")) {
            g_object_set(webrtc_, "stun-server", address.c_str(), nullptr);
        } else {
            gboolean added = FALSE;
            g_signal_emit_by_name(webrtc_, "add-turn-server", address.c_str(), &added);
        }
    }

    const auto connect = [this](const char* signal, GCallback callback) {
        handlers_.push_back(
            g_signal_connect_data(webrtc_, signal, callback, new SharedPtr(shared_), releaseShared, GConnectFlags(0)));
    };
    connect("pad-added", G_CALLBACK(onPadAdded));
    connect("on-ice-candidate", G_CALLBACK(onIceCandidate));
    connect("notify::connection-state", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                (*static_cast<SharedPtr*>(data))->post(&GstPeerConnection::onStateChanged);
            }));
    connect("notify::ice-gathering-state", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                (*static_cast<SharedPtr*>(data))->post(&GstPeerConnection::onGatheringChanged);
            }));

    // Errors and the speaker's level, from whatever thread posts them, become queued calls.
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(
        bus,
        +[](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
            auto& shared = *static_cast<SharedPtr*>(data);
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                shared->post(&GstPeerConnection::onError);
            } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT &&
                       gst_structure_has_name(gst_message_get_structure(message), "level")) {
                const GValue* rms = gst_structure_get_value(gst_message_get_structure(message), "rms");
                double loudest = -200.0;
                G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                if (rms && G_VALUE_HOLDS(rms, g_value_array_get_type())) {
                    const GValueArray* values = static_cast<const GValueArray*>(g_value_get_boxed(rms));
                    for (guint i = 0; values && i < values->n_values; ++i)
                        loudest = std::max(loudest, g_value_get_double(g_value_array_get_nth(
                                                        const_cast<GValueArray*>(values), i)));
                }
                G_GNUC_END_IGNORE_DEPRECATIONS
                GstPeerConnection* target = shared->owner;
                shared->bridge->post([target, loudest] {
                    if (target->outputLevel_) target->outputLevel_(loudest);
                });
            }
            return GST_BUS_DROP;
        },
        new SharedPtr(shared_), +[](gpointer data) { delete static_cast<SharedPtr*>(data); });
    gst_object_unref(bus);

    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        close();
        throw platform::PlatformError("WebRTC pipeline does not start (no microphone or speaker?)");
    }
}

GstPeerConnection::~GstPeerConnection() {
    close();
}

QCoro::Task<void> GstPeerConnection::createOffer() {
    SharedPtr shared = shared_;
    auto step = QtConcurrent::run([shared] { return createLocal(shared->webrtc, true); });
    co_await awaitStep(std::move(step));
}

QCoro::Task<void> GstPeerConnection::createAnswer(std::string remoteOfferSdp) {
    SharedPtr shared = shared_;
    auto step = QtConcurrent::run([shared, remoteOfferSdp] {
        const std::string failure = setRemote(shared->webrtc, remoteOfferSdp, GST_WEBRTC_SDP_TYPE_OFFER);
        return failure.empty() ? createLocal(shared->webrtc, false) : failure;
    });
    co_await awaitStep(std::move(step));
}

QCoro::Task<void> GstPeerConnection::setRemoteAnswer(std::string remoteAnswerSdp) {
    SharedPtr shared = shared_;
    auto step = QtConcurrent::run(
        [shared, remoteAnswerSdp] { return setRemote(shared->webrtc, remoteAnswerSdp, GST_WEBRTC_SDP_TYPE_ANSWER); });
    co_await awaitStep(std::move(step));
}

std::string GstPeerConnection::localDescription() const {
    if (closed_) return {};
    GstWebRTCSessionDescription* description = nullptr;
    g_object_get(webrtc_, "local-description", &description, nullptr);
    if (!description) return {};
    gchar* text = gst_sdp_message_as_text(description->sdp);
    std::string sdp = text;
    g_free(text);
    gst_webrtc_session_description_free(description);
    // Candidates the description does not carry yet go in after their media section's lines.
    std::vector<std::pair<unsigned, std::string>> candidates;
    {
        std::lock_guard lock(shared_->mutex);
        candidates = shared_->candidates;
    }
    for (const auto& [mline, candidate] : candidates) {
        const std::string line = "a=" + candidate + "\r\n";
        if (sdp.find(line) != std::string::npos) continue;
        std::size_t at = 0;
        for (unsigned i = 0; i <= mline; ++i) {
            at = sdp.find("\r\nm=", at);
            if (at == std::string::npos) break;
            at += 2;
        }
        if (at == std::string::npos) continue;
        const std::size_t next = sdp.find("\r\nm=", at);
        sdp.insert(next == std::string::npos ? sdp.size() : next + 2, line);
    }
    return sdp;
}

bool GstPeerConnection::iceGatheringComplete() const {
    if (closed_) return false;
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc_, "ice-gathering-state", &state, nullptr);
    return state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE;
}

void GstPeerConnection::setMicrophoneMuted(bool muted) {
    if (!closed_) g_object_set(shared_->mic, "mute", muted ? TRUE : FALSE, nullptr);
}

void GstPeerConnection::allowMedia() {
    if (closed_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->allowed = true;
    g_object_set(shared_->sendValve, "drop", FALSE, nullptr);
    for (GstElement* valve : shared_->receiveValves) g_object_set(valve, "drop", FALSE, nullptr);
}

std::uint64_t GstPeerConnection::receivedPackets() const {
    return shared_->receivedPackets.load();
}

void GstPeerConnection::close() {
    if (closed_) return;
    closed_ = true;
    bridge_->close();
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    // The handlers hold the shared state, which holds the pipeline: disconnecting breaks that circle.
    for (const gulong handler : handlers_) g_signal_handler_disconnect(webrtc_, handler);
    handlers_.clear();
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    state_ = platform::PeerConnectionState::Closed;
}

void GstPeerConnection::addListener(platform::PeerConnectionListener* listener) {
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void GstPeerConnection::removeListener(platform::PeerConnectionListener* listener) {
    std::erase(listeners_, listener);
}

template <class Call>
void GstPeerConnection::each(Call call) {
    const auto copy = listeners_;
    for (auto* listener : copy)
        if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) call(*listener);
}

void GstPeerConnection::onStateChanged() {
    if (closed_) return;
    GstWebRTCPeerConnectionState raw = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc_, "connection-state", &raw, nullptr);
    using S = platform::PeerConnectionState;
    S state = S::New;
    switch (raw) {
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: state = S::Connecting; break;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: state = S::Connected; break;
        case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: state = S::Disconnected; break;
        case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: state = S::Failed; break;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: state = S::Closed; break;
        default: break;
    }
    if (state == S::Connected && !certificateReported_) {
        // Connected means the DTLS handshake is done: the peer's certificate is known.
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_signal_emit_by_name(webrtc_, "get-transceiver", 0, &transceiver);
        std::string fingerprint;
        if (transceiver) {
            GstWebRTCRTPSender* sender = nullptr;
            g_object_get(transceiver, "sender", &sender, nullptr);
            if (sender) {
                GstWebRTCDTLSTransport* transport = nullptr;
                g_object_get(sender, "transport", &transport, nullptr);
                if (transport) {
                    gchar* pem = nullptr;
                    g_object_get(transport, "remote-certificate", &pem, nullptr);
                    if (pem) {
                        const auto certificates = QSslCertificate::fromData(QByteArray(pem), QSsl::Pem);
                        if (!certificates.isEmpty())
                            fingerprint = certificates.first().digest(QCryptographicHash::Sha256).toHex().toStdString();
                        g_free(pem);
                    }
                    gst_object_unref(transport);
                }
                gst_object_unref(sender);
            }
            gst_object_unref(transceiver);
        }
        certificateReported_ = true;
        each([&](platform::PeerConnectionListener& l) { l.onRemoteCertificate(fingerprint); });
        if (closed_) return;
    }
    if (state == state_) return;
    state_ = state;
    each([&](platform::PeerConnectionListener& l) { l.onConnectionState(state); });
}

void GstPeerConnection::onGatheringChanged() {
    if (closed_ || gatheringReported_ || !iceGatheringComplete()) return;
    gatheringReported_ = true;
    each([](platform::PeerConnectionListener& l) { l.onIceGatheringComplete(); });
}

void GstPeerConnection::onRemoteMedia() {
    if (closed_) return;
    each([](platform::PeerConnectionListener& l) { l.onRemoteMedia(); });
}

void GstPeerConnection::onError() {
    if (closed_ || state_ == platform::PeerConnectionState::Failed) return;
    state_ = platform::PeerConnectionState::Failed;
    each([](platform::PeerConnectionListener& l) { l.onConnectionState(platform::PeerConnectionState::Failed); });
}

}  // namespace tavik::runner
