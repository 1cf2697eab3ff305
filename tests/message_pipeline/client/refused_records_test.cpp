/*
 * Checks which message records are refused and what is left of them, first through refusalOf and
 * refusedForm alone, then where such records end up: in mergeRecords, and in a ClientDocument
 * built from an account's stored object. A refusal gives a reason, and the refused form keeps the
 * members that place a message in its conversation while its content goes. The record helper
 * builds a complete message whose body or envelope each case then enlarges, nests or replaces.
 */
#include "message_pipeline/client/refused_records.h"

#include <gtest/gtest.h>

#include "message_pipeline/client/client_document.h"
#include "message_pipeline/client/message_records.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/pipeline/message_pipeline.h"

namespace tavik {
namespace {

namespace bj = boost::json;
using namespace reliable_client;

const std::string kChat(32, 'c');

// Bob's cloud message with this body, and whatever else goes into its envelope.
bj::object record(const std::string& id, std::int64_t sequence, std::string body, bj::object extra = {}) {
    bj::object content{{"version", 1}, {"content_type", "text/plain"}, {"body", std::move(body)}, {"transforms", bj::array{}}};
    // Assignment by key replaces a default, so "transforms" passed as an extra takes the place of
    // the empty array instead of standing beside it.
    for (auto& member : extra) content[member.key()] = member.value();
    return bj::object{{"id", id},
                      {"sequence", sequence},
                      {"sender_id", "bob"},
                      {"recipient_id", "me"},
                      {"chat_id", kChat},
                      {"chat_type", "direct"},
                      {"client_message_id", id + "-c"},
                      {"content", std::move(content)},
                      {"created_at", "2026-01-02T03:04:05.000Z"}};
}

TEST(RefusedRecordsTest, ContentOverWhatAMessageMayCarryIsRefused) {
    const std::size_t max = MessagePipeline::kMaxBody;
    struct Case {
        const char* name;
        bj::object record;
        bool refused;
    };
    // The body limit itself is allowed and one character more is not. Several cases keep the body
    // tiny and put 70'000 characters elsewhere, so a small body alone does not save a record.
    const Case cases[] = {
        {"body at the limit", record("a", 1, std::string(max, 'x')), false},
        {"body one over", record("a", 1, std::string(max + 1, 'x')), true},
        {"megabyte body", record("a", 1, std::string(987'000, 'x')), true},
        // Two bytes per character: within the limit as the pipeline counts (UTF-16 units).
        {"multibyte body within", record("a", 1, [&] {
             std::string s;
             for (std::size_t i = 0; i < max; ++i) s += "\xc3\xa9";
             return s;
         }()), false},
        {"large metadata", record("a", 1, "eA==", bj::object{{"transforms", bj::array{bj::object{
                                     {"id", "t"}, {"metadata", bj::object{{"pad", std::string(70'000, 'p')}}}}}}}),
         true},
        {"usual envelope", record("a", 1, "eA==", bj::object{{"transforms", bj::array{bj::object{
                                     {"id", "dh"}, {"metadata", bj::object{{"nonce", std::string(24, 'n')}}}}}}}),
         false},
        {"no content", bj::object{{"id", "a"}, {"sequence", 1}, {"metadata_only", true}}, false},
        {"content not an object", bj::object{{"id", "a"}, {"sequence", 1}, {"content", std::string(70'000, 'x')}}, true},
        // The whole record counts, not only a text body and the envelope around it.
        {"array as body", [] {
             bj::object r = record("a", 1, "");
             r["content"].as_object()["body"] = bj::array(100'000, bj::value(1));
             return r;
         }(), true},
        {"object as body", [] {
             bj::object r = record("a", 1, "");
             r["content"].as_object()["body"] = bj::object{{"text", std::string(max + 1, 'x')}};
             return r;
         }(), true},
        {"large member outside the content", [] {
             bj::object r = record("a", 1, "eA==");
             r["note"] = std::string(70'000, 'n');
             return r;
         }(), true},
        {"many small members outside the content", [] {
             // No member is large by itself: the longest, "k9999":9999, has 12 characters, yet
             // together they come to more than 100'000.
             bj::object r = record("a", 1, "eA==");
             for (int i = 0; i < 10'000; ++i) r["k" + std::to_string(i)] = i;
             return r;
         }(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both functions must agree: a record has a refused form exactly when there is a reason to
        // refuse it.
        EXPECT_EQ(refusalOf(c.record).has_value(), c.refused);
        EXPECT_EQ(refusedForm(bj::value(c.record)).has_value(), c.refused);
    }
}

// A record nested deeper than the account file's reader could take once it is stored there is refused as
// unreadable; one at the limit is kept.
TEST(RefusedRecordsTest, RecordsNestedTooDeeplyAreRefusedAsUnreadable) {
    for (const std::size_t levels : {kMaxRecordDepth - 2, kMaxRecordDepth - 1, std::size_t{60}}) {
        SCOPED_TRACE(levels);
        // Each round wraps the value in one more array, so three levels give [[[1]]].
        bj::value inner = 1;
        for (std::size_t i = 0; i < levels; ++i) inner = bj::array{std::move(inner)};
        // The record is one level, its content the second.
        const bj::object deep = record("a", 1, "eA==", bj::object{{"extra", inner}});
        // With kMaxRecordDepth - 2 arrays the sum equals the limit and the record stays; with one
        // array more it is over by one and the record goes.
        const bool kept = levels + 2 <= kMaxRecordDepth;
        EXPECT_EQ(refusalOf(deep), kept ? std::nullopt : std::optional(kUnreadable));
        if (kept) {
            // Where it is stored: the account file, two levels further in.
            const bj::object document{{"messages", bj::array{deep}}};
            // The document and its messages array add two levels, so the reader has to accept
            // kMaxRecordDepth + 2 for a record at the limit to load again.
            EXPECT_EQ(json::parse(json::compact(document)), bj::value(document));
        }
    }
}

TEST(RefusedRecordsTest, RefusedRecordKeepsWhatPlacesAndLabelsTheMessage) {
    bj::object big = record("a", 7, std::string(987'000, 'x'));
    // An empty string and false are values like any other here; a copy that tested for truth
    // instead of presence would lose them.
    big["bot_id"] = "";
    big["moderated"] = false;
    const auto kept = refusedForm(bj::value(big));
    ASSERT_TRUE(kept);
    EXPECT_TRUE(isRefused(*kept));
    EXPECT_EQ(kept->at("refused").as_string(), "too_large");
    for (const char* key : {"id", "sequence", "sender_id", "recipient_id", "chat_id", "chat_type", "client_message_id",
                            "created_at", "bot_id", "moderated"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(kept->contains(key));
        EXPECT_EQ(kept->at(key), big.at(key));
    }
    EXPECT_FALSE(kept->contains("content"));
    // The source holds a body of 987'000 characters, so this bound shows that none of it is
    // carried along in another member.
    EXPECT_LT(json::compact(*kept).size(), 512u);
    // The refused form must sort into the same conversation as the full record, or the message
    // would turn up under the wrong one.
    EXPECT_EQ(conversationKey(*kept, "me"), conversationKey(big, "me"));
    EXPECT_FALSE(isRefused(record("b", 8, "eA==")));
}

TEST(RefusedRecordsTest, MergeKeepsOversizedRecordsRefusedAndOnce) {
    std::vector<FrozenJson> messages;
    const bj::object small = record("a", 1, "eA==");
    const bj::object big = record("b", 2, std::string(987'000, 'x'));
    // The return value tells whether the merge changed anything, which is what the repeated merges
    // below are checked by.
    EXPECT_TRUE(mergeRecords(messages, {bj::value(small), bj::value(big)}));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].value(), bj::value(small));
    const bj::object& kept = messages[1].value().as_object();
    EXPECT_TRUE(isRefused(kept));
    EXPECT_FALSE(kept.contains("content"));
    // The same record again, from a later page, changes nothing: it is weighed in its kept form.
    EXPECT_FALSE(mergeRecords(messages, {bj::value(big)}));
    // The refused form can come back as input itself; it must count as equal to the record held
    // and not as a new version of it.
    EXPECT_FALSE(mergeRecords(messages, {bj::value(kept)}));
    // A metadata-only copy does not replace it either.
    EXPECT_FALSE(mergeRecords(messages, {bj::value(bj::object{{"id", "b"}, {"sequence", 2}, {"metadata_only", true}})}));
    EXPECT_EQ(messages.size(), 2u);
}

TEST(RefusedRecordsTest, StoredDocumentKeepsItsOversizedMessagesRefused) {
    // As an earlier version wrote it: the large record whole, beside a small one and keys of its own.
    bj::object stored{{"version", 1},
                      {"cursor", 2},
                      {"outbox", bj::array{}},
                      {"messages", bj::array{record("a", 1, "eA=="), record("b", 2, std::string(987'000, 'x'))}},
                      {"user_id", "me"},
                      {"future_key", "kept"}};
    const ClientDocument document = ClientDocument::fromObject(stored);
    ASSERT_EQ(document.messages().size(), 2u);
    // The small record goes through unchanged although its neighbour is refused.
    EXPECT_EQ(document.messages()[0].value(), stored.at("messages").as_array()[0]);
    EXPECT_TRUE(isRefused(document.messages()[1].value().as_object()));
    const std::string text = document.toJson();
    // The 987'000-character body went in whole, so a text under 2000 characters shows that the
    // refused form is what gets written.
    EXPECT_LT(text.size(), 2000u);
    const bj::object written = json::parseObject(text);
    EXPECT_EQ(written.at("future_key").as_string(), "kept");
    EXPECT_EQ(written.at("cursor").as_int64(), 2);
    EXPECT_EQ(written.at("messages").as_array()[1].as_object().at("id").as_string(), "b");
}

}  // namespace
}  // namespace tavik
