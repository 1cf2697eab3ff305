// A dh chat end to end: alice's sending pipeline (preprocessors and the DH transform, required on the way
// out) and bob's reading pipeline (the DH transform available and required on the way in).

#include <gtest/gtest.h>

#include "dh_fixtures.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/dh/dh_transform.h"
#include "message_pipeline/pipeline/append_signature.h"
#include "message_pipeline/pipeline/message_pipeline.h"
#include "message_pipeline/pipeline/trim_whitespace.h"

namespace tavik {
namespace {

using test::aliceSide;
using test::aliceToBob;
using test::bobSide;
using test::kPlainText;
using test::runTask;

const std::string kChat = "chat-7";
const std::string kDh(DhTransform::kId);

MessagePipeline sending(std::vector<std::shared_ptr<MessagePreprocessor>> preprocessors = {}) {
    MessagePipeline::Options options;
    options.outgoingTransforms = {aliceSide(kChat)};
    options.preprocessors = std::move(preprocessors);
    options.requiredOutgoingTransforms = {kDh};
    return MessagePipeline(std::move(options));
}

MessagePipeline reading(std::shared_ptr<DhTransform> transform) {
    MessagePipeline::Options options;
    options.availableTransforms = {std::move(transform)};
    options.requiredIncomingTransforms = {kDh};
    return MessagePipeline(std::move(options));
}

PipelineException pipelineFailure(QCoro::Task<MessageEnvelope>&& task) {
    try {
        runTask(std::move(task));
    } catch (const PipelineException& e) {
        return e;
    }
    return PipelineException("none", "none");
}

TEST(DhPipeline, AnEnvelopePreparedByAliceIsReceivedByBob) {
    const MessagePipeline out =
        sending({std::make_shared<TrimWhitespace>(), std::make_shared<AppendSignature>("— alice")});
    const MessageEnvelope envelope =
        runTask(out.prepare(MessageDraft::fromText("  see you at 8  \n", kPlainText), aliceToBob(kChat)));

    EXPECT_EQ(envelope.version, 1);
    EXPECT_EQ(envelope.contentType, kPlainText);
    ASSERT_EQ(envelope.transforms.size(), 1u);
    EXPECT_EQ(envelope.transforms[0].id, kDh);
    EXPECT_EQ(envelope.transforms[0].version, 2);
    EXPECT_EQ(envelope.transforms[0].metadata.size(), 3u);
    const std::string sentText = "see you at 8\n— alice";
    EXPECT_EQ(base64::decode(envelope.body).size(), sentText.size() + DhTransform::kOverhead);

    // Over the wire as JSON text, then read at bob.
    const MessageEnvelope arrived =
        MessageEnvelope::fromJson(json::parseObject(json::compact(envelope.toJson())));
    const MessageDraft draft = runTask(reading(bobSide(kChat)).receive(arrived, aliceToBob(kChat)));
    EXPECT_EQ(draft.text(), sentText);
    EXPECT_EQ(draft.contentType(), kPlainText);

    // The same envelope, read back by alice from her own history.
    EXPECT_EQ(runTask(reading(aliceSide(kChat)).receive(arrived, aliceToBob(kChat))).text(), sentText);
}

TEST(DhPipeline, EnvelopesOfTheOtherTransformVersionOrWithoutTheTransformAreRefused) {
    const MessageEnvelope chatBound =
        runTask(sending().prepare(MessageDraft::fromText("hi", kPlainText), aliceToBob(kChat)));
    // A reader without a chat binding holds version 1 only.
    try {
        runTask(reading(bobSide("")).receive(chatBound, aliceToBob(kChat)));
        ADD_FAILURE() << "version 2 read by version 1";
    } catch (const PipelineException& e) {
        EXPECT_EQ(e.stage(), kDh);
        EXPECT_EQ(e.code(), "missing_or_duplicate_transform");
    }

    // A plain envelope in a dh chat: the reader insists on the transform.
    MessageEnvelope plain;
    plain.contentType = kPlainText;
    plain.body = base64::encode(asBytes("hi"));
    try {
        runTask(reading(bobSide(kChat)).receive(plain, aliceToBob(kChat)));
        ADD_FAILURE() << "plain envelope accepted";
    } catch (const PipelineException& e) {
        EXPECT_EQ(e.stage(), "policy");
        EXPECT_EQ(e.code(), "required_incoming_transform_missing");
    }
}

TEST(DhPipeline, TheTransformsOverheadSetsTheLargestDraft) {
    // 65,508 bytes and the 28 bytes of nonce and tag fill the payload limit exactly.
    const std::size_t largest = MessagePipeline::kMaxPayload - DhTransform::kOverhead;
    ASSERT_EQ(largest, 65508u);

    const MessageEnvelope envelope =
        runTask(sending().prepare(MessageDraft(Bytes(largest, 'a'), kPlainText), aliceToBob(kChat)));
    EXPECT_EQ(envelope.body.size(), MessagePipeline::kMaxBody);
    EXPECT_EQ(runTask(reading(bobSide(kChat)).receive(envelope, aliceToBob(kChat))).bytes(),
              Bytes(largest, 'a'));

    const PipelineException e = pipelineFailure(
        sending().prepare(MessageDraft(Bytes(largest + 1, 'a'), kPlainText), aliceToBob(kChat)));
    EXPECT_EQ(e.stage(), kDh);
    EXPECT_EQ(e.code(), "encoding_failed");
}

}  // namespace
}  // namespace tavik
