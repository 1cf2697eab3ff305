/*
 * Feeds page texts to PageReader in pieces of a chosen size and compares what finish() returns
 * with a parse of the whole text, or expects an exception. Small builders put together the JSON of
 * records and of the page around them, so a case can place one odd value at an exact depth or
 * size. The cases cover cuts at awkward places, records replaced by a short refused form, the
 * limit on what is kept, and malformed text inside a record that is too large to keep.
 */
#include "message_pipeline/client/page_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message_pipeline/client/refused_records.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace tavik::reliable_client {
namespace {

namespace bj = boost::json;

constexpr std::size_t kRoomy = 12'582'912;

// The text of a record of Bob's whose content holds `inner` (JSON text) after its body.
std::string recordText(int sequence, const std::string& body, const std::string& inner = "[]") {
    // The body is spliced in unescaped, so a caller must pass text that is already valid inside a
    // JSON string, or break it on purpose with a raw byte or a bad escape.
    return R"({"id":"m)" + std::to_string(sequence) + R"(","sequence":)" + std::to_string(sequence) +
           R"(,"sender_id":"bob","recipient_id":"me","chat_id":null,"content":{"version":1,"body":")" + body +
           R"(","extra":)" + inner + R"(},"created_at":"2026-01-02T03:04:05.000Z"})";
}

std::string pageText(const std::vector<std::string>& records) {
    std::string text = R"({"next_cursor":9,"messages":[)";
    for (std::size_t i = 0; i < records.size(); ++i) text += (i > 0 ? "," : "") + records[i];
    return text + R"(],"has_more":false})";
}

// An array's items: `count` ones.
std::string ones(std::size_t count) {
    // Starting from one item means that a count of zero still gives "1"; a count of 150'000 gives
    // 299'999 characters.
    std::string text = "1";
    for (std::size_t i = 1; i < count; ++i) text += ",1";
    return text;
}

std::string nestedArrays(std::size_t levels) {
    return std::string(levels, '[') + "7" + std::string(levels, ']');
}

// Fed in pieces of `step` bytes.
bj::object readInPieces(const std::string& text, std::size_t step, std::size_t maxKept = kRoomy) {
    PageReader reader(maxKept);
    // substr() shortens the last piece to what is left: 10 bytes in steps of 7 arrive as 7 and 3.
    // A step of zero would loop for ever.
    for (std::size_t at = 0; at < text.size(); at += step) reader.feed(std::string_view(text).substr(at, step));
    return reader.finish();
}

TEST(PageReaderTest, ReadsAPageAsAReaderOfTheWholeTextWouldWhereverItIsCut) {
    // The escaped key reads as "messages", the inner "messages" under "other" is an ordinary
    // member, and the 23-digit number fits no 64-bit integer.
    const std::string text =
        std::string(" \n{\"next_cursor\" : 12 , \"m\\u0065ssages\":[\t") +
        recordText(3, "caf\xc3\xa9 \\\"q\\\" \\ud83d\\ude00 \xf0\x9f\x98\x80", R"({"a":[1.5e-3,-0,true,false,null,{}]})") +
        ", {}, " + recordText(4, "x", "12345678901234567890123") +
        R"(],"has_more":true,"other":{"messages":[1,2]},"n":-12.5E+2} )";
    const bj::object whole = json::parseObject(text);
    // Steps of one and two bytes cut through UTF-8 sequences and escapes; the last step hands over
    // the text in one piece.
    for (const std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{7}, text.size()}) {
        SCOPED_TRACE(step);
        EXPECT_EQ(readInPieces(text, step), whole);
    }
}

// Records no reader could hold whole come in their refused form, and the records around them whole.
TEST(PageReaderTest, KeepsOnlyTheRefusedFormOfRecordsTooLargeOrTooDeep) {
    struct Case {
        const char* name;
        std::string record;
        std::string_view reason;
    };
    // For the depth case, the record is one level and its content the second, so kMaxRecordDepth -
    // 1 arrays inside them reach kMaxRecordDepth + 1.
    const Case cases[] = {
        {"body far over the record limit", recordText(5, std::string(3 * PageReader::kMaxRecordText, 'x')),
         kTooLarge},
        {"body over what a message carries", recordText(5, std::string(200'000, 'x')), kTooLarge},
        {"non-text body", R"({"id":"m5","sequence":5,"sender_id":"bob","content":{"body":[)" + ones(150'000) + "]}}",
         kTooLarge},
        {"large member outside the content", recordText(5, "x").insert(1, R"("junk":")" + std::string(70'000, 'j') + "\","),
         kTooLarge},
        {"nested one level too deep", recordText(5, "x", nestedArrays(kMaxRecordDepth - 1)), kUnreadable},
        {"nested a hundred thousand levels", recordText(5, "x", nestedArrays(100'000)), kUnreadable},
        {"number out of range", recordText(5, "x", "1e999"), kUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = pageText({recordText(4, "before"), c.record, recordText(6, "after")});
        // Far less room than the large record's text: what is kept counts, not what is read.
        const bj::object page = readInPieces(text, 4096, 64 * 1024);
        const bj::array& messages = page.at("messages").as_array();
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[0], json::parse(recordText(4, "before")));
        EXPECT_EQ(messages[2], json::parse(recordText(6, "after")));
        const bj::object& refused = messages[1].as_object();
        EXPECT_EQ(json::stringOf(refused, "refused"), c.reason);
        // Each case carries id m5 and sequence 5, which must survive whichever part of the record
        // caused the refusal.
        EXPECT_EQ(refused.at("sequence").as_int64(), 5);
        EXPECT_EQ(json::stringOf(refused, "id"), "m5");
        EXPECT_EQ(json::stringOf(refused, "sender_id"), "bob");
        EXPECT_FALSE(refused.contains("content"));
        EXPECT_FALSE(refused.contains("junk"));
        EXPECT_EQ(page.at("next_cursor").as_int64(), 9);
    }
}

// Depth is weighed on the record as read: what a later member under the same key replaces does not count.
TEST(PageReaderTest, KeepsWholeWhatNestsNoDeeperThanTheLimitOnceRead) {
    // The first record reaches the limit exactly: kMaxRecordDepth - 2 arrays plus the record and
    // its content. The other two go past it under a key that appears again with a shallow value,
    // and the last value under a key is the one that stays.
    const std::vector<std::string> records = {
        recordText(5, "x", nestedArrays(kMaxRecordDepth - 2)),
        recordText(5, "x", nestedArrays(kMaxRecordDepth + 5) + R"(,"extra":1)"),
        R"({"id":"m5","content":)" + nestedArrays(kMaxRecordDepth + 5) + R"(,"sequence":5,"content":{}})",
    };
    for (const std::string& record : records) {
        SCOPED_TRACE(record.substr(0, 120));
        const bj::object page = readInPieces(pageText({record}), 5);
        EXPECT_EQ(page.at("messages").as_array()[0], json::parse(record));
    }
}

TEST(PageReaderTest, RecordsKeptWholeCountAgainstTheLimitAndRefusedOnesDoNot) {
    // Two bodies make 120'000 characters against a limit of 100'000; one makes 60'000 and fits.
    const std::string body(60'000, 'x');
    const std::string two = pageText({recordText(1, body), recordText(2, body)});
    EXPECT_THROW(readInPieces(two, 1000, 100'000), AnswerTooLarge);
    EXPECT_EQ(readInPieces(pageText({recordText(1, body)}), 1000, 100'000).at("messages").as_array().size(), 1u);
    // Everything around the records counts too.
    const std::string padded = R"({"pad":")" + std::string(200'000, 'p') + R"(","messages":[]})";
    EXPECT_THROW(readInPieces(padded, 1000, 100'000), AnswerTooLarge);
}

TEST(PageReaderTest, RefusesWhatIsNotJsonEvenInsideARecordItPassesOver) {
    // At twice the record limit, the body alone puts the record past keeping before the fault that
    // follows it arrives.
    const std::string large(2 * PageReader::kMaxRecordText, 'x');
    const std::vector<std::string> broken = {
        pageText({recordText(1, large + "\xed\xa0\x80")}),  // a surrogate in UTF-8
        pageText({recordText(1, large + "\xc0\xaf")}),      // an overlong form
        pageText({recordText(1, large + "\\x")}),           // an unknown escape
        pageText({recordText(1, large + "\x01")}),          // a raw control character
        pageText({recordText(1, large, "[01]")}),           // a leading zero
        pageText({recordText(1, large, "[1,]")}),
        pageText({recordText(1, large, "[tru]")}),
        pageText({recordText(1, large, "{\"a\" 1}")}),
        pageText({recordText(1, large)}) + "x",
        pageText({recordText(1, large)}).substr(0, 100 + PageReader::kMaxRecordText),
        "{\"messages\":[" + nestedArrays(3) + "}",
    };
    for (std::size_t i = 0; i < broken.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_THROW(readInPieces(broken[i], 65'536), FormatError);
    }
    // Well-formed JSON whose top level is an array is a different error from malformed text.
    EXPECT_THROW(readInPieces("[1,2]", 1), TypeError);
}

}  // namespace
}  // namespace tavik::reliable_client
