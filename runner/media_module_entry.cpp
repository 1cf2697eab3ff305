// The entry point of the media module.

#include <QtCore/qglobal.h>

#include <type_traits>

#include "media_services.h"
#include "qt_audio_playback.h"
#include "qt_audio_recorder.h"

#if defined(TAVIK_GSTREAMER_WEBRTC)
#include "gst_webrtc.h"
#else
#include "unsupported_webrtc.h"
#endif

// Fills the caller's struct with the sound services, choosing the WebRTC one at build time. C
// linkage and the export keep the name findable by dlsym(); `out` is written unchecked, so it must
// not be null.
extern "C" Q_DECL_EXPORT void tavik_media_create(tavik::runner::MediaServices* out) {
    using namespace tavik::runner;
#if defined(TAVIK_GSTREAMER_WEBRTC)
    out->webrtc = std::make_shared<GstWebRtc>();
#else
    out->webrtc = std::make_shared<UnsupportedWebRtc>();
#endif
    out->recorder = std::make_shared<QtAudioRecorder>();
    out->playback = std::make_shared<QtAudioPlayback>();
}

// The loader calls it through this type.
static_assert(std::is_same_v<decltype(&tavik_media_create), TavikMediaCreate>);
