#pragma once

// The WAV form of voice notes: a 44-byte header and 16-bit little-endian mono PCM at 16 kHz.

#include <cstddef>
#include <cstdint>

#include "message_pipeline/core/bytes.h"

namespace tavik::attachments {

inline constexpr std::size_t kWavHeaderSize = 44;
inline constexpr std::uint32_t kSampleRate = 16000;
inline constexpr std::uint32_t kBytesPerSecond = 32000;
inline constexpr std::size_t kMaxPcmSize = 3840000;  // 120 s
inline constexpr std::size_t kMinWavSize = kWavHeaderSize + 2;
inline constexpr std::size_t kMaxWavSize = kWavHeaderSize + kMaxPcmSize;

// The header followed by the PCM; FormatError("Invalid PCM") unless the length is even and 2 to 3,840,000.
Bytes voiceWav(ByteView pcm);

// Milliseconds of audio, rounded down; FormatError("Invalid WAV") for anything but exactly the header that
// voiceWav writes followed by its PCM (no other chunk, format or size).
std::int64_t voiceDuration(ByteView wav);

}  // namespace tavik::attachments
