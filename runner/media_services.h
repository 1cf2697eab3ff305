#pragma once

// The sound services that live in the media module (libtavik_media.so), and its one entry point. The
// program does not link the module: the loader opens it on first use, so an account that never calls or
// records voice never maps GStreamer or Qt Multimedia.

#include <memory>

#include "platform/audio_playback.h"
#include "platform/audio_recorder.h"
#include "platform/webrtc.h"

namespace tavik::runner {

struct MediaServices {
    std::shared_ptr<platform::WebRtc> webrtc;
    std::shared_ptr<platform::AudioRecorder> recorder;
    std::shared_ptr<platform::AudioPlayback> playback;
};

// The module's file name and the name of its entry point.
inline constexpr const char* kMediaModuleFile = "libtavik_media.so";
inline constexpr const char* kMediaModuleEntry = "tavik_media_create";

}  // namespace tavik::runner

// Makes the three services; called once, on the Qt thread.
extern "C" {
using TavikMediaCreate = void (*)(tavik::runner::MediaServices* out);
}
