/*
 * Pins down how a stored message is read through `StoredMessage`, a view over a JSON object that
 * someone else owns. The tests parse a literal, wrap the resulting object and compare accessor
 * results, so the object has to outlive the view. Malformed fields are expected to read as empty
 * or absent rather than fail, and the conversation key and peer are worked out relative to a user
 * id passed in by the caller. The last test checks by address that wrapping copies nothing and
 * that values other than objects give no view.
 */
#include "message_pipeline/client/stored_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "message_pipeline/core/json.h"

namespace tavik {
namespace {

namespace bj = boost::json;

// The number's JSON kind decides, not its numeric value: 7 is accepted, while 7.0 and 7e0 parse as
// doubles and give nothing. Zero and negatives are real sequences, so absence has to be a separate
// state rather than a sentinel such as 0 or -1.
TEST(StoredMessageTest, SequenceIsAnIntegerOrNothing) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> sequence;
    };
    const Case cases[] = {
        {R"({"sequence":7})", 7},
        {R"({"sequence":0})", 0},
        {R"({"sequence":-3})", -3},
        {R"({"sequence":9223372036854775807})", INT64_MAX},
        {R"({"sequence":-9223372036854775808})", INT64_MIN},
        {R"({})", std::nullopt},
        {R"({"sequence":null})", std::nullopt},
        {R"({"sequence":7.0})", std::nullopt},
        {R"({"sequence":7e0})", std::nullopt},
        {R"({"sequence":"7"})", std::nullopt},
        {R"({"sequence":true})", std::nullopt},
        {R"({"sequence":[7]})", std::nullopt},
        {R"({"sequence":9223372036854775808})", std::nullopt},  // beyond 64 signed bits
        {R"({"Sequence":7})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Kept in a named variable because the view refers to this object instead of owning a
        // copy.
        const bj::object message = json::parseObject(c.text);
        EXPECT_EQ(StoredMessage(message).sequence(), c.sequence);
    }
    // A value built unsigned within range is the same integer.
    const bj::object built{{"sequence", std::uint64_t{12}}};
    // Boost.JSON's parser stores 12 as a signed integer, so the unsigned kind with a small value
    // has to be built by hand. By contrast, 9223372036854775808 in the table is one past INT64_MAX
    // and gives nothing.
    EXPECT_EQ(StoredMessage(built).sequence(), 12);
}

TEST(StoredMessageTest, TextFieldsReadAsEmptyWhenMissingOrOfAnotherType) {
    const bj::object full = json::parseObject(
        R"({"id":"i1","sender_id":"bob","recipient_id":"me","chat_id":"c1","chat_type":"group",)"
        R"("client_message_id":"m1"})");
    const StoredMessage message(full);
    EXPECT_EQ(message.id(), "i1");
    EXPECT_EQ(message.senderId(), "bob");
    EXPECT_EQ(message.recipientId(), "me");
    EXPECT_EQ(message.chatId(), "c1");
    EXPECT_EQ(message.chatType(), "group");
    EXPECT_EQ(message.clientMessageId(), "m1");

    // Covers a missing key, an explicit null and a value of the wrong type for each text field.
    // Numbers and booleans are not converted to text: an id of 1 reads as "", not "1".
    for (const char* text :
         {R"({})",
          R"({"id":null,"sender_id":null,"recipient_id":null,"chat_id":null,"chat_type":null,)"
          R"("client_message_id":null})",
          R"({"id":1,"sender_id":2,"recipient_id":true,"chat_id":{},"chat_type":[],)"
          R"("client_message_id":1.5})"}) {
        SCOPED_TRACE(text);
        const bj::object object = json::parseObject(text);
        const StoredMessage empty(object);
        EXPECT_EQ(empty.id(), "");
        EXPECT_EQ(empty.senderId(), "");
        EXPECT_EQ(empty.recipientId(), "");
        EXPECT_EQ(empty.chatId(), "");
        EXPECT_EQ(empty.chatType(), "");
        EXPECT_EQ(empty.clientMessageId(), "");
        // None of the three texts has a sequence, so this stays empty alongside the text fields.
        EXPECT_EQ(empty.sequence(), std::nullopt);
    }
}

// The peer is the recipient when the given user is the sender, otherwise the sender. The key is
// "@" plus chat_id when that is a non-empty string, otherwise the peer. So zed writing to
// community:c1 in chat c1 gives peer "zed" but key "@c1", and the prefix keeps that chat apart
// from a direct conversation with a user called c1.
TEST(StoredMessageTest, ConversationKeyAndPeerSeenFromTheSignedInUser) {
    struct Case {
        const char* text;
        bool sentByMe;
        const char* peer;
        const char* key;
    };
    const Case cases[] = {
        // Direct messages: the other party, whichever way the message went.
        {R"({"sender_id":"me","recipient_id":"bob"})", true, "bob", "bob"},
        {R"({"sender_id":"bob","recipient_id":"me"})", false, "bob", "bob"},
        {R"({"sender_id":"me","recipient_id":"bob","chat_id":null})", true, "bob", "bob"},
        {R"({"sender_id":"me","recipient_id":"bob","chat_id":""})", true, "bob", "bob"},
        {R"({"sender_id":"me","recipient_id":"bob","chat_id":5})", true, "bob", "bob"},
        // A message to oneself is its own conversation.
        {R"({"sender_id":"me","recipient_id":"me"})", true, "me", "me"},
        // Without a sender, the (empty) sender is the other party.
        {R"({"recipient_id":"me"})", false, "", ""},
        {R"({"sender_id":"me"})", true, "", ""},
        // Chat messages: the chat, whoever wrote them.
        {R"({"sender_id":"bob","recipient_id":"me","chat_id":"c1"})", false, "bob", "@c1"},
        {R"({"sender_id":"me","recipient_id":"bob","chat_id":"c1"})", true, "bob", "@c1"},
        {R"({"sender_id":"me","recipient_id":"community:c1","chat_id":"c1"})", true, "community:c1", "@c1"},
        {R"({"sender_id":"zed","recipient_id":"community:c1","chat_id":"c1"})", false, "zed", "@c1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const bj::object object = json::parseObject(c.text);
        const StoredMessage message(object);
        EXPECT_EQ(message.sentBy("me"), c.sentByMe);
        EXPECT_EQ(message.peerOf("me"), c.peer);
        EXPECT_EQ(message.conversationKey("me"), c.key);
    }
}

TEST(StoredMessageTest, ViewsKeptRecordsInPlace) {
    const bj::value record = json::parse(R"({"sequence":4,"sender_id":"bob","recipient_id":"me"})");
    const auto kept = StoredMessage::of(record);
    // ASSERT stops the test here on failure, since the following lines dereference the result.
    ASSERT_TRUE(kept);
    // Compares addresses, not contents: an equal copy would fail.
    EXPECT_EQ(&kept->object(), &record.get_object());
    // The text must also point into the record's own string storage, so it is valid only as long
    // as the record is.
    EXPECT_EQ(kept->senderId().data(), record.get_object().at("sender_id").get_string().data());

    for (const FrozenJson& frozen : {FrozenJson(record), FrozenJson::packed(record)}) {
        const auto message = StoredMessage::of(frozen);
        ASSERT_TRUE(message);
        // Compared with the frozen value's own object rather than `record`, so the check holds
        // whether or not freezing makes a copy.
        EXPECT_EQ(&message->object(), &frozen.value().get_object());
        EXPECT_EQ(message->sequence(), 4);
        EXPECT_EQ(message->conversationKey("me"), "bob");
    }

    // A null, an array, a number and a bare string each parse successfully but are not objects, so
    // `of` returns an empty result instead of a view with blank fields.
    for (const char* text : {"null", "[]", "4", R"("message")"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(StoredMessage::of(json::parse(text)));
        EXPECT_FALSE(StoredMessage::of(FrozenJson(json::parse(text))));
    }
}

}  // namespace
}  // namespace tavik
