#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "message_pipeline/otp/otp_pad.h"
#include "message_pipeline/pipeline/message_transform.h"

namespace tavik {

// The one-time-pad transform: every message takes one row of its sender's direction, is XOR-encrypted with
// the row's first 4,100 bytes and authenticated with HMAC-SHA256 under its last 32 bytes. Which row a message
// gets and that no row carries two messages is the business of the two functions the owner passes in.
class OtpTransform : public ContextualMessageTransform {
public:
    // Yields the row (1 to rows) the message of this context may use in its direction.
    using ReserveFunction = std::function<QCoro::Task<std::int64_t>(MessageContext context)>;
    // Records `row` of `direction` as consumed by the message "<sender id>:<client message id>" whose sealed
    // row has SHA-256 `digest` (64 lowercase hex); fails when the row may not be consumed by it.
    using ConsumeFunction = std::function<QCoro::Task<void>(int direction, std::int64_t row,
                                                            std::string message, std::string digest)>;

    OtpTransform(OtpPad pad, ReserveFunction reserve, ConsumeFunction consume);

    std::string id() const override;
    std::int64_t version() const override;

    // At most 4,096 bytes; the output is always 4,132 bytes with the metadata pad_id, direction, start_row
    // and row_count. The row is reserved only once the message has passed its own checks.
    QCoro::Task<TransformOutput> encodeFor(Bytes bytes, MessageContext context,
                                           std::string contentType) override;
    // The plaintext is released only after the consume function has recorded the row.
    QCoro::Task<Bytes> decodeFor(Bytes bytes, StringMap metadata, MessageContext context,
                                 std::string contentType) override;
    // Always StateError "Context required": a pad message is bound to its context.
    QCoro::Task<Bytes> decode(Bytes bytes, StringMap metadata) override;

private:
    OtpPad pad_;
    ReserveFunction reserve_;
    ConsumeFunction consume_;
};

}  // namespace tavik
