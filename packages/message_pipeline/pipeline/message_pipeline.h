#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "message_pipeline/pipeline/message_context.h"
#include "message_pipeline/pipeline/message_draft.h"
#include "message_pipeline/pipeline/message_envelope.h"
#include "message_pipeline/pipeline/message_transform.h"

namespace tavik {

// Turns a draft into an envelope (prepare) and back (receive) through preprocessors and transforms.
// Immutable once built: copies share one state, and calls in flight keep that state alive.
class MessagePipeline {
public:
    static constexpr std::size_t kMaxPayload = 65536;
    static constexpr std::size_t kMaxTransforms = 16;
    static constexpr std::size_t kMaxContentType = 128;
    static constexpr std::size_t kMaxMetadataEntries = 16;
    static constexpr std::size_t kMaxMetadataKey = 128;
    static constexpr std::size_t kMaxMetadataValue = 2048;
    static constexpr std::size_t kMaxBody = 87384;  // base64 length of kMaxPayload bytes

    struct Options {
        std::vector<std::shared_ptr<MessageTransform>> availableTransforms;
        std::vector<std::shared_ptr<ContextualMessageTransform>> outgoingTransforms;
        std::vector<std::shared_ptr<MessagePreprocessor>> preprocessors;
        std::set<std::string> requiredIncomingTransforms;
        std::set<std::string> requiredOutgoingTransforms;
    };

    // ArgumentError for bad ids, versions or duplicates; PipelineException("policy", ...) for a required
    // outgoing transform that is not among the outgoing ones.
    explicit MessagePipeline(Options options = {});

    QCoro::Task<MessageEnvelope> prepare(MessageDraft draft, MessageContext context) const;
    QCoro::Task<MessageDraft> receive(MessageEnvelope envelope, MessageContext context) const;

    // True when `id` is a valid preprocessor or transform id.
    static bool isValidStepId(const std::string& id);

private:
    struct State {
        std::vector<std::shared_ptr<MessagePreprocessor>> preprocessors;
        std::vector<std::shared_ptr<ContextualMessageTransform>> outgoing;
        std::set<std::string> requiredIncoming;
        std::map<std::string, std::shared_ptr<MessageTransform>> registry;
    };

    static QCoro::Task<MessageEnvelope> prepareWith(std::shared_ptr<const State> state, MessageDraft draft,
                                                    MessageContext context);
    static QCoro::Task<MessageDraft> receiveWith(std::shared_ptr<const State> state, MessageEnvelope envelope,
                                                 MessageContext context);

    std::shared_ptr<const State> state_;
};

}  // namespace tavik
