#include "gst_webrtc.h"

#include <gst/gst.h>
#include <qcoro/qcorofuture.h>
#include <QtConcurrent/QtConcurrentRun>

#include <mutex>
#include <thread>

#include "gst_peer_connection.h"
#include "gst_tone_player.h"
#include "platform/platform_error.h"

namespace tavik::runner {

namespace {

bool initialised() {
    static const bool ok = gst_init_check(nullptr, nullptr, nullptr);
    return ok;
}

constexpr const char* kCallElements[] = {"webrtcbin", "nicesrc", "nicesink", "dtlsdec", "dtlsenc", "srtpenc",
                                         "srtpdec", "rtpbin", "webrtcdsp", "webrtcechoprobe", "opusenc",
                                         "opusdec", "rtpopuspay", "rtpopusdepay", "audiomixer", "valve", "level",
                                         "audioconvert", "audioresample", "audiotestsrc", "volume", "queue",
                                         "capsfilter", "appsrc", "pulsesrc", "pulsesink", "autoaudiosrc",
                                         "autoaudiosink"};

void loadElements() {
    for (const char* name : kCallElements) {
        if (GstElementFactory* factory = gst_element_factory_find(name)) {
            if (GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory)))
                gst_object_unref(loaded);
            gst_object_unref(factory);
        }
    }
}

void load() {
    if (!initialised()) return;
    // The first DTLS element makes the process's certificate (an RSA key, the larger part of the load);
    // later ones share it. It is made on a thread of its own while the other elements load, so that a call
    // accepted the moment it rings waits for the longer of the two rather than for both.
    std::thread certificate([] {
        if (GstElement* dtls = gst_element_factory_make("dtlsdec", nullptr))
            gst_object_unref(gst_object_ref_sink(dtls));
    });
    loadElements();
    certificate.join();
}

// The background load; set once, on the Qt thread.
QFuture<void>& loading() {
    static QFuture<void> future;
    return future;
}

}  // namespace

GstWebRtc::GstWebRtc() : GstWebRtc(Options{}) {}

GstWebRtc::GstWebRtc(Options options) : options_(std::move(options)) {}

bool GstWebRtc::supported() const {
    if (!initialised()) return false;
    for (const char* name : {"webrtcbin", "nicesrc", "webrtcdsp", "webrtcechoprobe", "opusenc", "opusdec",
                             "rtpopuspay", "rtpopusdepay", "audiomixer", "valve", "level", "appsrc"}) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (!factory) return false;
        gst_object_unref(factory);
    }
    return true;
}

void GstWebRtc::prepare() {
    static std::once_flag once;
    std::call_once(once, [] { loading() = QtConcurrent::run(load); });
}

QCoro::Task<std::unique_ptr<platform::PeerConnection>> GstWebRtc::createPeerConnection(
    std::string iceConfigurationJson) {
    // A call that comes soon after the stack began loading waits for it here rather than on GStreamer's
    // locks, which would hold the window still while the certificate is made.
    prepare();
    co_await loading();
    if (!supported()) throw platform::UnsupportedError("audio calls need GStreamer's WebRTC elements");
    GstPeerConnection::Options options{options_.source, options_.sink, options_.outputLevel};
    std::unique_ptr<platform::PeerConnection> connection =
        std::make_unique<GstPeerConnection>(options, iceConfigurationJson);
    co_return connection;
}

std::unique_ptr<platform::AudioPlayer> GstWebRtc::createTonePlayer() {
    if (!initialised()) return nullptr;
    return std::make_unique<GstTonePlayer>(options_.sink);
}

}  // namespace tavik::runner
