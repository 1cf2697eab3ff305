// Blocking as the server keeps it: once alice blocks bob, his messages to her and his new chats with her are
// refused with "user_blocked"; alice herself and everyone else are not touched, and unblocking lets both
// through again.
#include <gtest/gtest.h>

#include <string>

#include "devserver/route_groups.h"
#include "devserver/router.h"
#include "devserver/state.h"
#include "message_pipeline/core/json.h"

namespace tavik::devserver {
namespace {

namespace bj = boost::json;

// Sends requests straight into the router, with no socket or TLS, so each test can also look at
// the state behind the replies.
class BlockRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"alice", "bob", "carol"}) {
            state.users[name] = User{.id = name, .login = name};
            tokens[name] = state.issueToken(name);
        }
        // The three route groups share one state; that is how a block made through the safety
        // routes reaches the message and chat routes.
        addMessageRoutes(router, state);
        addChatRoutes(router, state);
        addSafetyRoutes(router, state);
    }

    // "200", or the status and the error code of a refusal: "403 user_blocked".
    std::string post(const char* path, const bj::object& body, const std::string& from) {
        Request request{.method = "POST",
                        .path = path,
                        .query = {},
                        .headers = {},
                        .body = QByteArray::fromStdString(bj::serialize(body))};
        // The sender is identified by the token issued in SetUp; at() throws for a name that was
        // not set up there.
        request.headers.emplace_back("Authorization", QByteArray("Bearer ") + tokens.at(from).c_str());
        request.headers.emplace_back("Content-Type", "application/json");
        const Reply reply = router.dispatch(request);
        if (reply.status == 200) return "200";
        return std::to_string(reply.status) + " " +
               json::requireString(json::parseObject(reply.body), "error");
    }

    // The digit repeated 32 times is the client message id, so calling again with the same digit
    // repeats the same message and a new digit makes a new one.
    std::string message(const std::string& from, const std::string& to, char idDigit) {
        const bj::object body{{"sender_id", from},
                              {"recipient_id", to},
                              {"client_message_id", std::string(32, idDigit)},
                              {"content", bj::object{{"v", 1}}}};
        return post("/api/v1/messages", body, from);
    }

    // As in message(), the digit stands for the whole id: 'b' makes a chat whose id is 32 times
    // "b".
    std::string chat(const std::string& from, const std::string& to, char idDigit) {
        const bj::object body{
            {"id", std::string(32, idDigit)}, {"peer_id", to}, {"mode", "cloud"}, {"title", ""}};
        return post("/api/v1/chats", body, from);
    }

    // The blocker is the signed-in sender; the body names only the other user.
    std::string block(const std::string& by, const std::string& whom, bool on) {
        return post(on ? "/api/v1/safety/block" : "/api/v1/safety/unblock", bj::object{{"user_id", whom}},
                    by);
    }

    // Declared before the router, whose routes are given this state, so it is destroyed after
    // them.
    State state;
    Router router;
    std::map<std::string, std::string> tokens;
};

TEST_F(BlockRoutesTest, ABlockedUserCanNeitherWriteNorStartAChatUntilUnblocked) {
    // Stored before the block: a repeat of it (a lost acknowledgement) still gets its record.
    ASSERT_EQ(message("bob", "alice", '1'), "200");
    ASSERT_EQ(block("alice", "bob", true), "200");

    EXPECT_EQ(message("bob", "alice", '2'), "403 user_blocked");
    EXPECT_EQ(chat("bob", "alice", 'a'), "403 user_blocked");
    // Same digit as the message stored before the block, hence a repeat and not a new message.
    EXPECT_EQ(message("bob", "alice", '1'), "200");
    // One way only, and only toward alice.
    EXPECT_EQ(message("alice", "bob", '3'), "200");
    EXPECT_EQ(chat("alice", "bob", 'b'), "200");
    EXPECT_EQ(message("bob", "carol", '4'), "200");
    EXPECT_EQ(chat("bob", "carol", 'c'), "200");
    EXPECT_EQ(message("carol", "alice", '5'), "200");
    // Counted while the block holds, after the last message that was let through.
    const std::size_t stored = state.messages.size();

    ASSERT_EQ(block("alice", "bob", false), "200");
    // Digit '2' was refused above. Had that attempt been stored all the same, this would be a
    // repeat and the count would not grow by one.
    EXPECT_EQ(message("bob", "alice", '2'), "200");
    EXPECT_EQ(chat("bob", "alice", 'a'), "200");
    EXPECT_EQ(state.messages.size(), stored + 1);
}

// The chat exists before the block, so the refusal must come from the message route and not from
// creating a chat.
TEST_F(BlockRoutesTest, AMessageInAChatOfTheBlockedPairIsRefusedToo) {
    ASSERT_EQ(chat("alice", "bob", 'b'), "200");
    ASSERT_EQ(block("alice", "bob", true), "200");
    // Built by hand because message() sends no chat_id; 32 times "b" is the chat made above.
    bj::object body{{"chat_id", std::string(32, 'b')},
                    {"sender_id", "bob"},
                    {"recipient_id", "alice"},
                    {"client_message_id", std::string(32, '6')},
                    {"content", bj::object{{"v", 1}}}};
    EXPECT_EQ(post("/api/v1/messages", body, "bob"), "403 user_blocked");
}

}  // namespace
}  // namespace tavik::devserver
