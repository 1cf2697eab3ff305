#pragma once

// The step interfaces of the message pipeline. Arguments are taken by value: the steps are coroutines and
// must own what they read across suspensions.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <string>

#include "message_pipeline/core/bytes.h"
#include "message_pipeline/pipeline/message_context.h"
#include "message_pipeline/pipeline/message_draft.h"
#include "message_pipeline/pipeline/string_map.h"
#include "message_pipeline/pipeline/transform_output.h"

namespace tavik {

// Rewrites the plaintext before any transform.
class MessagePreprocessor {
public:
    virtual ~MessagePreprocessor() = default;
    virtual std::string id() const = 0;
    virtual QCoro::Task<MessageDraft> process(MessageDraft draft) = 0;
};

// A transform with a context-free read path.
class MessageTransform {
public:
    virtual ~MessageTransform() = default;
    virtual std::string id() const = 0;
    virtual std::int64_t version() const = 0;
    virtual QCoro::Task<Bytes> decode(Bytes bytes, StringMap metadata) = 0;
};

// A transform bound to the message context and the content type.
class ContextualMessageTransform : public MessageTransform {
public:
    virtual QCoro::Task<TransformOutput> encodeFor(Bytes bytes, MessageContext context,
                                                   std::string contentType) = 0;
    virtual QCoro::Task<Bytes> decodeFor(Bytes bytes, StringMap metadata, MessageContext context,
                                         std::string contentType) = 0;
};

}  // namespace tavik
