// Voice descriptor reader on untrusted text, read as a plain and as an encrypted chat would. Whatever it
// accepts must be within the limits and write back to text that reads to the same descriptor.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "message_pipeline/attachments/voice_attachment.h"
#include "message_pipeline/attachments/voice_wav.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace {

using namespace tavik;

// The id the seed corpus uses.
constexpr std::string_view kId = "00112233445566778899aabbccddeeff";

void check(std::string_view text, bool encrypted) {
    VoiceDescriptor d;
    try {
        d = attachments::parseVoice(text, encrypted, kId);
    } catch (const Error&) {
        return;
    }
    if (d.id != kId || d.encrypted != encrypted || d.durationMs < 1 || d.durationMs > 120000 ||
        d.size < static_cast<std::int64_t>(attachments::kMinWavSize) ||
        d.size > static_cast<std::int64_t>(attachments::kMaxWavSize) + 16 || d.sha256.size() != 64 ||
        d.key.size() != (encrypted ? 32u : 0u) || d.nonce.size() != (encrypted ? 12u : 0u)) {
        __builtin_trap();
    }
    if (!(attachments::parseVoice(json::compact(d.toJson()), encrypted, kId) == d)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(text, false);
    check(text, true);
    return 0;
}
