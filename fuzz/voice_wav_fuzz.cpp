// WAV reader on untrusted bytes: an accepted WAV is exactly voiceWav of its PCM, and bytes that voiceWav
// takes as PCM make a WAV that the reader accepts with the matching duration.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "message_pipeline/attachments/voice_wav.h"
#include "message_pipeline/core/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavik;
    const ByteView bytes(data, size);
    try {
        const std::int64_t ms = attachments::voiceDuration(bytes);
        const std::size_t header = attachments::kWavHeaderSize;
        if (ms != static_cast<std::int64_t>((size - header) / 32)) __builtin_trap();
        const Bytes rebuilt = attachments::voiceWav(bytes.subspan(header));
        if (!std::equal(rebuilt.begin(), rebuilt.end(), bytes.begin(), bytes.end())) __builtin_trap();
    } catch (const FormatError&) {
    }
    try {
        const Bytes wav = attachments::voiceWav(bytes);
        if (attachments::voiceDuration(wav) != static_cast<std::int64_t>(size / 32)) __builtin_trap();
    } catch (const FormatError&) {
        if (size % 2 == 0 && size >= 2 && size <= attachments::kMaxPcmSize) __builtin_trap();
    }
    return 0;
}
