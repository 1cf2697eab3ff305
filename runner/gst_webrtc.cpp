#include "gst_webrtc.h"

#include <gst/gst.h>

#include "gst_peer_connection.h"
#include "gst_tone_player.h"
#include "platform/platform_error.h"

namespace tavik::runner {

namespace {

bool initialised() {
    static const bool ok = gst_init_check(nullptr, nullptr, nullptr);
    return ok;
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

QCoro::Task<std::unique_ptr<platform::PeerConnection>> GstWebRtc::createPeerConnection(
    std::string iceConfigurationJson) {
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
