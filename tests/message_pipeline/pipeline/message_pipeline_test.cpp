/*
 * Drives MessagePipeline through fake steps and two real preprocessors, checking both results and
 * the exact stage and code of failures. Going out, prepare runs a draft through the preprocessors
 * and then the transforms, and yields an envelope with a base64 body and one descriptor per
 * transform. Coming in, receive looks up those descriptors and undoes the transforms in reverse.
 * Most tests are tables whose rows sit on either side of a limit, run by one loop that names the
 * failing row. The fakes bind each encoded message to its context and content type, which is how
 * the tests notice a moved or altered envelope.
 */
#include "message_pipeline/pipeline/message_pipeline.h"

#include <gtest/gtest.h>

#include "fake_steps.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/pipeline/append_signature.h"
#include "message_pipeline/pipeline/trim_whitespace.h"
#include "support/run_task.h"

namespace tavik {
namespace {

using test::ReverseTransform;
using test::runTask;
using test::SuffixPreprocessor;
using test::TagTransform;

// Shared by all the tests. TagTransform joins all four fields into its "bind" metadata, so an
// envelope prepared with this context decodes only when receive gets equal values.
const MessageContext kContext{"chat1", "alice", "bob", "0123456789abcdef0123456789abcdef"};
constexpr const char* kText = "text/plain; charset=utf-8";

// The size is in bytes, and each 'a' is one byte of valid UTF-8, so only the length or the content
// type can get such a draft refused.
MessageDraft draftOfSize(std::size_t n, std::string type = kText) {
    return MessageDraft(Bytes(n, 'a'), type);
}

// Runs the call and returns "stage/code" of its PipelineException, or "ok".
template <typename T>
std::string outcome(QCoro::Task<T>&& task) {
    // Only PipelineException becomes text. If a step's own StateError or FormatError came out of
    // the pipeline unwrapped, it would leave this function and fail the test, so each expected
    // "stage/code" also proves the wrapping.
    try {
        runTask(std::move(task));
        return "ok";
    } catch (const PipelineException& e) {
        return e.stage() + "/" + e.code();
    }
}

TEST(MessagePipelineTest, ExceptionTextNamesStageAndCode) {
    EXPECT_STREQ(PipelineException("size", "payload_too_large").what(),
                 "PipelineException(size, payload_too_large)");
}

TEST(MessagePipelineTest, ConstructionRefusesBadSteps) {
    // Each call makes a new object, so two calls with the same id and version give two
    // implementations under one key. The object held in `shared` below is the opposite case: one
    // implementation listed twice.
    auto tag = [](std::string id, std::int64_t v = 1) {
        return std::make_shared<TagTransform>(std::move(id), v);
    };
    auto pre = [](std::string id) { return std::make_shared<SuffixPreprocessor>(std::move(id), ""); };
    const auto shared = tag("shared");
    std::vector<std::shared_ptr<ContextualMessageTransform>> seventeen;
    // Ids run from t0 to t16, all different, so that only the count can be at fault. The list of
    // sixteen is the same objects without the last.
    for (int i = 0; i < 17; ++i) seventeen.push_back(tag("t" + std::to_string(i)));
    std::vector<std::shared_ptr<ContextualMessageTransform>> sixteen(seventeen.begin(), seventeen.end() - 1);

    struct Case {
        const char* name;
        MessagePipeline::Options options;
        // The text is compared in full with what(), so rewording a message in the constructor
        // breaks these rows.
        std::string error;  // "" means accepted
    };
    const std::string badId = "Invalid or duplicate processor ID";
    // Ids must be unique within one list: t at versions 1 and 2 is refused among the outgoing
    // transforms, while p may be both a transform and a preprocessor. Implementations are keyed by
    // id and version instead, hence "t:1" in the message for two separate objects. The designated
    // initialisers must stay in the order in which Options declares its fields.
    std::vector<Case> cases = {
        {"valid ids",
         {.outgoingTransforms = {tag("a"), tag(std::string(128, 'b'))}, .preprocessors = {pre("Z.9:_-")}},
         ""},
        {"id of 129 characters", {.outgoingTransforms = {tag(std::string(129, 'b'))}}, badId},
        {"id starting with a dash", {.preprocessors = {pre("-x")}}, badId},
        {"empty id", {.preprocessors = {pre("")}}, badId},
        {"id with a space", {.outgoingTransforms = {tag("a b")}}, badId},
        {"duplicate preprocessor", {.preprocessors = {pre("p"), pre("p")}}, badId},
        {"duplicate outgoing", {.outgoingTransforms = {tag("t"), tag("t", 2)}}, badId},
        {"same id across lists is fine", {.outgoingTransforms = {tag("p")}, .preprocessors = {pre("p")}}, ""},
        {"sixteen transforms", {.outgoingTransforms = sixteen}, ""},
        {"seventeen transforms", {.outgoingTransforms = seventeen}, "Too many transforms"},
        {"version zero", {.outgoingTransforms = {tag("t", 0)}}, "Invalid transform version"},
        {"available version zero",
         {.availableTransforms = {std::make_shared<ReverseTransform>("r", 0)}},
         "Invalid transform version"},
        {"two objects under one key",
         {.availableTransforms = {tag("t")}, .outgoingTransforms = {tag("t")}},
         "Duplicate transform implementation: t:1"},
        {"same object twice", {.availableTransforms = {shared}, .outgoingTransforms = {shared}}, ""},
        {"available ids are not pattern-checked",
         {.availableTransforms = {std::make_shared<ReverseTransform>("!")}},
         ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            MessagePipeline pipeline(std::move(c.options));
            // Reached only when construction succeeded, so a row that expected an error fails here
            // instead of passing silently.
            EXPECT_EQ(c.error, "");
        } catch (const ArgumentError& e) {
            EXPECT_EQ(c.error, e.what());
        }
    }

    // This stands apart from the table because an unmet policy is reported as a PipelineException
    // with a stage and code, not as an ArgumentError.
    try {
        MessagePipeline({.outgoingTransforms = {tag("a")}, .requiredOutgoingTransforms = {"b"}});
        ADD_FAILURE() << "missing required outgoing transform accepted";
    } catch (const PipelineException& e) {
        EXPECT_EQ(e.stage() + "/" + e.code(), "policy/required_outgoing_transform_missing");
    }
}

TEST(MessagePipelineTest, StepsRunInListOrderAndUndoInReverse) {
    std::vector<std::string> log;
    // The two differ in version, growth and fill, so the body shows which ran and in what order:
    // first adds "1", second adds "22".
    auto first = std::make_shared<TagTransform>("first", 1, 1, '1');
    auto second = std::make_shared<TagTransform>("second", 3, 2, '2');
    // Both steps write to one log through a plain pointer, which gives a single order across them.
    // The vector must outlive the prepare and receive calls.
    first->log = second->log = &log;
    // No availableTransforms are given, yet receive below succeeds: outgoing transforms also serve
    // for decoding.
    MessagePipeline pipeline({.outgoingTransforms = {first, second},
                              .preprocessors = {std::make_shared<SuffixPreprocessor>("p1", "-a"),
                                                std::make_shared<SuffixPreprocessor>("p2", "-b")},
                              .requiredIncomingTransforms = {"first", "second"},
                              .requiredOutgoingTransforms = {"second"}});

    const MessageEnvelope envelope = runTask(pipeline.prepare(MessageDraft::fromText("hi", kText), kContext));
    EXPECT_EQ(envelope.version, 1);
    EXPECT_EQ(envelope.contentType, kText);
    // Traced: "hi" becomes "hi-a", then "hi-a-b" after the preprocessors, "hi-a-b1" after first
    // and "hi-a-b122" after second.
    EXPECT_EQ(base64::decode(envelope.body), toBytes("hi-a-b122"));
    ASSERT_EQ(envelope.transforms.size(), 2u);
    EXPECT_EQ(envelope.transforms[0].id, "first");
    EXPECT_EQ(envelope.transforms[1].version, 3);

    // The order matters: if first decoded before second it would find '2' where it expects its own
    // '1' and throw. Preprocessing is not undone, so the suffixes remain in the received text.
    const MessageDraft back = runTask(pipeline.receive(envelope, kContext));
    EXPECT_EQ(back.text(), "hi-a-b");
    EXPECT_EQ(back.contentType(), kText);
    EXPECT_EQ(log,
              (std::vector<std::string>{"encode:first", "encode:second", "decode:second", "decode:first"}));
}

TEST(MessagePipelineTest, PrepareLimitsAndFailures) {
    struct Case {
        const char* name;
        // A factory, so each row gets a fresh pipeline and fresh steps, built only when the row
        // runs.
        std::function<MessagePipeline()> build;
        MessageDraft draft;
        std::string expected;
    };
    auto plain = [] { return MessagePipeline(); };
    auto withPre = [](std::string suffix, std::string type = {}, bool fail = false) {
        // Captured by copy because the outer lambda's parameters are gone by the time the table
        // loop calls this one.
        return [=] {
            auto p = std::make_shared<SuffixPreprocessor>("pre", suffix, type);
            p->fail = fail;
            return MessagePipeline({.preprocessors = {p}});
        };
    };
    auto withTag = [](std::size_t grow, StringMap meta = {}, bool fail = false) {
        return [=] {
            auto t = std::make_shared<TagTransform>("tag", 1, grow);
            t->extraMetadata = meta;
            // The StateError stands for any exception inside a transform; the pipeline must report
            // it as encoding_failed under the transform's id.
            if (fail) t->failEncode = [] { throw StateError("no key"); };
            return MessagePipeline({.outgoingTransforms = {t}});
        };
    };
    StringMap sixteen, seventeen;
    for (int i = 0; i < 15; ++i) sixteen.set("k" + std::to_string(i), "v");  // plus "bind"
    seventeen = sixteen;
    // With k0 to k15 and the "bind" entry that TagTransform adds while encoding, the metadata
    // reaches seventeen.
    seventeen.set("k15", "v");

    // The limit of 65536 bytes holds at every stage: 65535 + 2 is blamed on the preprocessor, and
    // 65508 + 28 just fits where 65509 + 28 does not. The oversized draft gets a preprocessor that
    // would throw, so its "size" result proves the size is checked first. Content types are
    // counted in UTF-16 units: the emoji counts as 2, and with 126 letters makes 128, although the
    // string is 130 bytes long.
    std::vector<Case> cases = {
        {"draft of exactly 64 KiB", plain, draftOfSize(65536), "ok"},
        {"draft one byte over", withPre("", "", true), draftOfSize(65537), "size/payload_too_large"},
        {"preprocessor grows past the limit", withPre("xx"), draftOfSize(65535), "pre/preprocessing_failed"},
        {"preprocessor throws", withPre("", "", true), draftOfSize(1), "pre/preprocessing_failed"},
        {"content type of 128 characters", plain, draftOfSize(1, std::string(128, 't')), "ok"},
        {"content type of 128 UTF-16 units", plain,
         draftOfSize(1, "\xF0\x9F\x98\x80" + std::string(126, 't')), "ok"},
        {"content type of 129 characters", plain, draftOfSize(1, std::string(129, 't')),
         "content-type/invalid_content_type"},
        {"empty content type", plain, draftOfSize(1, ""), "content-type/invalid_content_type"},
        {"preprocessor empties the type", withPre("", std::string(129, 'x')), draftOfSize(1),
         "content-type/invalid_content_type"},
        {"transform output at the limit", withTag(28), draftOfSize(65508), "ok"},
        {"transform output past the limit", withTag(28), draftOfSize(65509), "tag/encoding_failed"},
        {"sixteen metadata entries", withTag(1, sixteen), draftOfSize(1), "ok"},
        {"seventeen metadata entries", withTag(1, seventeen), draftOfSize(1), "tag/encoding_failed"},
        {"metadata key of 129", withTag(1, {{std::string(129, 'k'), "v"}}), draftOfSize(1),
         "tag/encoding_failed"},
        {"metadata value of 2049", withTag(1, {{"k", std::string(2049, 'v')}}), draftOfSize(1),
         "tag/encoding_failed"},
        {"metadata value of 2048", withTag(1, {{"k", std::string(2048, 'v')}}), draftOfSize(1), "ok"},
        {"transform throws", withTag(1, {}, true), draftOfSize(1), "tag/encoding_failed"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(c.build().prepare(c.draft, kContext)), c.expected);
    }
}

TEST(MessagePipelineTest, ReceiveLimitsAndFailures) {
    auto tag1 = std::make_shared<TagTransform>("tag", 1);
    auto rev = std::make_shared<ReverseTransform>("rev", 1);
    auto bigRev = std::make_shared<ReverseTransform>("big", 1);
    // Two extra bytes on decode turn an accepted body of 65535 into 65537, so the limit is also
    // tested on what a transform returns.
    bigRev->decodeGrowth = 2;
    // `empty` knows no transforms. `requiring` and `open` know the same three, but only
    // `requiring` insists that "tag" was applied, which separates lookup failures from policy
    // failures.
    const MessagePipeline empty;
    const MessagePipeline requiring(
        {.availableTransforms = {tag1, rev, bigRev}, .requiredIncomingTransforms = {"tag"}});
    const MessagePipeline open({.availableTransforms = {tag1, rev, bigRev}});

    // Made by a different pipeline that shares tag1, and bound to kContext and kText. The later
    // rows reuse it with one thing changed at a time.
    const MessageEnvelope sealed = runTask(MessagePipeline({.outgoingTransforms = {tag1}})
                                               .prepare(MessageDraft::fromText("secret", kText), kContext));
    auto envelope = [](std::string body, std::vector<TransformDescriptor> ds = {}, std::int64_t version = 1) {
        return MessageEnvelope{version, kText, std::move(body), std::move(ds)};
    };
    auto moved = [&](auto change) {
        MessageContext c = kContext;
        change(c);
        return c;
    };
    // The transform is known to `open`, but the list is one over the limit of sixteen, and that is
    // reported for the envelope as a whole, not under the id "rev".
    std::vector<TransformDescriptor> seventeen(17, TransformDescriptor{"rev", 1, {}});
    const TransformDescriptor revD{"rev", 1, {}};

    struct Case {
        const char* name;
        const MessagePipeline* pipeline;
        MessageEnvelope envelope;
        MessageContext context;
        std::string expected;
    };
    // 65536 bytes encode to 87384 characters, the longest body accepted. The same length in 'A'
    // has no padding and decodes to 65538 bytes, so it passes the length check and fails on size.
    // "aGl=" has the shape of "aGk=" but leaves a nonzero bit in the unused tail of its last
    // letter, so it is not canonical. The required id at version 2 fails in lookup, since a
    // matching id alone is not enough.
    std::vector<Case> cases = {
        {"plain envelope through empty pipeline", &empty, envelope("aGk="), kContext, "ok"},
        {"version 2", &empty, envelope("aGk=", {}, 2), kContext, "envelope/unsupported_envelope"},
        {"version 0", &empty, envelope("aGk=", {}, 0), kContext, "envelope/unsupported_envelope"},
        {"seventeen descriptors", &open, envelope("aGk=", seventeen), kContext,
         "envelope/unsupported_envelope"},
        {"body of 87,384 characters", &empty, envelope(base64::encode(Bytes(65536, 1))), kContext, "ok"},
        {"body of 87,385 characters", &empty, envelope(std::string(87385, 'A')), kContext,
         "envelope/unsupported_envelope"},
        {"body decoding past 64 KiB", &empty, envelope(std::string(87384, 'A')), kContext,
         "size/payload_too_large"},
        {"unknown transform", &empty, envelope("aGk=", {revD}), kContext,
         "rev/missing_or_duplicate_transform"},
        {"required id at an unknown version", &requiring, envelope("aGk=", {{"tag", 2, {}}}), kContext,
         "tag/missing_or_duplicate_transform"},
        {"same id twice at other versions", &open, envelope("aGk=", {revD, {"rev", 2, {}}}), kContext,
         "rev/missing_or_duplicate_transform"},
        {"required transform absent", &requiring, envelope("aGk="), kContext,
         "policy/required_incoming_transform_missing"},
        {"bad base64", &empty, envelope("aGk"), kContext, "envelope/invalid_base64"},
        {"non-canonical base64", &empty, envelope("aGl="), kContext, "envelope/invalid_base64"},
        {"decoded output past 64 KiB", &open, envelope(base64::encode(Bytes(65535, 1)), {{"big", 1, {}}}),
         kContext, "big/decoding_failed"},
        {"sealed envelope in its own context", &requiring, sealed, kContext, "ok"},
        {"moved to another chat", &requiring, sealed, moved([](auto& c) { c.chatId = "chat2"; }),
         "tag/decoding_failed"},
        {"moved to another sender", &requiring, sealed, moved([](auto& c) { c.senderId = "eve"; }),
         "tag/decoding_failed"},
        {"moved to another message", &requiring, sealed,
         moved([](auto& c) { c.clientMessageId = std::string(32, 'f'); }), "tag/decoding_failed"},
    };
    // The body and descriptors stay intact; only the content type changes. It is part of the
    // binding, so the transform itself refuses the envelope.
    MessageEnvelope retyped = sealed;
    retyped.contentType = "text/markdown; charset=utf-8";
    cases.push_back({"content type changed", &requiring, retyped, kContext, "tag/decoding_failed"});

    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(c.pipeline->receive(c.envelope, c.context)), c.expected);
    }
}

TEST(MessagePipelineTest, EnvelopeJsonKeepsKeyOrderAndRoundTrips) {
    // "z" is placed before "a" on purpose: sorted metadata keys would give different text and fail
    // the comparison.
    MessageEnvelope envelope{1, kText, "aGk=", {{"tag", 2, {{"z", "1"}, {"a", "2"}}}}};
    const std::string text = json::compact(envelope.toJson());
    EXPECT_EQ(text, R"({"version":1,"content_type":"text/plain; charset=utf-8","body":"aGk=",)"
                    R"("transforms":[{"id":"tag","version":2,"metadata":{"z":"1","a":"2"}}]})");
    EXPECT_EQ(MessageEnvelope::fromJson(json::parseObject(text)), envelope);

    // "transforms", and "metadata" within a descriptor, may be left out when reading, and then
    // count as empty.
    const auto bare =
        MessageEnvelope::fromJson(json::parseObject(R"({"version":1,"content_type":"t","body":""})"));
    EXPECT_TRUE(bare.transforms.empty());
    const auto noMeta = MessageEnvelope::fromJson(json::parseObject(
        R"({"version":1,"content_type":"t","body":"","transforms":[{"id":"x","version":1}]})"));
    ASSERT_EQ(noMeta.transforms.size(), 1u);
    EXPECT_TRUE(noMeta.transforms[0].metadata.empty());
}

TEST(MessagePipelineTest, EnvelopeJsonRefusesWrongTypes) {
    // Each text is valid JSON with one fault. Numbers are not converted: 1.0 is refused although
    // it equals 1, and so are "1" and true. A missing version is a TypeError too, unlike a missing
    // "transforms".
    const char* bad[] = {
        R"({"version":"1","content_type":"t","body":""})",
        R"({"version":1.0,"content_type":"t","body":""})",
        R"({"version":true,"content_type":"t","body":""})",
        R"({"content_type":"t","body":""})",
        R"({"version":1,"content_type":5,"body":""})",
        R"({"version":1,"content_type":"t","body":null})",
        R"({"version":1,"content_type":"t","body":"","transforms":{}})",
        R"({"version":1,"content_type":"t","body":"","transforms":["x"]})",
        R"({"version":1,"content_type":"t","body":"","transforms":[{"id":1,"version":1}]})",
        R"({"version":1,"content_type":"t","body":"","transforms":[{"id":"x","version":1,"metadata":{"k":1}}]})",
        R"({"version":1,"content_type":"t","body":"","transforms":[{"id":"x","version":1,"metadata":[]}]})",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(MessageEnvelope::fromJson(json::parseObject(text)), TypeError);
    }
}

TEST(MessagePipelineTest, Preprocessors) {
    const std::string sig = "\xE2\x80\x94 alice";  // "— alice"
    struct Case {
        const char* name;
        std::shared_ptr<MessagePreprocessor> step;
        std::string in;
        // The mark keeps a failure from being mistaken for output text, as both are compared with
        // this one field.
        std::string expected;  // "!" + stage/code for a failure
    };
    auto trim = std::make_shared<TrimWhitespace>();
    auto sign = std::make_shared<AppendSignature>(sig);
    // Trimming covers Unicode spaces such as U+3000, U+0085, U+00A0 and the byte order mark
    // U+FEFF, but not U+200B. The signature is put after a newline even when the draft is empty.
    // C0 AF is an overlong form and FF never occurs in UTF-8, so both steps must refuse them
    // instead of passing the bytes on.
    std::vector<Case> cases = {
        {"trim ascii", trim, " \t\r\n hi there \n", "hi there"},
        {"trim unicode spaces", trim, "\xE3\x80\x80\xC2\x85\xEF\xBB\xBFhi\xE2\x80\xAF\xC2\xA0", "hi"},
        {"zero-width space is not whitespace", trim, "\xE2\x80\x8Bhi", "\xE2\x80\x8Bhi"},
        {"only whitespace gives empty", trim, " \xE2\x80\xA8 ", ""},
        {"trim refuses malformed UTF-8", trim, "hi\xC0\xAF", "!trim-whitespace/preprocessing_failed"},
        {"signature on text", sign, "hello", "hello\n" + sig},
        {"signature on empty draft", sign, "", "\n" + sig},
        {"signature refuses malformed UTF-8", sign, "\xFF", "!append-signature/preprocessing_failed"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessagePipeline pipeline({.preprocessors = {c.step}});
        try {
            auto envelope =
                runTask(pipeline.prepare(MessageDraft::fromText(c.in, "application/x-any"), kContext));
            EXPECT_EQ(toString(base64::decode(envelope.body)), c.expected);
            // The made-up type must come through unchanged, and the steps act on the text whatever
            // type it carries.
            EXPECT_EQ(envelope.contentType, "application/x-any");
        } catch (const PipelineException& e) {
            EXPECT_EQ("!" + e.stage() + "/" + e.code(), c.expected);
        }
    }
}

TEST(MessagePipelineTest, DraftTextRefusesMalformedUtf8) {
    EXPECT_EQ(MessageDraft::fromText("ok", kText).text(), "ok");
    // ED A0 80 would encode the surrogate U+D800, which UTF-8 forbids, so these bytes have no text
    // form.
    EXPECT_THROW(MessageDraft(Bytes{0xed, 0xa0, 0x80}, kText).text(), FormatError);
}

TEST(MessagePipelineTest, CopiesShareStateAndOutliveTheOriginal) {
    auto tag = std::make_shared<TagTransform>("tag", 1);
    // Held in an optional so that the test can destroy the original at a chosen moment while the
    // copy and the task are still alive.
    std::optional<MessagePipeline> original(MessagePipeline({.outgoingTransforms = {tag}}));
    const MessagePipeline copy = *original;
    // The task is created before the original goes and its result is taken afterwards, so it must
    // not depend on the pipeline object it came from.
    auto task = original->prepare(MessageDraft::fromText("x", kText), kContext);
    original.reset();
    EXPECT_EQ(runTask(std::move(task)).transforms.size(), 1u);
    // One transform in the result shows that the copy still has its outgoing list after the
    // original was destroyed.
    EXPECT_EQ(runTask(copy.prepare(MessageDraft::fromText("x", kText), kContext)).transforms.size(), 1u);
}

}  // namespace
}  // namespace tavik
