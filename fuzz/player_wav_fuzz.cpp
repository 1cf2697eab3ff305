// The player's WAV reader on untrusted bytes: it accepts or refuses with PlatformError, never reads past the
// input, and what it accepts is whole frames of a format the sink can be opened with.
#include <cstddef>
#include <cstdint>

#include "platform/platform_error.h"
#include "wav_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavik;
    const platform::Bytes bytes(data, data + size);
    try {
        const runner::WavAudio audio = runner::readWav(bytes);
        if (audio.channels < 1 || audio.channels > 2 || audio.sampleRate < 1000) __builtin_trap();
        if (audio.pcm.size() % (audio.channels * 2) != 0) __builtin_trap();
        if (static_cast<std::size_t>(audio.pcm.size()) + 44 > size) __builtin_trap();
    } catch (const platform::PlatformError&) {
    }
    return 0;
}
