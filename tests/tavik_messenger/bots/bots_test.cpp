/*
 * Tests how a preset bot gets set up for an account: the client context sent along with it, the
 * names and install body derived from its URL, server and user, and the flow that looks for the
 * bot, asks the user, creates it and saves the answer as module state. The flow runs against a
 * fake transport whose handler reads the fixture's fields, so a test sets those before it calls
 * ensure(). The installer comes last, on the same fixture, with a clock that the test moves by
 * hand.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "support/fake_client_ports.h"
#include "support/fake_desktop_host.h"
#include "support/memory_session_backend.h"
#include "support/run_task.h"
#include "tavik_messenger/bots/preset_installer.h"
#include "tavik_messenger/device/bot_client_context.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/presentation/preset_bot.h"

namespace tavik {
namespace {

using test::FakeMessageTransport;
using test::RecordedRequest;
using test::runTask;
namespace bj = boost::json;

constexpr const char* kUrl = "https://bots.example.org/webhook";
constexpr const char* kServer = "https://chat.example.org";

QCoro::Task<bool> answer(bool value) {
    co_return value;
}

// Supplies version, platform and timezone but no app or locale, so a test can tell the host's part
// from what botClientContext adds around it.
class ContextHost : public test::FakeDesktopHost {
public:
    bool fail = false;
    QCoro::Task<PlatformContext> clientContext() override {
        // Thrown inside a coroutine, so the error reaches whoever awaits the task and not the call
        // that made it.
        if (fail) throw StateError("No package information");
        co_return PlatformContext{{"version", "2.0.1+7"}, {"platform", "macos"}, {"timezone", "UTC+01:00"}};
    }
};

TEST(BotClientContext, PutsTheAppFirstThePlatformPartThenTheLanguage) {
#if defined(__APPLE__)
    const std::string platform = "macos";
#else
    const std::string platform = "linux";
#endif
    EXPECT_EQ(bot_client_context::buildPlatform(), platform);

    // An absent title must fall back to "Tavik"; the offset is in seconds east of UTC.
    struct Case {
        std::optional<std::string> title;
        long long offset;
        ClientContext expected;
    };
    // 19800 seconds are 5 hours and 30 minutes, giving UTC+05:30. With -1800 the hour part is
    // zero, so the minus sign has to be kept separately to get UTC-00:30.
    const Case cases[] = {
        {std::nullopt,
         0,
         {{"app", "Tavik"},
          {"version", "unknown"},
          {"platform", platform},
          {"timezone", "UTC+00:00"},
          {"locale", "en"}}},
        {"Tavik Velmo",
         19800,
         {{"app", "Tavik Velmo"},
          {"version", "unknown"},
          {"platform", platform},
          {"timezone", "UTC+05:30"},
          {"locale", "en"}}},
        {"Tavik Velmo",
         -1800,
         {{"app", "Tavik Velmo"},
          {"version", "unknown"},
          {"platform", platform},
          {"timezone", "UTC-00:30"},
          {"locale", "en"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(runTask(bot_client_context::botClientContext(c.title, nullptr, c.offset)), c.expected);
    }
}

TEST(BotClientContext, TakesTheDesktopHostsPartAndItsFailure) {
    ContextHost host;
    EXPECT_EQ(runTask(bot_client_context::botClientContext("Tavik Velmo", &host)),
              (ClientContext{{"app", "Tavik Velmo"},
                             {"version", "2.0.1+7"},
                             {"platform", "macos"},
                             {"timezone", "UTC+01:00"},
                             {"locale", "en"}}));
    host.fail = true;
    // A failing host is not papered over with "unknown" values; its error passes through to the
    // caller.
    EXPECT_THROW(runTask(bot_client_context::botClientContext(std::nullopt, &host)), StateError);
}

TEST(BotClientContext, TheLocaleIsTheInterfaceLanguage) {
    runTask(l10n::initializeLanguage(std::make_shared<test::MemorySessionBackend>(std::string("en")), {},
                                     QString(l10n::kAssetRoot)));
    // The chosen language is shared state, not an argument of botClientContext. The loop ends on
    // "en", which the other context tests expect as their locale.
    for (const char* code : {"hi", "de", "en"}) {
        SCOPED_TRACE(code);
        runTask(l10n::selectLanguage(code));
        const ClientContext context = runTask(bot_client_context::botClientContext(std::nullopt, nullptr, 0));
        // An ASSERT, because the next line dereferences the pointer.
        ASSERT_NE(context.find("locale"), nullptr);
        EXPECT_EQ(*context.find("locale"), code);
    }
}

// The literal values pin the derivation. The module name is the key under which an account's
// answer is saved, so a changed derivation would no longer find earlier answers.
TEST(PresetBot, NamesItsModuleAndIdFromTheUrlServerAndUser) {
    const PresetBot bot{"ParleyBOT", kUrl};
    EXPECT_EQ(bot.moduleName(),
              "preset-bot-c82276489d0fb844e58d7f0bde7d797d602794ef043be7684d35efac98a9e6d8");
    EXPECT_EQ(bot.botId(kServer, "alice"), "272ca77c257e200ab70525637709319c");
    // Another server: another id, the same module.
    EXPECT_NE(bot.botId("https://other.example.org", "alice"), bot.botId(kServer, "alice"));
    EXPECT_EQ(PresetBot({"ParleyBOT", kUrl}).moduleName(), bot.moduleName());

    const ClientContext context{{"app", "Tavik Velmo"}, {"locale", "de"}};
    // Comparing the compact text pins the order of the keys as well as their values.
    EXPECT_EQ(
        json::compact(bot.installBody(kServer, "alice", context)),
        R"({"id":"272ca77c257e200ab70525637709319c","name":"ParleyBOT","url":"https://bots.example.org/webhook",)"
        R"("enabled":true,"auto_connect":true,"all_personal_chats":false,"allow_bots":false,"chat_ids":[],)"
        R"("permissions":["contacts.create","chats.create","groups.create","channels.create","audio.read",)"
        R"("communities.join"],"client_context":{"app":"Tavik Velmo","locale":"de"}})");
}

// A signed-in account's client on a fake server that keeps a bot list.
class PresetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler reads the fixture's fields when a request arrives, so a test can change
        // listed or createFailure between requests without installing a new handler.
        transport->handler = [this](const RecordedRequest& request) -> bj::object {
            if (request.method == "GET") {
                bj::array list;
                // Each entry has the id "x", so a bot made elsewhere can be recognised just by its
                // url.
                for (const auto& url : listed) list.push_back(bj::object{{"id", "x"}, {"url", url}});
                return bj::object{{"bots", list}};
            }
            if (createFailure) {
                const int status = createFailure;
                // The bot appears in the list only as the create is refused, as if another device
                // had made it between this client's look at the list and its own POST.
                if (status == 409 && listAfterConflict) listed.push_back(kUrl);
                throw ApiException(status, status == 409 ? "bot_exists" : "internal_error");
            }
            listed.push_back(std::string(request.body->at("url").as_string()));
            return bj::object{};
        };
        client = ReliableClient::create(storage, transport, transport, "alice");
        runTask(client->load());
    }

    // Gives "{}" as long as no answer has been saved.
    std::string module() const { return json::compact(client->moduleSnapshot(bot.moduleName())); }
    int posts() const {
        int n = 0;
        for (const auto& r : transport->requests) n += r.method == "POST";
        return n;
    }
    // Counts how often the user is asked, so a test can tell a remembered answer from a repeated
    // question.
    QCoro::Task<void> ensure(bool consent) {
        return preset_bot::ensure(bot, transport, kServer, client, ClientContext{{"app", "Tavik"}},
                                  [this, consent] {
                                      ++asked;
                                      return answer(consent);
                                  });
    }

    const PresetBot bot{"ParleyBOT", kUrl};
    std::shared_ptr<test::FakeClientStorage> storage = std::make_shared<test::FakeClientStorage>();
    std::shared_ptr<FakeMessageTransport> transport = std::make_shared<FakeMessageTransport>();
    std::shared_ptr<ReliableClient> client;
    std::vector<std::string> listed;
    // Zero lets a create succeed; any other value is the status it fails with.
    int createFailure = 0;
    bool listAfterConflict = false;
    int asked = 0;
};

TEST_F(PresetFixture, AnsweredOnceAndRememberedPerAccount) {
    struct Case {
        const char* name;
        const char* moduleBefore;  // "" for undecided
        std::vector<std::string> listedBefore;
        bool consent;
        int createFailure;
        bool listAfterConflict;
        // "ok" or the error's text
        const char* outcome;
        const char* moduleAfter;
        int asked;
        int posts;
    };
    // Both 409 rows ask once and post once, and differ in what the list shows afterwards. With the
    // bot listed, the conflict counts as installed; without it, the error comes out and the state
    // stays "{}", so the question remains open. The declining row lists a bot with another url,
    // which must not pass for this one.
    const std::vector<Case> cases = {
        {"installed before",
         R"({"installed":true})",
         {},
         true,
         0,
         false,
         "ok",
         R"({"installed":true})",
         0,
         0},
        {"declined before", R"({"declined":true})", {}, true, 0, false, "ok", R"({"declined":true})", 0, 0},
        {"made on another device", "", {kUrl}, true, 0, false, "ok", R"({"installed":true})", 0, 0},
        {"user declines",
         "",
         {"https://other.example/webhook"},
         false,
         0,
         false,
         "ok",
         R"({"declined":true})",
         1,
         0},
        {"user accepts", "", {}, true, 0, false, "ok", R"({"installed":true})", 1, 1},
        {"two devices at once", "", {}, true, 409, true, "ok", R"({"installed":true})", 1, 1},
        {"conflict without the bot", "", {}, true, 409, false, "API 409: bot_exists", "{}", 1, 1},
        {"server failure", "", {}, true, 500, false, "API 500: internal_error", "{}", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The storage outlives the client, so it is emptied before the new client loads; otherwise
        // the previous row's answer would carry over.
        storage->stored.reset();
        client = ReliableClient::create(storage, transport, transport, "alice");
        runTask(client->load());
        if (*c.moduleBefore)
            runTask(client->saveModuleState(bot.moduleName(), json::parseObject(c.moduleBefore)));
        // Cleared after the earlier answer is saved, so that the counts below cover ensure()
        // alone.
        transport->requests.clear();
        listed = c.listedBefore;
        createFailure = c.createFailure;
        listAfterConflict = c.listAfterConflict;
        asked = 0;

        std::string outcome = "ok";
        try {
            runTask(ensure(c.consent));
        } catch (const std::exception& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(module(), c.moduleAfter);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(posts(), c.posts);
        // An undecided account starts by fetching the list, even when the user then declines. A
        // decided one sends nothing at all.
        if (!*c.moduleBefore)
            EXPECT_EQ(transport->requests.front().path, "/api/v1/bots");
        else
            EXPECT_TRUE(transport->requests.empty());
    }
}

TEST_F(PresetFixture, TheInstallerTriesAtMostEveryThirtySecondsUntilOneAttemptCompletes) {
    std::int64_t now = 1000;
    // The clock captures now by reference, so each assignment below moves the installer's time.
    auto installer = std::make_shared<PresetInstaller>(bot, [&] { return now; });
    const auto context = [] { return bot_client_context::botClientContext(std::nullopt, nullptr, 0); };
    const auto attempt = [&] {
        const auto ask = [] { return answer(true); };
        runTask(installer->ensurePreset(transport, kServer, client, context, ask));
    };

    createFailure = 500;
    attempt();  // fails quietly
    EXPECT_EQ(posts(), 1);
    // The bot is still on offer after a failed attempt; it goes away once an attempt completes.
    EXPECT_TRUE(installer->bot());
    now = 1029;
    attempt();
    // The two requests are the first attempt's list and create. At 1029 just 29 seconds have
    // passed since 1000, so nothing is added; 1030 is the first moment that allows a retry.
    EXPECT_EQ(transport->requests.size(), 2u);  // no new attempt
    now = 1030;
    createFailure = 0;
    attempt();
    EXPECT_EQ(posts(), 2);
    EXPECT_FALSE(installer->bot());
    EXPECT_EQ(module(), R"({"installed":true})");
    // The create is the last request of a successful attempt, so its body is the one to inspect.
    const auto sent = transport->requests.back().body->at("client_context").as_object();
    EXPECT_EQ(sent.at("app"), "Tavik");
    // Far beyond the thirty seconds, so it is the completed attempt, not the wait, that holds back
    // another create.
    now = 5000;
    attempt();
    EXPECT_EQ(posts(), 2);
}

}  // namespace
}  // namespace tavik
