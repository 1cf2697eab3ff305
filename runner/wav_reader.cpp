/*
 * Walks the chunks of a WAV file in order, checking bounds before it reads, and keeps the format
 * and the samples. Numbers are put together byte by byte, so the host's byte order and alignment
 * do not matter. Every refusal goes through invalid(), which gives callers a single error to
 * handle.
 */
#include "wav_reader.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/platform_error.h"

namespace tavik::runner {
namespace {

std::uint32_t le32(const std::uint8_t* p) {
    // The lowest byte comes first: 44 AC 00 00 gives 0x0000AC44, or 44100.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

[[noreturn]] void invalid() {
    throw platform::PlatformError("Invalid WAV");
}

}  // namespace

WavAudio readWav(const platform::Bytes& wav) {
    const std::size_t size = wav.size();
    if (size < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0 || std::memcmp(wav.data() + 8, "WAVE", 4) != 0)
        invalid();
    WavAudio audio;
    bool haveFormat = false;
    std::optional<QByteArray> data;
    std::size_t at = 12;
    // Fewer than 8 bytes left at the end cannot hold a chunk header and are ignored.
    while (at + 8 <= size) {
        const std::uint8_t* header = wav.data() + at;
        const std::size_t length = le32(header + 4);
        const std::size_t body = at + 8;
        // The loop condition keeps body at or below size, so this subtraction cannot wrap, as body
        // + length could with a 32-bit size_t.
        if (length > size - body) invalid();
        if (std::memcmp(header, "fmt ", 4) == 0) {
            if (length < 16 || haveFormat) invalid();
            const std::uint8_t* f = wav.data() + body;
            const int format = le16(f);
            audio.channels = le16(f + 2);
            const std::uint32_t rate = le32(f + 4);
            const int blockAlign = le16(f + 12);
            const int bits = le16(f + 14);
            if (format != 1 || bits != 16 || audio.channels < 1 || audio.channels > 2 || rate < 1000 ||
                rate > 384000 || blockAlign != audio.channels * 2)
                invalid();
            audio.sampleRate = static_cast<int>(rate);
            haveFormat = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            // The format has to come before the samples, and a second "data" chunk is refused.
            if (!haveFormat || data) invalid();
            data =
                QByteArray(reinterpret_cast<const char*>(wav.data() + body), static_cast<qsizetype>(length));
        }
        // Chunks are padded to an even length.
        at = body + length + (length & 1);
    }
    if (!data) invalid();
    const qsizetype frame = audio.channels * 2;
    // A stereo frame is 4 bytes, so 12 bytes make 3 frames and 10 are refused.
    if (data->size() % frame != 0) invalid();
    audio.pcm = std::move(*data);
    return audio;
}

}  // namespace tavik::runner
