// The local server's bot endpoints: only the owner changes a bot, and a token lives until its bot's next
// rotation or deletion.
#include <gtest/gtest.h>

#include "message_pipeline/core/json.h"
#include "tavik_messenger/api/devserver_fixture.h"

namespace tavik {
namespace {

using test::outcomeOf;
using test::runTask;
namespace bj = boost::json;

// Refusals are compared as text through result(), while post() serves the calls that must succeed.
// The tokens handed out on the way are tried with asBot() after each step.
class BotRoutesTest : public test::DevServerTest {
protected:
    // "ok", or the status and error code of the refusal.
    template <class T>
    static std::string result(QCoro::Task<T>&& task) {
        // Just the "api" kind carries a status, so a refusal reads like "404 bot_not_found"; any
        // other outcome comes back as its bare kind.
        const auto outcome = outcomeOf(std::move(task));
        return outcome.kind == "api" ? std::to_string(outcome.status) + " " + outcome.text : outcome.kind;
    }
    static bj::object post(ApiTransport& api, const std::string& path, bj::object body) {
        return runTask(api.request("POST", path, bj::value(std::move(body))));
    }
    // Sends the bot's own token instead of the owner's session, so the answer shows whether that
    // token is still accepted.
    std::string asBot(const std::string& token) {
        return result(transport(token)->request("GET", "/api/v1/bot/me"));
    }
};

TEST_F(BotRoutesTest, OwnerChangesRotatesAndDeletesOthersAreRefused) {
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    // The caller picks the id, 32 characters long, and the server must keep it as given.
    const std::string id(32, 'a');
    const bj::object created = post(*alice, "/api/v1/bots", {{"id", id}, {"name", "Helper"}, {"url", ""}});
    const std::string first(created.at("token").as_string());
    EXPECT_EQ(created.at("bot").at("id").as_string(), id);
    EXPECT_FALSE(created.at("webhook_secret").as_string().empty());
    EXPECT_EQ(asBot(first), "ok");
    EXPECT_EQ(asBot("not-a-token"), "401 unauthorized");

    struct Case {
        const char* name;
        ApiTransport* as;
        std::string path;
        bj::object body;
        std::string expected;
    };
    // Another user's bot and a bot that does not exist get the same 404, so bob cannot learn from
    // the answer that the id is taken.
    const Case refusals[] = {
        {"update by another user",
         bob.get(),
         "/api/v1/bots/update",
         {{"id", id}, {"name", "Mine"}},
         "404 bot_not_found"},
        {"rotate by another user", bob.get(), "/api/v1/bots/rotate", {{"id", id}}, "404 bot_not_found"},
        {"delete by another user", bob.get(), "/api/v1/bots/delete", {{"id", id}}, "404 bot_not_found"},
        {"webhook over http",
         alice.get(),
         "/api/v1/bots/update",
         {{"id", id}, {"url", "http://bots.example/hook"}},
         "400 invalid_bot"},
        {"empty name", alice.get(), "/api/v1/bots/update", {{"id", id}, {"name", ""}}, "400 invalid_bot"},
        {"unknown bot",
         alice.get(),
         "/api/v1/bots/rotate",
         {{"id", std::string(32, 'f')}},
         "404 bot_not_found"},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(result(c.as->request("POST", c.path, bj::value(c.body))), c.expected);
    }
    // Reads the server's own state: neither bob's "Mine" nor the empty name may have been stored
    // by a refused update.
    EXPECT_EQ(server_.state().bots["alice"][0].at("name"), "Helper");
    EXPECT_EQ(asBot(first), "ok");

    // An update hands out nothing; what it does not name stays.
    const bj::object updated = post(*alice, "/api/v1/bots/update",
                                    {{"id", id}, {"url", "https://bots.example/hook"}, {"enabled", false}});
    EXPECT_TRUE(updated.at("token").is_null());
    EXPECT_EQ(updated.at("bot").at("name"), "Helper");
    EXPECT_EQ(updated.at("bot").at("enabled"), false);

    const bj::object rotated = post(*alice, "/api/v1/bots/rotate", {{"id", id}});
    const std::string second(rotated.at("token").as_string());
    // Rotation replaces the webhook secret together with the token.
    EXPECT_NE(rotated.at("webhook_secret"), created.at("webhook_secret"));
    EXPECT_EQ(asBot(first), "401 unauthorized");
    // The update above set enabled to false, so this also shows that a disabled bot's token still
    // answers here.
    EXPECT_EQ(asBot(second), "ok");

    EXPECT_TRUE(post(*alice, "/api/v1/bots/delete", {{"id", id}}).at("token").is_null());
    // Deletion ends the rotated token too, not just the bot's entry in the owner's list.
    EXPECT_EQ(asBot(second), "401 unauthorized");
    EXPECT_TRUE(runTask(alice->request("GET", "/api/v1/bots")).at("bots").as_array().empty());
}

}  // namespace
}  // namespace tavik
