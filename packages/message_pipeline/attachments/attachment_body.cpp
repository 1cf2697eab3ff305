/*
 * Turns attachment bytes into an uploadable body and back, and writes and checks the JSON
 * descriptor that carries key, nonce, size and digest. When sending, drawValues feeds sealBody,
 * whose result goes to uploadOf and, field by field, into a descriptor written by writeLeadingKeys
 * and writeTrailingKeys. When receiving, readDescriptor comes first, readKeyAndNonce relies on its
 * checks, and openBody uses the values. Both directions build the associated data with one
 * function, so an encrypted body opens only under the same label, binding and id.
 */
#include "message_pipeline/attachments/attachment_body.h"

#include <algorithm>
#include <array>
#include <utility>

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/core/utf8.h"
#include "message_pipeline/crypto/aes_gcm.h"
#include "message_pipeline/crypto/random.h"
#include "message_pipeline/crypto/sha256.h"

namespace tavik::attachments {

namespace bj = boost::json;

// The header states these sizes on its own, so a change on one side alone stops the build instead
// of giving keys or size limits that do not fit the cipher.
static_assert(kKeySize == crypto::kAesGcmKeySize && kNonceSize == crypto::kAesGcmNonceSize &&
              kTagSize == crypto::kAesGcmTagSize);

namespace {

std::string digestHex(ByteView bytes) {
    return hex::encode(crypto::sha256(bytes));
}

// Base64 of a body written straight into the JSON string: a whole-body std::string first would mean one more
// fresh 14 MiB buffer and copy per 10 MiB attachment. Slices of a multiple of 3 bytes encode to the same text
// as the whole.
bj::string base64Text(ByteView bytes) {
    // 49152 bytes encode to 65536 characters without padding, so "=" can appear only after the
    // last slice. A 10 MiB body takes 214 slices, the last of 16384 bytes.
    constexpr std::size_t kSlice = 3 * 16384;
    bj::string text;
    text.reserve(base64::encodedLength(bytes.size()));
    for (std::size_t at = 0; at < bytes.size(); at += kSlice) {
        text.append(base64::encode(bytes.subspan(at, std::min(kSlice, bytes.size() - at))));
    }
    return text;
}

// Both bounds are inclusive. The type test comes first so that a value of another type gives false
// instead of reaching asInt.
bool isIntegerIn(const bj::value& value, std::int64_t min, std::int64_t max) {
    if (!json::isInteger(value)) return false;
    const std::int64_t n = json::asInt(value, "integer");
    return n >= min && n <= max;
}

bool isStringEqual(const bj::value* value, std::string_view expected) {
    return value != nullptr && value->is_string() && std::string_view(value->get_string()) == expected;
}

}  // namespace

// JSON quoting keeps the field boundaries: chat "a" with sender "bc" gives another text than "ab"
// with "c". Order, version and compact form are all authenticated, so changing one makes bodies
// sealed earlier impossible to open.
std::string associatedData(std::string_view label, const AttachmentBinding& binding,
                           std::string_view attachmentId) {
    bj::array parts;
    parts.reserve(7);
    parts.emplace_back(bj::string_view(label.data(), label.size()));
    parts.emplace_back(kDescriptorVersion);
    parts.emplace_back(binding.server);
    parts.emplace_back(binding.chatId);
    parts.emplace_back(binding.senderId);
    parts.emplace_back(binding.recipientId);
    parts.emplace_back(bj::string_view(attachmentId.data(), attachmentId.size()));
    return json::compact(parts);
}

DrawnValues drawValues(bool encrypted) {
    DrawnValues drawn;
    drawn.id = ids::newId();
    if (encrypted) {
        Bytes key = crypto::randomBytes(kKeySize);
        drawn.key = SecureBytes::adopt(key);
        // Drawn anew with the key for each body, because AES-GCM loses its protection when a key
        // and nonce pair is used twice.
        drawn.nonce = crypto::randomBytes(kNonceSize);
    }
    return drawn;
}

SealedBody sealBody(Bytes plaintext, std::string_view label, const AttachmentBinding& binding, bool encrypted,
                    DrawnValues drawn) {
    SealedBody out;
    out.id = std::move(drawn.id);
    out.encrypted = encrypted;
    if (encrypted) {
        // Uses out.id because drawn.id has already been moved from. It must be the id the
        // descriptor carries, since openBody rebuilds this text from there.
        const std::string aad = associatedData(label, binding, out.id);
        // On a throw `drawn` goes out of scope here and its key is wiped with it.
        out.body = crypto::aesGcmSeal(drawn.key.view(), drawn.nonce, plaintext, asBytes(aad));
        out.key = std::move(drawn.key);
        out.nonce = std::move(drawn.nonce);
    } else {
        out.body = std::move(plaintext);
    }
    // Taken after sealing: for 100 encrypted bytes it covers 116, the ciphertext and its 16-byte
    // tag. The receiver can therefore check it before decrypting.
    out.sha256 = digestHex(out.body);
    return out;
}

bj::object uploadOf(const SealedBody& sealed, std::string_view chatId, std::string_view kind) {
    bj::object upload;
    upload.reserve(6);
    upload.emplace("id", sealed.id);
    upload.emplace("chat_id", bj::string_view(chatId.data(), chatId.size()));
    if (!kind.empty()) upload.emplace("kind", bj::string_view(kind.data(), kind.size()));
    // Counts the body's raw bytes, not the base64 text: a 3-byte body has size 3 and 4 characters
    // of data.
    upload.emplace("size", static_cast<std::int64_t>(sealed.body.size()));
    upload.emplace("sha256", sealed.sha256);
    upload.emplace("data", base64Text(sealed.body));
    return upload;
}

// A negative size is ruled out before the cast, which would turn -1 into the largest std::size_t.
SecureBytes openBody(ByteView body, std::string_view label, const AttachmentBinding& binding,
                     const BodyExpectation& expected, const char* digestError) {
    // The length first: a short download is refused without hashing or decrypting it.
    if (expected.size < 0 || body.size() != static_cast<std::size_t>(expected.size) ||
        digestHex(body) != expected.sha256) {
        throw FormatError(digestError);
    }
    if (!expected.encrypted) return SecureBytes(body);
    // A missing key is the caller's mistake, not bad received data, hence ArgumentError instead of
    // FormatError.
    if (expected.key == nullptr) throw ArgumentError("Attachment key missing");
    const std::string aad = associatedData(label, binding, expected.id);
    return crypto::aesGcmOpen(expected.key->view(), expected.nonce, body, asBytes(aad));
}

bj::object readDescriptor(std::string_view text, bool encrypted, std::string_view expectedId,
                          const DescriptorRules& rules) {
    const auto invalid = [&rules]() { return FormatError(rules.invalid); };
    // Validity and length are tested before parsing, so an overlong text never reaches the parser.
    // A character above U+FFFF counts as two units.
    if (!utf8::isValid(text) || utf8::utf16Length(text) > kMaxDescriptorText) throw invalid();
    bj::value parsed;
    try {
        parsed = json::parse(text);
    } catch (const FormatError&) {
        throw invalid();
    }
    if (!parsed.is_object()) throw invalid();
    bj::object object = std::move(parsed.get_object());

    // Exactly the kind's keys; "key" and "nonce" are there exactly when the chat encrypts.
    const std::array<std::string_view, 7> common = {"version",   "id",   "mime",  rules.ownKey,
                                                    "encrypted", "size", "sha256"};
    // With 7 members, or 9 when encrypted, and every required name found, there is no room for an
    // unknown one. The at() calls below and in the callers rely on these lookups.
    if (object.size() != common.size() + (encrypted ? 2 : 0)) throw invalid();
    for (std::string_view key : common) {
        if (!object.contains(bj::string_view(key.data(), key.size()))) throw invalid();
    }
    if (encrypted && (!object.contains("key") || !object.contains("nonce"))) throw invalid();

    if (!isIntegerIn(object.at("version"), kDescriptorVersion, kDescriptorVersion)) throw invalid();
    // The expected id is checked too, so a malformed id in the message record is refused even when
    // the descriptor repeats it exactly.
    if (!ids::isId(expectedId) || !isStringEqual(object.if_contains("id"), expectedId)) throw invalid();
    const bj::value& flag = object.at("encrypted");
    if (!flag.is_bool() || flag.get_bool() != encrypted) throw invalid();
    if (!isStringEqual(object.if_contains("mime"), rules.mime)) throw invalid();
    if (!isIntegerIn(object.at("size"), rules.minSize, rules.maxSize)) throw invalid();
    const bj::value& digest = object.at("sha256");
    if (!digest.is_string() || !hex::isLowerHex(std::string_view(digest.get_string()), 64)) throw invalid();
    return object;
}

// Decodes into locals and assigns only after both lengths fit, so a throw leaves the caller's key
// and nonce as they were.
void readKeyAndNonce(const bj::object& descriptor, const char* invalidKey, SecureBytes& key, Bytes& nonce) {
    Bytes rawKey = base64::decode(json::asString(descriptor.at("key"), "key"));
    SecureBytes keyBytes = SecureBytes::adopt(rawKey);
    Bytes nonceBytes = base64::decode(json::asString(descriptor.at("nonce"), "nonce"));
    if (keyBytes.size() != kKeySize || nonceBytes.size() != kNonceSize) throw FormatError(invalidKey);
    key = std::move(keyBytes);
    nonce = std::move(nonceBytes);
}

// Boost.JSON objects keep insertion order, so the kind's own key has to be added between this call
// and writeTrailingKeys.
void writeLeadingKeys(bj::object& out, std::string_view id, std::string_view mime) {
    out.emplace("version", kDescriptorVersion);
    out.emplace("id", bj::string_view(id.data(), id.size()));
    out.emplace("mime", bj::string_view(mime.data(), mime.size()));
}

void writeTrailingKeys(bj::object& out, bool encrypted, const SecureBytes& key, ByteView nonce,
                       std::int64_t size, std::string_view sha256) {
    out.emplace("encrypted", encrypted);
    // A plain body leaves both keys out instead of writing empty strings, since readDescriptor
    // would refuse the extra members.
    if (encrypted) {
        out.emplace("key", base64::encode(key.view()));
        out.emplace("nonce", base64::encode(nonce));
    }
    out.emplace("size", size);
    out.emplace("sha256", bj::string_view(sha256.data(), sha256.size()));
}

}  // namespace tavik::attachments
