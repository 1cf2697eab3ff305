#pragma once

// The ring tone of an incoming call: half a second of 440 Hz and 1.5 s of silence, 16 kHz mono, looped.

#include <cstdint>
#include <vector>

#include "message_pipeline/core/bytes.h"

namespace tavik::ring_tone {

inline constexpr int kSampleCount = 32000;
inline constexpr int kToneSamples = 8000;

std::vector<std::int16_t> samples();
// The samples in the voice notes' WAV form (64,044 bytes).
Bytes wav();

}  // namespace tavik::ring_tone
