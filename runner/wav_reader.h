#pragma once

// Reads the WAV bytes the player is handed: RIFF/WAVE with a PCM "fmt " chunk of 16-bit samples and one
// "data" chunk; other chunks are skipped. Anything else, or a chunk that runs past the end, is refused.

#include <QByteArray>

#include "platform/platform_types.h"

namespace tavik::runner {

struct WavAudio {
    int sampleRate = 0;
    int channels = 0;
    QByteArray pcm;  // interleaved little-endian 16-bit samples, a whole number of frames
};

// Throws platform::PlatformError("Invalid WAV").
WavAudio readWav(const platform::Bytes& wav);

}  // namespace tavik::runner
