#pragma once

#include <string>

#include "message_pipeline/core/bytes.h"

namespace tavik {

// A plaintext payload and its media type.
class MessageDraft {
public:
    MessageDraft(Bytes bytes, std::string contentType)
        : bytes_(std::move(bytes)), contentType_(std::move(contentType)) {}
    static MessageDraft fromText(std::string_view text, std::string contentType) {
        return MessageDraft(toBytes(text), std::move(contentType));
    }

    const Bytes& bytes() const { return bytes_; }
    const std::string& contentType() const { return contentType_; }
    // The bytes as UTF-8; FormatError when they are malformed (no replacement characters).
    std::string text() const;

    bool operator==(const MessageDraft&) const = default;

private:
    Bytes bytes_;
    std::string contentType_;
};

}  // namespace tavik
