#pragma once

// What file and voice attachments share: the associated data that binds a body to its message, sealing and
// opening of the body, the AttachmentUpload, and the descriptor rules common to both kinds.

#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "message_pipeline/attachments/attachment_binding.h"
#include "message_pipeline/core/bytes.h"
#include "message_pipeline/core/secure_bytes.h"

namespace tavik::attachments {

// Fixed labels that open the associated data of a body. Every build that is to open another's attachments
// must use the same values; they differ so that a file body cannot pass for a voice note or back.
inline constexpr std::string_view kFileLabel = "tavik-file";
inline constexpr std::string_view kVoiceLabel = "tavik-voice";
static_assert(kFileLabel.size() == 10 && kVoiceLabel.size() == 11);

inline constexpr std::int64_t kDescriptorVersion = 1;
inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
// Longest descriptor text a receiver reads, in UTF-16 code units.
inline constexpr std::size_t kMaxDescriptorText = 2048;

// UTF-8 of the compact JSON array [label, 1, server, chat id, sender id, recipient id, attachment id].
std::string associatedData(std::string_view label, const AttachmentBinding& binding,
                           std::string_view attachmentId);

// The values drawn at random for each attachment. Known-answer tests pass fixed ones.
struct DrawnValues {
    std::string id;   // 32 lowercase hex
    SecureBytes key;  // 32 bytes; drawn only for encrypted bodies
    Bytes nonce;      // 12 bytes; drawn only for encrypted bodies
};
DrawnValues drawValues(bool encrypted);

// A body as it is uploaded, with what its descriptor says about it.
struct SealedBody {
    std::string id;
    bool encrypted = false;
    SecureBytes key;
    Bytes nonce;
    Bytes body;  // the plaintext, or the ciphertext followed by the tag
    std::string sha256;
};

// Encrypts under `drawn` when `encrypted`; the drawn key is wiped on failure and moves into the result on
// success.
SealedBody sealBody(Bytes plaintext, std::string_view label, const AttachmentBinding& binding, bool encrypted,
                    DrawnValues drawn);

// The AttachmentUpload of a sealed body; an empty `kind` leaves the key out (voice notes have none).
boost::json::object uploadOf(const SealedBody& sealed, std::string_view chatId, std::string_view kind);

// What opening needs to know of a descriptor.
struct BodyExpectation {
    std::string_view id;
    bool encrypted = false;
    const SecureBytes* key = nullptr;
    ByteView nonce;
    std::int64_t size = 0;
    std::string_view sha256;
};

// Checks length and digest (FormatError(digestError), before any decryption), then decrypts when encrypted.
// A failed authentication passes on as the crypto module's error.
SecureBytes openBody(ByteView body, std::string_view label, const AttachmentBinding& binding,
                     const BodyExpectation& expected, const char* digestError);

// Rules that differ between file and voice descriptors.
struct DescriptorRules {
    std::string_view mime;
    std::string_view ownKey;  // the key only this kind has: "name" or "duration_ms"
    std::int64_t minSize = 0;
    std::int64_t maxSize = 0;
    const char* invalid;     // "Invalid file descriptor"
    const char* invalidKey;  // "Invalid file key"
};

// Reads descriptor text: at most kMaxDescriptorText characters of JSON object with exactly the keys of its
// kind
// ("key" and "nonce" exactly when `encrypted`), version 1, the expected id (itself 32 lowercase hex), the
// given "encrypted" flag, the kind's mime, a size within the kind's limits and a lowercase hex digest.
// Anything else is FormatError(rules.invalid). The kind checks its own key afterwards.
boost::json::object readDescriptor(std::string_view text, bool encrypted, std::string_view expectedId,
                                   const DescriptorRules& rules);

// "key" and "nonce" of a descriptor that readDescriptor accepted as encrypted: a value that is not a string
// is a TypeError and one that is not base64 the base64 reader's FormatError; a decoded length other than 32
// and 12 bytes is FormatError(invalidKey).
void readKeyAndNonce(const boost::json::object& descriptor, const char* invalidKey, SecureBytes& key,
                     Bytes& nonce);

// The common keys of a descriptor's JSON form, in order up to the kind's own key and from "encrypted" on.
void writeLeadingKeys(boost::json::object& out, std::string_view id, std::string_view mime);
void writeTrailingKeys(boost::json::object& out, bool encrypted, const SecureBytes& key, ByteView nonce,
                       std::int64_t size, std::string_view sha256);

}  // namespace tavik::attachments
