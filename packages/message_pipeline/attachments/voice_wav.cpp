/*
 * Turns raw voice PCM into a WAV body and measures such a body again. voiceWav writes the header
 * field by field through put, put16 and put32, and voiceDuration reads the same fields back at
 * fixed offsets with get16, get32 and hasTag. Both use the same format constants, so a changed
 * header field or offset has to be changed on the two sides together.
 */
#include "message_pipeline/attachments/voice_wav.h"

#include <algorithm>
#include <string_view>

#include "message_pipeline/core/errors.h"

namespace tavik::attachments {

namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kChannels = 1;
constexpr std::uint16_t kBlockAlign = 2;
constexpr std::uint16_t kBitsPerSample = 16;
constexpr std::uint32_t kFmtSize = 16;
// RIFF size = PCM length + the 36 header bytes after the RIFF size field.
constexpr std::uint32_t kRiffOverhead = 36;

void put(Bytes& out, std::string_view tag) {
    out.insert(out.end(), tag.begin(), tag.end());
}

void put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Bytes& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Returns 32 bits so that get32 can shift the upper half by 16 without overflowing a signed int.
std::uint32_t get16(ByteView in, std::size_t at) {
    return static_cast<std::uint32_t>(in[at]) | static_cast<std::uint32_t>(in[at + 1]) << 8;
}

std::uint32_t get32(ByteView in, std::size_t at) {
    return get16(in, at) | get16(in, at + 2) << 16;
}

// Doesn't check bounds: the caller must know that the whole tag fits in the input.
bool hasTag(ByteView in, std::size_t at, std::string_view tag) {
    return std::equal(tag.begin(), tag.end(), in.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

Bytes voiceWav(ByteView pcm) {
    if (pcm.size() % 2 != 0 || pcm.size() < 2 || pcm.size() > kMaxPcmSize) throw FormatError("Invalid PCM");
    const auto pcmSize = static_cast<std::uint32_t>(pcm.size());
    Bytes out;
    out.reserve(kWavHeaderSize + pcm.size());
    put(out, "RIFF");
    // For one second of audio, 32,000 bytes of PCM, this writes 32,036 and the whole body is
    // 32,044 bytes long.
    put32(out, pcmSize + kRiffOverhead);
    put(out, "WAVEfmt ");
    put32(out, kFmtSize);
    put16(out, kFormatPcm);
    put16(out, kChannels);
    put32(out, kSampleRate);
    put32(out, kBytesPerSecond);
    put16(out, kBlockAlign);
    put16(out, kBitsPerSample);
    put(out, "data");
    put32(out, pcmSize);
    out.insert(out.end(), pcm.begin(), pcm.end());
    return out;
}

std::int64_t voiceDuration(ByteView wav) {
    const std::size_t n = wav.size();
    // The length tests come first because the reads after them go up to byte 43. Both size fields
    // are widened to 64 bits before the addition, so a value near the 32-bit limit can't wrap
    // round.
    const bool valid =
        n % 2 == 0 && n >= kMinWavSize && n <= kMaxWavSize && hasTag(wav, 0, "RIFF") &&
        hasTag(wav, 8, "WAVEfmt ") && hasTag(wav, 36, "data") && std::uint64_t{get32(wav, 4)} + 8 == n &&
        get32(wav, 16) == kFmtSize && get16(wav, 20) == kFormatPcm && get16(wav, 22) == kChannels &&
        get32(wav, 24) == kSampleRate && get32(wav, 28) == kBytesPerSecond && get16(wav, 32) == kBlockAlign &&
        get16(wav, 34) == kBitsPerSample && std::uint64_t{get32(wav, 40)} + kWavHeaderSize == n;
    if (!valid) throw FormatError("Invalid WAV");
    // 32,044 bytes give 32,000 * 1000 / 32,000 = 1000 ms; the shortest body, 46 bytes, gives 0.
    return static_cast<std::int64_t>((n - kWavHeaderSize) * 1000 / kBytesPerSecond);
}

}  // namespace tavik::attachments
