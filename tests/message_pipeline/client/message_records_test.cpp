/*
 * Checks how message records are grouped, recognised and merged on the client. A record's
 * conversation key comes from its chat id or else from the other party, and a community message is
 * told by its chat type, chat id and recipient together. Merging folds incoming records into a
 * stored list and reports whether anything changed. The merge steps share one list, so their order
 * matters.
 */
#include "message_pipeline/client/message_records.h"

#include <gtest/gtest.h>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace tavik {
namespace {

using namespace reliable_client;

boost::json::object obj(const char* text) {
    return json::parseObject(text);
}

const std::string kChat(32, 'a');

TEST(MessageRecordsTest, ConversationKey) {
    struct Case {
        std::string message;
        std::string key;
    };
    // A null, empty or missing chat_id counts as no chat, and the key is then whichever party is
    // not "me". A chat id takes precedence over both parties and gets an "@" in front.
    const Case cases[] = {
        {R"({"sender_id":"me","recipient_id":"bob","chat_id":null})", "bob"},
        {R"({"sender_id":"me","recipient_id":"bob","chat_id":""})", "bob"},
        {R"({"sender_id":"me","recipient_id":"bob"})", "bob"},
        {R"({"sender_id":"bob","recipient_id":"me"})", "bob"},
        {R"({"sender_id":"bob","recipient_id":"me","chat_id":"c1"})", "@c1"},
        {R"({"sender_id":"me","recipient_id":"community:c1","chat_id":"c1"})", "@c1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(conversationKey(obj(c.message.c_str()), "me"), c.key);
    }
}

TEST(MessageRecordsTest, CommunityMessage) {
    // An empty type leaves chat_type out altogether, so that case tests a missing member and not
    // an empty one.
    auto message = [](std::string type, std::string chat, std::string recipient) {
        boost::json::object m;
        if (!type.empty()) m["chat_type"] = type;
        m["chat_id"] = chat;
        m["recipient_id"] = recipient;
        return m;
    };
    const std::string upper(32, 'A');
    const std::string short31(31, 'a');
    EXPECT_TRUE(isCommunityMessage(message("group", kChat, "community:" + kChat)));
    EXPECT_TRUE(isCommunityMessage(message("channel", kChat, "community:" + kChat)));
    EXPECT_FALSE(isCommunityMessage(message("direct", kChat, "community:" + kChat)));
    EXPECT_FALSE(isCommunityMessage(message("", kChat, "community:" + kChat)));
    // Here and in the next line the recipient matches the chat id, so it is the id's own form that
    // is refused: upper case, then 31 characters in place of 32.
    EXPECT_FALSE(isCommunityMessage(message("group", upper, "community:" + upper)));
    EXPECT_FALSE(isCommunityMessage(message("group", short31, "community:" + short31)));
    EXPECT_FALSE(isCommunityMessage(message("group", kChat, "bob")));
}

TEST(MessageRecordsTest, MergeKeepsOneFullRecordPerIdSortedBySequence) {
    std::vector<FrozenJson> messages;
    // Works on the list captured from the test, so each call starts from what the earlier ones
    // left.
    auto merge = [&](std::vector<const char*> texts) {
        std::vector<boost::json::value> incoming;
        for (auto* t : texts) incoming.push_back(json::parse(t));
        return mergeRecords(messages, incoming);
    };
    // "b" arrives before "a", so the order checked below comes from sorting by sequence and not
    // from arrival.
    EXPECT_TRUE(merge(
        {R"({"id":"b","sequence":2,"text":"full"})", R"({"id":"a","sequence":1,"metadata_only":true})"}));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text(), R"({"id":"a","sequence":1,"metadata_only":true})");

    EXPECT_FALSE(merge({R"({"id":"b","sequence":2,"metadata_only":true})"}))
        << "metadata-only replaced a full record";
    EXPECT_FALSE(merge({R"({"id":"b","sequence":2,"text":"full"})"}))
        << "identical record counted as a change";
    EXPECT_TRUE(merge({R"({"id":"a","sequence":1,"text":"now full"})"}));
    EXPECT_EQ(messages[0].text(), R"({"id":"a","sequence":1,"text":"now full"})");
    // A new record with a lower sequence must move to the front, not be appended.
    EXPECT_TRUE(merge({R"({"id":"c","sequence":0})"}));
    EXPECT_EQ(messages.front().value().at("id").as_string(), "c");

    // The cases are a missing id, an id that is no string, a fractional sequence, a missing
    // sequence and a value that is no object.
    for (const char* bad : {R"({"sequence":1})", R"({"id":1,"sequence":1})", R"({"id":"x","sequence":1.5})",
                            R"({"id":"x"})", R"("text")"}) {
        SCOPED_TRACE(bad);
        auto before = messages.size();
        try {
            merge({bad});
            ADD_FAILURE() << "accepted";
        } catch (const StateError& e) {
            EXPECT_STREQ(e.what(), "Invalid message");
        }
        // A refused record must leave the list at its old length.
        EXPECT_EQ(messages.size(), before);
    }
}

}  // namespace
}  // namespace tavik
