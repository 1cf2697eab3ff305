// What a preparation answer offers: the result's limits decide between a processed draft and a failed
// request, and only a well-formed processing id is kept.
#include <gtest/gtest.h>

#include <string>

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/outgoing/outgoing_processing.h"

namespace tavik::outgoing_processing {
namespace {

// Encodes raw bytes without checking them, which the case with invalid UTF-8 relies on.
std::string b64(const std::string& text) {
    return base64::encode(asBytes(text));
}

// A well-formed processing id: 64 characters, all lowercase hex digits.
const std::string kId(64, 'a');

TEST(OutgoingAnswer, ReadyResultsAreCheckedAgainstTheLimits) {
    struct Case {
        const char* name;
        std::string answer;
        // Empty: a failed request without a processed draft.
        std::string processed;
    };
    // A ready-made JSON member, to be appended after a comma within "result"; the closing braces
    // are added by each case.
    const std::string body = "\"body\":\"" + b64("Hallo") + "\"";
    // The limit is tested from both sides by the decoded length. The base64 text in the answer is
    // about a third longer than that, so a check on the encoded length would refuse this accepted
    // case.
    const std::string fullBody = "\"body\":\"" + b64(std::string(kMaxResultBytes, 'x')) + "\"";
    const std::string overBody = "\"body\":\"" + b64(std::string(kMaxResultBytes + 1, 'x')) + "\"";
    // Null, empty and absent transforms all mean that the body is plain, but any entry, or a value
    // that is not a list, fails. The base64 case contains the JSON escape for a line break, which
    // parsing turns into a real one; without it the body would decode to "Hallo", so the break
    // alone causes the refusal.
    const Case cases[] = {
        {"plain", R"({"status":"ready","result":{"version":1,"content_type":"text/plain",)" + body + "}}",
         "Hallo"},
        {"null transforms",
         R"({"status":"ready","result":{"version":1,"content_type":"text/markdown; charset=utf-8","transforms":null,)" +
             body + "}}",
         "Hallo"},
        {"empty transforms",
         R"({"status":"ready","result":{"version":1,"content_type":"text/markdown","transforms":[],)" + body +
             "}}",
         "Hallo"},
        {"at the size limit",
         R"({"status":"ready","result":{"version":1,"content_type":"text/plain; charset=utf-8",)" + fullBody +
             "}}",
         std::string(kMaxResultBytes, 'x')},
        {"one byte over",
         R"({"status":"ready","result":{"version":1,"content_type":"text/plain",)" + overBody + "}}", ""},
        {"transforms present",
         R"({"status":"ready","result":{"version":1,"content_type":"text/plain","transforms":[{"id":"x"}],)" +
             body + "}}",
         ""},
        {"transforms not a list",
         R"({"status":"ready","result":{"version":1,"content_type":"text/plain","transforms":{},)" + body +
             "}}",
         ""},
        {"version 2", R"({"status":"ready","result":{"version":2,"content_type":"text/plain",)" + body + "}}",
         ""},
        {"version 1.0",
         R"({"status":"ready","result":{"version":1.0,"content_type":"text/plain",)" + body + "}}", ""},
        {"no version", R"({"status":"ready","result":{"content_type":"text/plain",)" + body + "}}", ""},
        {"html", R"({"status":"ready","result":{"version":1,"content_type":"text/html",)" + body + "}}", ""},
        {"other charset",
         R"({"status":"ready","result":{"version":1,"content_type":"text/plain; charset=latin1",)" + body +
             "}}",
         ""},
        {"base64 with a line break",
         R"({"status":"ready","result":{"version":1,"content_type":"text/plain","body":"SGFs\nbG8="}})", ""},
        {"not UTF-8",
         R"({"status":"ready","result":{"version":1,"content_type":"text/plain","body":")" + b64("\xff\xfe") +
             "\"}}",
         ""},
        {"no result", R"({"status":"ready"})", ""},
        {"result not an object", R"({"status":"ready","result":"Hallo"})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Offer offer = readAnswer(json::parseObject(c.answer));
        // Even a "ready" answer that cannot be used must not pass as "not required", which would
        // hide the failure from the caller.
        EXPECT_FALSE(offer.notRequired);
        if (c.processed.empty()) {
            // A failure is reported in the returned offer, not by an exception, and carries no
            // draft that could be sent by mistake.
            EXPECT_TRUE(offer.failed);
            EXPECT_FALSE(offer.processed.has_value());
        } else {
            EXPECT_FALSE(offer.failed);
            ASSERT_TRUE(offer.processed.has_value());
            EXPECT_EQ(offer.processed->text(), c.processed);
        }
    }
}

TEST(OutgoingAnswer, StatusesOtherThanTheTwoNamedOfferNothingWithoutFailing) {
    struct Case {
        const char* answer;
        bool notRequired;
    };
    // The comparison is exact, so "READY" is not "ready". A number or a missing status is treated
    // like an unknown word: no flag is set and no draft is offered, which callers can tell apart
    // from a failed result.
    for (const Case& c :
         {Case{R"({"status":"not_required"})", true}, Case{R"({"status":"pending"})", false},
          Case{R"({"status":"READY"})", false}, Case{R"({"status":1})", false}, Case{"{}", false}}) {
        SCOPED_TRACE(c.answer);
        const Offer offer = readAnswer(json::parseObject(c.answer));
        EXPECT_EQ(offer.notRequired, c.notRequired);
        EXPECT_FALSE(offer.failed);
        EXPECT_FALSE(offer.processed.has_value());
    }
}

TEST(OutgoingAnswer, OnlyA64CharacterLowercaseHexProcessingIdIsKept) {
    // A valid result shared by all cases, so that the processing id is the only thing that varies.
    const std::string result =
        R"("result":{"version":1,"content_type":"text/plain","body":")" + b64("x") + "\"}";
    struct Case {
        std::string id;
        bool kept;
    };
    // The refused ids cover the wrong letter case, one character too few, one too many, and the
    // right length with "g", the first letter beyond the hex digits.
    for (const Case& c :
         {Case{kId, true}, Case{std::string(64, 'A'), false}, Case{std::string(63, 'a'), false},
          Case{std::string(65, 'a'), false}, Case{std::string(63, 'a') + "g", false}}) {
        SCOPED_TRACE(c.id);
        const Offer offer = readAnswer(
            json::parseObject(R"({"status":"ready","processing_id":")" + c.id + "\"," + result + "}"));
        // A malformed id does not spoil the answer: the processed text is still offered, only
        // without an id.
        ASSERT_TRUE(offer.processed.has_value());
        EXPECT_EQ(offer.processingId.has_value(), c.kept);
    }
}

TEST(OutgoingAnswer, RequestCarriesTheDraftAsAnEnvelopeInTheDocumentedKeyOrder) {
    // The two ids consist of different digits so that swapping them would show up in the expected
    // text. The chat id is empty and is still expected as a key.
    const auto body = requestBody(std::string(32, '1'), std::string(32, '2'), "alice", "bob", "",
                                  MessageDraft::fromText("hi", "text/plain; charset=utf-8"));
    // Comparing the serialised text instead of the parsed objects makes the key order part of the
    // check. The adjacent literals form one string, and "aGk=" is the base64 of "hi".
    EXPECT_EQ(
        json::compact(body),
        R"({"request_id":"11111111111111111111111111111111","message":{"sender_id":"alice",)"
        R"("recipient_id":"bob","chat_id":"","client_message_id":"22222222222222222222222222222222",)"
        R"("content":{"version":1,"content_type":"text/plain; charset=utf-8","body":"aGk=","transforms":[]}}})");
}

}  // namespace
}  // namespace tavik::outgoing_processing
