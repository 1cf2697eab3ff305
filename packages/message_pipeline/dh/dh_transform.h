#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "message_pipeline/core/bytes.h"
#include "message_pipeline/dh/dh_identity.h"
#include "message_pipeline/pipeline/message_transform.h"

namespace tavik {

// Encrypts one message payload for one peer with AES-256-GCM under a key derived per message (fresh salt)
// and binds it to the message context and content type. Immutable; built by its owner for one use.
class DhTransform : public ContextualMessageTransform {
public:
    static constexpr std::string_view kId = "qvd-dh-p256";
    static constexpr std::size_t kSaltSize = 32;
    static constexpr std::size_t kNonceSize = 12;
    static constexpr std::size_t kTagSize = 16;
    // Nonce and tag around the ciphertext.
    static constexpr std::size_t kOverhead = kNonceSize + kTagSize;

    // chatBinding "" for a conversation without a chat; peerKey is the trusted public key (130 hex).
    DhTransform(std::string chatBinding, DhIdentity identity, std::string localUserId, std::string peerUserId,
                std::string peerKey);

    std::string id() const override { return std::string(kId); }
    // 2 with a chat binding, else 1: two registry entries, so each reads only its own messages.
    std::int64_t version() const override { return chatBinding_.empty() ? 1 : 2; }

    // Always StateError("Message context required").
    QCoro::Task<Bytes> decode(Bytes bytes, StringMap metadata) override;
    // StateError("Wrong participants") unless the context is this transform's chat, local user and peer.
    QCoro::Task<TransformOutput> encodeFor(Bytes bytes, MessageContext context,
                                           std::string contentType) override;
    // Reads messages in both directions between the local user and the peer. FormatError("Invalid
    // ciphertext") for another chat, a payload under 28 bytes or metadata not of 3 entries; StateError("Wrong
    // participants") and StateError("Unverified key") for other parties or keys; FormatError("Decryption
    // failed") when the authentication fails.
    QCoro::Task<Bytes> decodeFor(Bytes bytes, StringMap metadata, MessageContext context,
                                 std::string contentType) override;

    // encodeFor with the salt and nonce given instead of drawn: for known-answer checks only. A salt and
    // nonce must never be used twice.
    TransformOutput encodeWith(ByteView bytes, const MessageContext& context, std::string_view contentType,
                               ByteView salt, ByteView nonce) const;

    // Key-derivation context: the context label, the version in decimal, ":" and the compact JSON array of
    // sender, recipient, client message id, content type and, when not empty, the chat binding.
    static std::string keyContext(std::int64_t version, const MessageContext& context,
                                  std::string_view contentType, std::string_view chatBinding);
    // Associated data: the compact JSON array of the envelope label, 1, the transform id, the version,
    // sender, recipient, client message id, content type, sender key, recipient key, salt hex and, when not
    // empty, the chat binding, as UTF-8.
    static Bytes associatedData(std::int64_t version, const MessageContext& context,
                                std::string_view contentType, std::string_view senderKey,
                                std::string_view recipientKey, std::string_view saltHex,
                                std::string_view chatBinding);

private:
    std::string chatBinding_;
    DhIdentity identity_;
    std::string localUserId_;
    std::string peerUserId_;
    std::string peerKey_;
};

}  // namespace tavik
