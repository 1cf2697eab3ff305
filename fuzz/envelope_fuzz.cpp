// Envelope reader and receive path on untrusted JSON: parse, read, then receive through an empty pipeline
// and through one that requires a transform.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz_input.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/pipeline/message_pipeline.h"

namespace {

using namespace tavik;

// Steps that finish without suspending, so the tasks complete inside the call and need no event loop.
class Identity : public ContextualMessageTransform {
public:
    std::string id() const override { return "identity"; }
    std::int64_t version() const override { return 1; }
    QCoro::Task<Bytes> decode(Bytes bytes, StringMap) override { co_return bytes; }
    QCoro::Task<TransformOutput> encodeFor(Bytes bytes, MessageContext, std::string) override {
        co_return TransformOutput{std::move(bytes), {}};
    }
    QCoro::Task<Bytes> decodeFor(Bytes bytes, StringMap metadata, MessageContext, std::string) override {
        if (metadata.size() > 1) throw FormatError("unexpected metadata");
        co_return bytes;
    }
};

QCoro::Task<void> receive(MessagePipeline pipeline, MessageEnvelope envelope) {
    // Named, not built inside the co_await: GCC 12 destroys such temporaries twice.
    const MessageContext context{"c", "a", "b", "m"};
    try {
        const MessageDraft draft = co_await pipeline.receive(std::move(envelope), context);
        if (draft.bytes().size() > MessagePipeline::kMaxPayload) __builtin_trap();
    } catch (const PipelineException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const MessagePipeline empty;
    static const MessagePipeline requiring(
        {.availableTransforms = {std::make_shared<Identity>()}, .requiredIncomingTransforms = {"identity"}});
    const std::optional<MessageEnvelope> read = fuzz::readOrNone(
        [&] { return MessageEnvelope::fromJson(json::parseObject(fuzz::inputText(data, size))); });
    if (!read) return 0;
    const MessageEnvelope& envelope = *read;
    // What was read must write back and read again to the same envelope.
    if (!(MessageEnvelope::fromJson(envelope.toJson()) == envelope)) __builtin_trap();
    receive(empty, envelope);
    receive(requiring, envelope);
    return 0;
}
