// The history endpoint's paging, as the timeline asks for it: the latest messages, those before and after a
// sequence, within a limit, with "has_more" telling whether more lie that way; only the asked conversation.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "devserver/route_groups.h"
#include "devserver/router.h"
#include "devserver/state.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/pipeline/message_pipeline.h"

namespace tavik::devserver {
namespace {

namespace bj = boost::json;

// Calls the routes through Router::dispatch on a State held in memory, with no socket or TLS in
// between. Tests fill `state` directly through add() or through the routes with post(), then
// compare pages written as short strings.
class HistoryRouteTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"alice", "bob", "carol"}) state.users[name] = User{.id = name, .login = name};
        aliceToken = state.issueToken("alice");
        bobToken = state.issueToken("bob");
        addMessageRoutes(router, state);
        addChatRoutes(router, state);
    }

    // Stores a message without going through the POST route. The sequence is the count so far plus
    // one, so a test's messages are numbered 1, 2, 3 in the order of the calls, and expected pages
    // can name them by that number. An empty `chatId` is stored as null, which marks a message
    // outside any chat.
    void add(const std::string& sender, const std::string& recipient, const std::string& chatId = {}) {
        const auto sequence = static_cast<std::int64_t>(state.messages.size() + 1);
        state.messages.push_back({{"id", "m" + std::to_string(sequence)},
                                  {"sequence", sequence},
                                  {"sender_id", sender},
                                  {"recipient_id", recipient},
                                  {"chat_id", chatId.empty() ? bj::value(nullptr) : bj::value(chatId)}});
    }

    // Returns only the status; tests look at `state` or at a later page for the effect.
    int post(const char* path, const std::string& body, const std::string& token) {
        Request request{.method = "POST",
                        .path = path,
                        .query = {},
                        .headers = {},
                        .body = QByteArray::fromStdString(body)};
        request.headers.emplace_back("Authorization", QByteArray("Bearer ") + token.c_str());
        request.headers.emplace_back("Content-Type", "application/json");
        return router.dispatch(request).status;
    }

    // The sequences of the page and its more flag, as "1,2,3+" (more) or "1,2,3".
    std::string page(const QString& query) { return pageOf(query, aliceToken); }
    // Asks as the owner of `token`, so one history can be compared from both sides. A status other
    // than 200 becomes the whole text, as in "400"; an empty page with nothing more is "".
    std::string pageOf(const QString& query, const std::string& token) {
        Request request{.method = "GET", .path = "/api/v1/history", .query = query, .headers = {}, .body = {}};
        request.headers.emplace_back("Authorization", QByteArray("Bearer ") + token.c_str());
        const Reply reply = router.dispatch(request);
        if (reply.status != 200) return std::to_string(reply.status);
        const bj::object answer = json::parseObject(reply.body);
        std::string text;
        for (const auto& message : answer.at("messages").as_array()) {
            if (!text.empty()) text += ",";
            text += std::to_string(message.at("sequence").as_int64());
        }
        // The flag is added even to an empty page, so has_more set wrongly there would show as "+"
        // and not match "".
        return text + (answer.at("has_more").as_bool() ? "+" : "");
    }

    State state;
    Router router;
    std::string aliceToken;
    std::string bobToken;
};

TEST_F(HistoryRouteTest, PagesBeforeAfterAndLatestWithinTheLimit) {
    // Sequences 1..12 between alice and bob; 13 between bob and carol, which alice never sees.
    for (int i = 0; i < 12; ++i) add(i % 2 ? "alice" : "bob", i % 2 ? "bob" : "alice");
    add("bob", "carol");
    struct Case {
        const char* query;
        const char* expected;
    };
    // Both bounds are exclusive and pages are in ascending order. With before=8 and limit=5,
    // sequences 1 to 7 qualify, the nearest five are 3 to 7, and 1 and 2 remain, hence "+". With
    // before=6 exactly 1 to 5 qualify, so a full page alone must not set the flag. after=3 and
    // after=7 check the same in the other direction. A zero limit, a bound that is no number and a
    // query naming no conversation are refused.
    const Case cases[] = {
        {"peer_id=bob&limit=5", "8,9,10,11,12+"},
        {"peer_id=bob&limit=30", "1,2,3,4,5,6,7,8,9,10,11,12"},
        {"peer_id=bob&before=8&limit=5", "3,4,5,6,7+"},
        {"peer_id=bob&before=6&limit=5", "1,2,3,4,5"},
        {"peer_id=bob&after=3&limit=5", "4,5,6,7,8+"},
        {"peer_id=bob&after=7&limit=5", "8,9,10,11,12"},
        {"peer_id=bob&after=12&limit=5", ""},
        {"peer_id=bob&before=1&limit=5", ""},
        {"peer_id=carol&limit=5", ""},
        {"peer_id=bob&limit=0", "400"},
        {"peer_id=bob&before=x&limit=5", "400"},
        {"limit=5", "400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(page(QString::fromLatin1(c.query)), c.expected);
    }
}

// Alice takes part in all four messages, so matching her id on just one side would mix the two
// conversations. Her notes are those where she is both sender and recipient, 2 and 4; 1 and 3
// belong to bob's.
TEST_F(HistoryRouteTest, NotesToOneselfHoldOnlyThatConversation) {
    add("alice", "bob");
    add("alice", "alice");
    add("bob", "alice");
    add("alice", "alice");
    EXPECT_EQ(page("peer_id=alice&limit=30"), "2,4");
    EXPECT_EQ(page("peer_id=bob&limit=30"), "1,3");
}

// A deleted conversation's messages stay out of the deleting user's history pages, whichever way they are
// asked for; what is written afterwards shows, and the other side still sees everything.
TEST_F(HistoryRouteTest, DeletedMessagesStayOutOfTheDeletersHistory) {
    const std::string chat = "0123456789abcdef0123456789abcdef";
    state.chats[chat] =
        Chat{.id = chat, .type = "direct", .mode = "cloud", .creatorId = "alice", .peerId = "bob"};
    // Even `i` is bob writing to alice and odd `i` is alice writing to bob, so both directions are
    // there to be deleted.
    for (int i = 0; i < 4; ++i) add(i % 2 ? "alice" : "bob", i % 2 ? "bob" : "alice");        // 1..4
    for (int i = 0; i < 2; ++i) add(i % 2 ? "alice" : "bob", i % 2 ? "bob" : "alice", chat);  // 5, 6
    // The messages without a chat and those of the chat are separate conversations between the
    // same two people, so each needs its own delete.
    ASSERT_EQ(post("/api/v1/chats/delete", R"({"peer_id":"bob"})", aliceToken), 200);
    ASSERT_EQ(post("/api/v1/chats/delete", R"({"peer_id":"bob","chat_id":")" + chat + R"("})", aliceToken),
              200);
    add("bob", "alice");        // 7
    add("bob", "alice", chat);  // 8
    add("bob", "alice");        // 9
    struct Case {
        // Owns its text, because some queries are concatenated with `chat`; a pointer into such a
        // temporary would dangle.
        std::string query;
        const char* expected;
    };
    // Deleted messages must not count towards has_more either: before=7 leaves only 1 to 4 of this
    // conversation, all deleted, so the answer is "" and not "+". With after=0 and limit=1 the
    // page skips to 7, and the flag is set because 9 follows.
    const Case cases[] = {
        {"peer_id=bob&limit=5", "7,9"},         {"peer_id=bob&before=7&limit=5", ""},
        {"peer_id=bob&after=1&limit=5", "7,9"}, {"peer_id=bob&after=0&limit=1", "7+"},
        {"chat_id=" + chat + "&limit=5", "8"},  {"chat_id=" + chat + "&before=8&limit=5", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(page(QString::fromStdString(c.query)), c.expected);
    }
    // Bob's pages also show that the two conversations stay apart: 5, 6 and 8 carry the chat's id
    // and are missing from the list by peer.
    EXPECT_EQ(pageOf("peer_id=alice&limit=30", bobToken), "1,2,3,4,7,9");
    EXPECT_EQ(pageOf(QString::fromStdString("chat_id=" + chat + "&limit=30"), bobToken), "5,6,8");
}

// A body over what a message may carry is refused before it is stored: every reader would refuse it.
TEST_F(HistoryRouteTest, PostRefusesContentOverWhatAMessageMayCarry) {
    const std::size_t max = MessagePipeline::kMaxBody;
    struct Case {
        const char* name;
        bj::object content;
        int status;
    };
    // The limit itself is accepted and one character more is not. In the last case the body is
    // only four characters, so the refusal comes from the 70,000 characters of metadata.
    const Case cases[] = {
        {"body at the limit", {{"version", 1}, {"content_type", "text/plain"}, {"body", std::string(max, 'x')}}, 200},
        {"body one over", {{"version", 1}, {"content_type", "text/plain"}, {"body", std::string(max + 1, 'x')}}, 413},
        {"metadata far over",
         {{"version", 1},
          {"content_type", "text/plain"},
          {"body", "eA=="},
          {"transforms", bj::array{bj::object{{"id", "t"}, {"metadata", bj::object{{"pad", std::string(70'000, 'p')}}}}}}},
         413},
    };
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, since the accepted one adds a message.
        const std::size_t before = state.messages.size();
        // Room for 32 digits and the terminating null. The counter is padded with zeros, so each
        // case has an id of its own ending in 1, 2 or 3.
        char client[33];
        std::snprintf(client, sizeof client, "%032d", ++sent);
        const bj::object body{{"sender_id", "alice"}, {"recipient_id", "bob"}, {"client_message_id", client},
                              {"content", c.content}};
        EXPECT_EQ(post("/api/v1/messages", json::compact(body), aliceToken), c.status);
        // A refusal must leave the store as it was; checking the status alone would miss a message
        // stored before the 413.
        EXPECT_EQ(state.messages.size(), before + (c.status == 200 ? 1 : 0));
    }
}

}  // namespace
}  // namespace tavik::devserver
