#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "message_pipeline/core/bytes.h"
#include "message_pipeline/core/secure_bytes.h"

namespace tavik {

// The message payload that describes a voice note (a WAV body that travels separately).
struct VoiceDescriptor {
    static constexpr std::string_view kContentType = "application/vnd.tavik.voice+json";
    static constexpr std::string_view kMime = "audio/wav";

    std::string id;  // attachment id, 32 lowercase hex
    std::int64_t durationMs = 0;
    bool encrypted = false;
    SecureBytes key;        // 32 bytes when encrypted, else empty
    Bytes nonce;            // 12 bytes when encrypted, else empty
    std::int64_t size = 0;  // of the body as uploaded
    std::string sha256;     // of the body as uploaded, 64 lowercase hex

    // "version", "id", "mime", "duration_ms", "encrypted", ["key", "nonce",] "size", "sha256", in this order.
    boost::json::object toJson() const;

    bool operator==(const VoiceDescriptor&) const = default;
};

// A voice note ready to send: the descriptor and the AttachmentUpload (no "kind" for voice notes).
struct PreparedVoice {
    VoiceDescriptor descriptor;
    boost::json::object upload;  // "id", "chat_id", "size", "sha256", "data" (base64)
};

}  // namespace tavik
