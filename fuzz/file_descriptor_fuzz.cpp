// File descriptor reader on untrusted text, read as a plain and as an encrypted chat would. Whatever it
// accepts must be within the limits and write back to text that reads to the same descriptor.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "message_pipeline/attachments/file_attachment.h"
#include "message_pipeline/attachments/safe_file_name.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace {

using namespace tavik;

// The id the seed corpus uses.
constexpr std::string_view kId = "00112233445566778899aabbccddeeff";

void check(std::string_view text, bool encrypted) {
    FileDescriptor d;
    try {
        d = attachments::parseFile(text, encrypted, kId);
    } catch (const Error&) {
        return;
    }
    const std::int64_t extra = encrypted ? 16 : 0;
    if (d.id != kId || d.encrypted != encrypted || d.size < 1 + extra ||
        d.size > static_cast<std::int64_t>(attachments::kMaxFileSize) + extra || d.sha256.size() != 64 ||
        d.key.size() != (encrypted ? 32u : 0u) || d.nonce.size() != (encrypted ? 12u : 0u) ||
        attachments::safeFileName(d.name) != d.name) {
        __builtin_trap();
    }
    if (!(attachments::parseFile(json::compact(d.toJson()), encrypted, kId) == d)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(text, false);
    check(text, true);
    return 0;
}
