/*
 * Computes the ring tone as 16-bit samples and packs them into a WAV.
 */
#include "tavik_messenger/calls/ring_tone.h"

#include <cmath>
#include <numbers>

#include "message_pipeline/attachments/voice_wav.h"

namespace tavik::ring_tone {

std::vector<std::int16_t> samples() {
    std::vector<std::int16_t> out(kSampleCount, 0);
    for (int i = 0; i < kToneSamples; ++i) {
        // 8000 samples at 16 kHz hold exactly 220 periods of 440 Hz, so the tone runs into the
        // silence near zero, without a jump.
        const double angle = 2.0 * i * std::numbers::pi * 440.0 / 16000.0;
        out[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(std::trunc(2800.0 * std::sin(angle)));
    }
    return out;
}

Bytes wav() {
    const std::vector<std::int16_t> pcm = samples();
    Bytes bytes;
    bytes.reserve(pcm.size() * 2);
    for (const std::int16_t sample : pcm) {
        // Low byte first, as WAV wants it: 2800 is 0x0AF0 and becomes F0 0A.
        const auto value = static_cast<std::uint16_t>(sample);
        bytes.push_back(static_cast<std::uint8_t>(value & 0xff));
        bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    return attachments::voiceWav(bytes);
}

}  // namespace tavik::ring_tone
