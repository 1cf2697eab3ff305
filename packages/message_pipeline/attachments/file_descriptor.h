#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "message_pipeline/core/bytes.h"
#include "message_pipeline/core/secure_bytes.h"

namespace tavik {

// The message payload that describes a file attachment; its body travels separately.
struct FileDescriptor {
    static constexpr std::string_view kContentType = "application/vnd.tavik.file+json";
    static constexpr std::string_view kMime = "application/octet-stream";

    std::string id;  // attachment id, 32 lowercase hex
    std::string name;
    bool encrypted = false;
    SecureBytes key;        // 32 bytes when encrypted, else empty
    Bytes nonce;            // 12 bytes when encrypted, else empty
    std::int64_t size = 0;  // of the body as uploaded
    std::string sha256;     // of the body as uploaded, 64 lowercase hex

    // "version", "id", "mime", "name", "encrypted", ["key", "nonce",] "size", "sha256", in this order.
    boost::json::object toJson() const;

    bool operator==(const FileDescriptor&) const = default;
};

// A file ready to send: the descriptor for the message and the AttachmentUpload the reliable client keeps.
struct PreparedFile {
    FileDescriptor descriptor;
    boost::json::object upload;  // "id", "chat_id", "kind" ("file"), "size", "sha256", "data" (base64)
};

}  // namespace tavik
