/*
 * Runs a draft through preprocessors and transforms into a base64 envelope, and takes an envelope
 * back to a draft. The constructor checks the options and builds a registry of transforms by id
 * and version. Sending follows the outgoing list in order, while receiving looks its steps up in
 * the registry from the envelope's descriptors, settles all of them before decoding the body, and
 * runs them last to first. When a step throws or returns too much, the caller sees a
 * PipelineException with that step's id in place of the original error.
 */
#include "message_pipeline/pipeline/message_pipeline.h"

#include <optional>

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/utf8.h"

namespace tavik {
namespace {

// The version is part of the key, so two versions of one transform can be registered side by side
// for receiving.
std::string registryKey(const std::string& id, std::int64_t version) {
    return id + ":" + std::to_string(version);
}

bool metadataWithinLimits(const StringMap& metadata) {
    if (metadata.size() > MessagePipeline::kMaxMetadataEntries) return false;
    for (const auto& [key, value] : metadata) {
        // Limits count UTF-16 units, not bytes: "é" counts as 1 and an emoji outside the basic
        // plane as 2.
        if (utf8::utf16Length(key) > MessagePipeline::kMaxMetadataKey) return false;
        if (utf8::utf16Length(value) > MessagePipeline::kMaxMetadataValue) return false;
    }
    return true;
}

template <typename Step>
void checkIds(const std::vector<std::shared_ptr<Step>>& steps) {
    // The set is new for each call, so ids must be unique within one list, but a preprocessor and
    // a transform may share one.
    std::set<std::string> seen;
    for (const auto& step : steps) {
        const std::string id = step->id();
        if (!MessagePipeline::isValidStepId(id) || !seen.insert(id).second) {
            throw ArgumentError("Invalid or duplicate processor ID");
        }
    }
}

}  // namespace

bool MessagePipeline::isValidStepId(const std::string& id) {
    return ids::isSimpleName(id);
}

MessagePipeline::MessagePipeline(Options options) {
    auto state = std::make_shared<State>();
    state->preprocessors = std::move(options.preprocessors);
    state->outgoing = std::move(options.outgoingTransforms);
    state->requiredIncoming = std::move(options.requiredIncomingTransforms);

    checkIds(state->preprocessors);
    checkIds(state->outgoing);
    if (state->outgoing.size() > kMaxTransforms) throw ArgumentError("Too many transforms");

    auto registerTransform = [&](const std::shared_ptr<MessageTransform>& transform) {
        const std::int64_t version = transform->version();
        if (version < 1) throw ArgumentError("Invalid transform version");
        const std::string key = registryKey(transform->id(), version);
        auto [it, inserted] = state->registry.emplace(key, transform);
        // Comparing pointers lets the same object appear among both the available and the outgoing
        // transforms, while a second object with the same id and version is refused.
        if (!inserted && it->second != transform)
            throw ArgumentError("Duplicate transform implementation: " + key);
    };
    for (const auto& t : options.availableTransforms) registerTransform(t);
    // Outgoing transforms are registered too, so a pipeline can receive what it has prepared
    // without listing them twice.
    for (const auto& t : state->outgoing) registerTransform(t);

    for (const auto& required : options.requiredOutgoingTransforms) {
        bool present = false;
        // Only the id is compared, so any version of the transform meets the requirement.
        for (const auto& t : state->outgoing) present = present || t->id() == required;
        if (!present) throw PipelineException("policy", "required_outgoing_transform_missing");
    }
    state_ = std::move(state);
}

QCoro::Task<MessageEnvelope> MessagePipeline::prepare(MessageDraft draft, MessageContext context) const {
    // The static coroutine gets its own shared pointer to the state. A member coroutine would hold
    // just `this`, which could dangle if the pipeline object were destroyed while the call is
    // suspended.
    return prepareWith(state_, std::move(draft), std::move(context));
}

QCoro::Task<MessageDraft> MessagePipeline::receive(MessageEnvelope envelope, MessageContext context) const {
    return receiveWith(state_, std::move(envelope), std::move(context));
}

QCoro::Task<MessageEnvelope> MessagePipeline::prepareWith(std::shared_ptr<const State> state,
                                                          MessageDraft draft, MessageContext context) {
    if (draft.bytes().size() > kMaxPayload) throw PipelineException("size", "payload_too_large");

    // Each step is called in a statement of its own and then awaited: GCC 12 destroys owning temporaries of a
    // co_await full-expression twice.
    for (const auto& preprocessor : state->preprocessors) {
        // The step's own error is replaced by the pipeline's; co_await cannot sit in a catch block.
        std::optional<MessageDraft> next;
        try {
            auto step = preprocessor->process(draft);
            next.emplace(co_await std::move(step));
        } catch (...) {
        }
        // An empty `next` means the step threw; an oversized result is treated the same way.
        if (!next || next->bytes().size() > kMaxPayload) {
            throw PipelineException(preprocessor->id(), "preprocessing_failed");
        }
        draft = std::move(*next);
    }

    const std::string contentType = draft.contentType();
    // This is checked after the preprocessors because they may replace the draft together with its
    // type. From here on the type is fixed, and every transform gets the same value that goes into
    // the envelope.
    const std::size_t typeLength = utf8::utf16Length(contentType);
    if (typeLength < 1 || typeLength > kMaxContentType) {
        throw PipelineException("content-type", "invalid_content_type");
    }

    Bytes payload = draft.bytes();
    std::vector<TransformDescriptor> descriptors;
    for (const auto& transform : state->outgoing) {
        std::optional<TransformOutput> output;
        try {
            auto step = transform->encodeFor(payload, context, contentType);
            output.emplace(co_await std::move(step));
        } catch (...) {
        }
        // Checking after each transform keeps the next input within bounds, and keeps the final
        // body within kMaxBody: 65,536 bytes encode to exactly 87,384 characters.
        if (!output || output->bytes.size() > kMaxPayload || !metadataWithinLimits(output->metadata)) {
            throw PipelineException(transform->id(), "encoding_failed");
        }
        payload = std::move(output->bytes);
        // Descriptors are added in the order of application, which receiveWith depends on when it
        // walks them backwards.
        descriptors.push_back({transform->id(), transform->version(), std::move(output->metadata)});
    }

    co_return MessageEnvelope{1, contentType, base64::encode(payload), std::move(descriptors)};
}

QCoro::Task<MessageDraft> MessagePipeline::receiveWith(std::shared_ptr<const State> state,
                                                       MessageEnvelope envelope, MessageContext context) {
    if (envelope.version != 1 || envelope.transforms.size() > kMaxTransforms ||
        utf8::utf16Length(envelope.body) > kMaxBody) {
        throw PipelineException("envelope", "unsupported_envelope");
    }

    std::vector<std::shared_ptr<MessageTransform>> steps;
    std::set<std::string> named;
    for (const auto& descriptor : envelope.transforms) {
        const auto it = state->registry.find(registryKey(descriptor.id, descriptor.version));
        // The lookup uses id and version but the duplicate test only the id, so versions 1 and 2
        // of one transform cannot both appear in an envelope.
        if (it == state->registry.end() || !named.insert(descriptor.id).second) {
            throw PipelineException(descriptor.id, "missing_or_duplicate_transform");
        }
        steps.push_back(it->second);
    }
    // Policy is checked against the descriptors before any transform runs, so an envelope lacking
    // a required step is refused without decoding.
    for (const auto& required : state->requiredIncoming) {
        if (!named.contains(required))
            throw PipelineException("policy", "required_incoming_transform_missing");
    }

    std::optional<Bytes> decoded = base64::tryDecode(envelope.body);
    if (!decoded) throw PipelineException("envelope", "invalid_base64");
    // The body limit alone is not enough: 87,384 characters without padding decode to 65,538
    // bytes, two over the limit.
    if (decoded->size() > kMaxPayload) throw PipelineException("size", "payload_too_large");
    Bytes payload = std::move(*decoded);

    // Steps are undone in reverse, for three of them at index 2, 1 and 0, and an empty list skips
    // the loop. One step was stored per descriptor, so the same index fits both lists.
    for (std::size_t i = steps.size(); i-- > 0;) {
        const auto& transform = steps[i];
        const auto& descriptor = envelope.transforms[i];
        std::optional<Bytes> output;
        try {
            // The registry holds the base type, so the cast finds out at run time which transforms
            // need the context and content type. The others are decoded from payload and metadata
            // alone.
            auto* contextual = dynamic_cast<ContextualMessageTransform*>(transform.get());
            auto step = contextual != nullptr ? contextual->decodeFor(payload, descriptor.metadata, context,
                                                                      envelope.contentType)
                                              : transform->decode(payload, descriptor.metadata);
            output.emplace(co_await std::move(step));
        } catch (...) {
        }
        if (!output || output->size() > kMaxPayload)
            throw PipelineException(descriptor.id, "decoding_failed");
        payload = std::move(*output);
    }

    co_return MessageDraft(std::move(payload), envelope.contentType);
}

}  // namespace tavik
