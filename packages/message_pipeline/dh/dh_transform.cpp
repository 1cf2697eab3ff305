/*
 * Seals and opens single message payloads between a local user and one peer, laid out as nonce,
 * ciphertext and tag, with both public keys and the salt carried beside them as metadata. Encoding
 * checks the participants, draws a salt and nonce and hands over to encodeWith. Decoding checks
 * sizes, parties and keys before it derives anything. Both directions build the derivation context
 * and the associated data with the same two static functions, so a message opens only if both
 * sides agree on each field byte for byte.
 */
#include "message_pipeline/dh/dh_transform.h"

#include <boost/json/array.hpp>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/crypto/aes_gcm.h"
#include "message_pipeline/dh/dh_helpers.h"
#include "message_pipeline/dh/dh_labels.h"

namespace tavik {

namespace {

namespace bj = boost::json;

bj::string_view sv(std::string_view s) {
    return {s.data(), s.size()};
}

// encodeWith writes exactly these three entries and decodeFor looks them up by the same names, so
// a renamed key makes earlier messages unreadable.
const char* const kSenderKey = "sender_key";
const char* const kRecipientKey = "recipient_key";
const char* const kSalt = "salt";

}  // namespace

DhTransform::DhTransform(std::string chatBinding, DhIdentity identity, std::string localUserId,
                         std::string peerUserId, std::string peerKey)
    : chatBinding_(std::move(chatBinding)),
      identity_(std::move(identity)),
      localUserId_(std::move(localUserId)),
      peerUserId_(std::move(peerUserId)),
      peerKey_(std::move(peerKey)) {}

std::string DhTransform::keyContext(std::int64_t version, const MessageContext& context,
                                    std::string_view contentType, std::string_view chatBinding) {
    // JSON quoting keeps the field borders distinct: "ab","c" and "a","bc" give different
    // contexts. Version 1 with fields a, b, m and t yields tavik-dh-message-v1:["a","b","m","t"].
    bj::array fields = {sv(context.senderId), sv(context.recipientId), sv(context.clientMessageId),
                        sv(contentType)};
    if (!chatBinding.empty()) fields.emplace_back(sv(chatBinding));
    return std::string(dh_labels::kKeyContext) + std::to_string(version) + ":" + json::compact(fields);
}

Bytes DhTransform::associatedData(std::int64_t version, const MessageContext& context,
                                  std::string_view contentType, std::string_view senderKey,
                                  std::string_view recipientKey, std::string_view saltHex,
                                  std::string_view chatBinding) {
    bj::array fields = {sv(dh_labels::kMessageAad),
                        1,
                        sv(kId),
                        version,
                        sv(context.senderId),
                        sv(context.recipientId),
                        sv(context.clientMessageId),
                        sv(contentType),
                        sv(senderKey),
                        sv(recipientKey),
                        sv(saltHex)};
    // Appended rather than written as an empty element, so the array has 11 elements without a
    // binding and 12 with one.
    if (!chatBinding.empty()) fields.emplace_back(sv(chatBinding));
    return toBytes(json::compact(fields));
}

TransformOutput DhTransform::encodeWith(ByteView bytes, const MessageContext& context,
                                        std::string_view contentType, ByteView salt, ByteView nonce) const {
    // Repeated from encodeFor because this method is public and can be called directly.
    if (context.chatId != chatBinding_ || context.senderId != localUserId_ ||
        context.recipientId != peerUserId_) {
        throw StateError("Wrong participants");
    }
    // decodeFor splits the payload at a fixed 12 bytes, so a nonce of another length would shift
    // the ciphertext.
    if (nonce.size() != kNonceSize) throw ArgumentError("AES-256-GCM nonce must be 12 bytes");

    StringMap metadata;
    metadata.set(kSenderKey, identity_.publicHex());
    metadata.set(kRecipientKey, peerKey_);
    metadata.set(kSalt, dh_helpers::hexBytes(salt));

    const std::int64_t v = version();
    const SecureBytes key =
        identity_.deriveNow(peerKey_, salt, keyContext(v, context, contentType, chatBinding_));
    // The salt is authenticated as the hex text stored in the metadata, not as raw bytes, so the
    // reader must pass on the same characters.
    const Bytes aad = associatedData(v, context, contentType, identity_.publicHex(), peerKey_,
                                     *metadata.find(kSalt), chatBinding_);
    const Bytes sealed = crypto::aesGcmSeal(key.view(), nonce, bytes, aad);

    Bytes out;
    // The sealed part already ends in the tag: a 5-byte message becomes 12 + 5 + 16 = 33 bytes.
    out.reserve(nonce.size() + sealed.size());
    out.insert(out.end(), nonce.begin(), nonce.end());
    out.insert(out.end(), sealed.begin(), sealed.end());
    return TransformOutput{std::move(out), std::move(metadata)};
}

QCoro::Task<TransformOutput> DhTransform::encodeFor(Bytes bytes, MessageContext context,
                                                    std::string contentType) {
    // Participants first: nothing is drawn or derived for a message this transform may not write.
    if (context.chatId != chatBinding_ || context.senderId != localUserId_ ||
        context.recipientId != peerUserId_) {
        throw StateError("Wrong participants");
    }
    const Bytes salt = dh_helpers::randomBytes(kSaltSize);
    const Bytes nonce = dh_helpers::randomBytes(kNonceSize);
    co_return encodeWith(bytes, context, contentType, salt, nonce);
}

QCoro::Task<Bytes> DhTransform::decodeFor(Bytes bytes, StringMap metadata, MessageContext context,
                                          std::string contentType) {
    // Exactly 28 bytes is accepted, being an empty message. The size check must precede the split
    // below, and the count refuses extra entries, which the associated data would not cover.
    if (context.chatId != chatBinding_ || bytes.size() < kOverhead || metadata.size() != 3) {
        throw FormatError("Invalid ciphertext");
    }
    const bool outgoing = context.senderId == localUserId_ && context.recipientId == peerUserId_;
    const bool incoming = context.senderId == peerUserId_ && context.recipientId == localUserId_;
    if (!outgoing && !incoming) throw StateError("Wrong participants");

    const std::string& own = identity_.publicHex();
    // The expected keys come from this transform's own state, with roles swapped for incoming
    // messages; the metadata is only compared with them, as exact text, so hex in another letter
    // case does not match.
    const std::string& expectedSender = outgoing ? own : peerKey_;
    const std::string& expectedRecipient = outgoing ? peerKey_ : own;
    const std::string* senderKey = metadata.find(kSenderKey);
    const std::string* recipientKey = metadata.find(kRecipientKey);
    if (senderKey == nullptr || recipientKey == nullptr || *senderKey != expectedSender ||
        *recipientKey != expectedRecipient) {
        throw StateError("Unverified key");
    }

    const std::string* saltHex = metadata.find(kSalt);
    // A missing salt arrives here as empty text, and the later dereference of saltHex relies on
    // this call throwing for it.
    const Bytes salt = dh_helpers::parseHex(saltHex ? *saltHex : std::string(), kSaltSize);

    const std::int64_t v = version();
    // peerKey_ is passed in both directions; who sent the message enters only through the
    // context's sender and recipient order.
    const SecureBytes key =
        identity_.deriveNow(peerKey_, salt, keyContext(v, context, contentType, chatBinding_));
    const Bytes aad =
        associatedData(v, context, contentType, *senderKey, *recipientKey, *saltHex, chatBinding_);
    const ByteView payload(bytes);
    const SecureBytes plaintext =
        crypto::aesGcmOpen(key.view(), payload.first(kNonceSize), payload.subspan(kNonceSize), aad);
    co_return plaintext.toBytes();
}

QCoro::Task<Bytes> DhTransform::decode(Bytes, StringMap) {
    throw StateError("Message context required");
    // Never reached, but it makes the function a coroutine, so the error is delivered through the
    // task when awaited instead of being thrown at the call.
    co_return Bytes{};
}

}  // namespace tavik
