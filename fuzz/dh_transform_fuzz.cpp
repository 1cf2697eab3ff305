// The DH read path on untrusted envelopes: bob's dh pipeline receives whatever JSON arrives for a message
// from alice. Every refusal must be the pipeline's own error, and nothing but a genuine message may decode.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "fuzz_input.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/crypto/p256.h"
#include "message_pipeline/dh/dh_identity.h"
#include "message_pipeline/dh/dh_transform.h"
#include "message_pipeline/pipeline/message_pipeline.h"

namespace {

using namespace tavik;

DhIdentity identityOf(std::uint8_t fill) {
    const crypto::P256PrivateKey key = crypto::P256PrivateKey::fromScalar(Bytes(32, fill));
    return DhIdentity::fromJwkNow(key.toJwk(), key.publicKey().hex());
}

// The transform never suspends, so the task completes inside the call and needs no event loop.
QCoro::Task<void> receive(MessagePipeline pipeline, MessageEnvelope envelope) {
    // Named, not built inside the co_await: GCC 12 destroys such temporaries twice.
    const MessageContext context{"chat-7", "alice", "bob", "0123456789abcdef0123456789abcdef"};
    try {
        const MessageDraft draft = co_await pipeline.receive(std::move(envelope), context);
        if (draft.bytes().size() > MessagePipeline::kMaxPayload - DhTransform::kOverhead) __builtin_trap();
    } catch (const PipelineException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const DhIdentity alice = identityOf(0x11);
    static const MessagePipeline reading([] {
        MessagePipeline::Options options;
        options.availableTransforms = {
            std::make_shared<DhTransform>("chat-7", identityOf(0x22), "bob", "alice", alice.publicHex())};
        options.requiredIncomingTransforms = {std::string(DhTransform::kId)};
        return options;
    }());
    std::optional<MessageEnvelope> envelope = fuzz::readOrNone(
        [&] { return MessageEnvelope::fromJson(json::parseObject(fuzz::inputText(data, size))); });
    if (!envelope) return 0;
    receive(reading, std::move(*envelope));
    return 0;
}
