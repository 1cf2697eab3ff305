#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "message_pipeline/core/bytes.h"
#include "message_pipeline/core/secure_bytes.h"
#include "message_pipeline/pipeline/message_context.h"

namespace tavik {

// A checked pad file "tavik-otp-v1": two users, one server, and 2 x rows rows of 4,132 bytes (each 4,100
// bytes of XOR material and a 32-byte HMAC key). Direction 0 (written by the first user) owns the first half
// of the material, direction 1 the second. Immutable; copies share the material, which is wiped when the last
// copy goes.
class OtpPad {
public:
    // Checks the file in this order: size ("Pad too large"), JSON syntax and the types of the top level,
    // "users", "server" (a URL) and "pad_id" (FormatError or TypeError), the exact key set and every value
    // (FormatError "Invalid pad"), "material" (TypeError, the base64 decoder's FormatError, or FormatError
    // "Invalid pad size"). No copy of the material outlives the call outside the pad's zeroising buffer.
    static OtpPad parse(std::string_view text);

    const std::string& id() const;
    std::int64_t rows() const;
    // The two user ids, ascending.
    std::vector<std::string> users() const;
    const std::string& server() const;
    // SHA-256 of the material bytes, 64 lowercase hex.
    std::string fingerprint() const;

    // The 4,132 bytes of `row` (1 to rows) in `direction` (0 or 1), a view into the material that lives as
    // long as this pad or a copy of it. StateError "Invalid row" otherwise.
    ByteView row(std::int64_t direction, std::int64_t row) const;
    // The index of the context's sender in users(); the recipient must be the other user and the chat id 32
    // lowercase hex. StateError "Pad participants mismatch" otherwise.
    int direction(const MessageContext& context) const;

    // The document as compact JSON: all seven keys in the order of the file that was parsed.
    SecureBytes compactDocument() const;

private:
    struct Data;
    explicit OtpPad(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

    std::shared_ptr<const Data> data_;
};

}  // namespace tavik
