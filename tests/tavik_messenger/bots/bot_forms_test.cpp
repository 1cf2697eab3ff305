// The bot list's reading of server objects and the bot editor's form rules, without widgets.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "support/memory_session_backend.h"
#include "support/run_task.h"
#include "tavik_messenger/actions/action_link.h"
#include "tavik_messenger/bots/bot_credentials.h"
#include "tavik_messenger/bots/bot_editor_form.h"
#include "tavik_messenger/bots/bot_record.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik {
namespace {

namespace bj = boost::json;
namespace form = bot_editor_form;
using test::runTask;

const std::string kA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

class BotTexts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        runTask(l10n::initializeLanguage(std::make_shared<test::MemorySessionBackend>(std::string("en")), {},
                                         QString(l10n::kAssetRoot)));
    }
    static bj::object bot(std::string_view json) { return json::parseObject(json); }
};

TEST_F(BotTexts, StatusTakesTheFirstRuleThatHolds) {
    struct Case {
        const char* bot;
        QString expected;
    };
    const Case cases[] = {
        {R"({"enabled":false,"connection_pending":true,"status":"connected","auto_connect":true})",
         l10n::tr("s228")},
        {R"({"connection_pending":true})", l10n::tr("s228")},
        {R"({"enabled":true,"connection_pending":true,"http_status":0})",
         l10n::tr("s229", {l10n::tr("waiting")})},
        {R"({"enabled":true,"connection_pending":true,"http_status":502})", l10n::tr("s229", {"502"})},
        {R"({"enabled":true,"auto_connect":true,"status":"connected"})", l10n::tr("s230")},
        {R"({"enabled":true,"auto_connect":false,"status":"connected"})", l10n::tr("s231")},
        {R"({"enabled":true,"chat_ids":[],"permissions":["audio.read"]})", l10n::tr("s232")},
        {R"({"enabled":true,"all_personal_chats":true,"status":"delivered"})", l10n::tr("s233")},
        {R"({"enabled":true,"chat_ids":["x"],"status":"retrying","http_status":0})",
         l10n::tr("s234", {l10n::tr("no_response")})},
        {R"({"enabled":true,"chat_ids":["x"],"status":"retrying","http_status":503})",
         l10n::tr("s234", {"503"})},
        {R"({"enabled":true,"chat_ids":["x"],"status":"waiting"})", l10n::tr("s235")},
        {R"({"enabled":true,"chat_ids":["x"],"status":"paused"})", l10n::tr("s236")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bot);
        EXPECT_EQ(bot_record::status(bot(c.bot)), c.expected);
    }
    // The texts differ, so the table above tells the rules apart.
    EXPECT_NE(l10n::tr("s229", {"502"}), l10n::tr("s229", {l10n::tr("waiting")}));
}

TEST_F(BotTexts, ProcessingCountsOnlyWithBotProcessorAndPermission) {
    const QString on = l10n::tr("tools_enabled");
    const QString off = l10n::tr("tools_disabled");
    const auto line = [](const QString& in, const QString& out) {
        return l10n::tr("incoming_enable") + ": " + in + " · " + l10n::tr("outgoing_enable") + ": " + out;
    };
    struct Case {
        const char* name;
        const char* bot;
        QString expected;
    };
    const Case cases[] = {
        {"bot off",
         R"({"enabled":false,"permissions":["messages.process_incoming","messages.process_outgoing"],
             "incoming_processor":{"enabled":true},"outgoing_processor":{"enabled":true}})",
         line(off, off)},
        {"permission missing",
         R"({"enabled":true,"permissions":["messages.process_outgoing"],
             "incoming_processor":{"enabled":true},"outgoing_processor":{"enabled":true}})",
         line(off, on)},
        {"processor off",
         R"({"enabled":true,"permissions":["messages.process_incoming"],"incoming_processor":{"enabled":false}})",
         line(off, off)},
        {"incoming on",
         R"({"enabled":true,"permissions":["messages.process_incoming"],"incoming_processor":{"enabled":true}})",
         line(on, off)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bot_record::processingStatus(bot(c.bot)), c.expected);
    }
}

TEST_F(BotTexts, RelevanceFollowsTheScopeChat) {
    const ChatEntry direct{.peer = "bob", .chatId = kA, .mode = "cloud", .type = "direct"};
    ChatEntry secret = direct;
    secret.mode = "dh";
    const ChatEntry community{.peer = "community:" + kB, .chatId = kB, .mode = "cloud", .type = "group"};
    struct Case {
        const char* name;
        std::string bot;
        std::optional<ChatEntry> scope;
        bool expected;
    };
    const std::string everyone = R"({"all_personal_chats":true})";
    const Case cases[] = {
        {"no scope", "{}", std::nullopt, true},
        {"dh chat", R"({"chat_ids":[")" + kA + R"("],"all_personal_chats":true})", secret, false},
        {"direct chat by all personal chats", everyone, direct, true},
        {"direct chat not served", R"({"chat_ids":[")" + kB + R"("]})", direct, false},
        {"community by all personal chats", everyone, community, false},
        {"community listed", R"({"chat_ids":[")" + kB + R"("]})", community, true},
        {"community in a processor", R"({"outgoing_processor":{"chat_ids":[")" + kB + R"("]}})", community,
         true},
        {"direct chat by a processor's all chats", R"({"incoming_processor":{"all_personal_chats":true}})",
         direct, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bot_record::relevant(bot(c.bot), c.scope), c.expected);
    }
}

TEST_F(BotTexts, ToggleSendsTheEditableKeysInOrderWithEnabledInverted) {
    const bj::object stored =
        bot(R"({"status":"connected","permissions":["audio.read"],"name":"Helper","id":"b1","enabled":true,)"
            R"("owner_id":"alice","url":"https://bots.example/hook","chat_ids":[],"http_status":200,)"
            R"("outgoing_processor":{"enabled":false}})");
    const ClientContext context{{"app", "Tavik"}, {"locale", "en"}};
    EXPECT_EQ(json::compact(bot_record::toggleBody(stored, context)),
              R"({"id":"b1","name":"Helper","url":"https://bots.example/hook","chat_ids":[],"enabled":false,)"
              R"("permissions":["audio.read"],"outgoing_processor":{"enabled":false},)"
              R"("client_context":{"app":"Tavik","locale":"en"}})");
    // Without "enabled" the bot counts as off, so the toggle switches it on.
    EXPECT_EQ(json::compact(bot_record::toggleBody(bot(R"({"id":"b2"})"), {})),
              R"({"id":"b2","enabled":true,"client_context":{}})");

    EXPECT_THROW(bot_record::readList(bot(R"({"items":[]})")), TypeError);
    EXPECT_THROW(bot_record::readList(bot(R"({"bots":[1]})")), TypeError);
    EXPECT_EQ(bot_record::readList(bot(R"({"bots":[{"id":"x"}]})")).size(), 1u);
}

TEST(BotCredentials, TextIsIndentedInItsKeyOrderAndComesOnlyWithAToken) {
    const bj::object reply =
        json::parseObject(R"({"webhook_secret":"s\"1","token":"t/1","bot":{"name":"x","id":"b1"}})");
    const auto credentials = bot_credentials::fromReply("https://chat.example.org", reply);
    ASSERT_TRUE(credentials);
    EXPECT_EQ(bot_credentials::text(*credentials),
              "{\n"
              "  \"api_base\": \"https://chat.example.org\",\n"
              "  \"bot_id\": \"b1\",\n"
              "  \"api_token\": \"t/1\",\n"
              "  \"webhook_secret\": \"s\\\"1\"\n"
              "}");
    EXPECT_EQ(json::parse(bot_credentials::text(*credentials)).at("webhook_secret"), "s\"1");

    EXPECT_FALSE(bot_credentials::fromReply("https://a.example", json::parseObject(R"({"token":null})")));
    EXPECT_FALSE(bot_credentials::fromReply("https://a.example", json::parseObject(R"({"bot":{"id":"b"}})")));
    EXPECT_THROW(bot_credentials::fromReply("https://a.example",
                                            json::parseObject(R"({"token":"t","bot":{"id":"b"}})")),
                 FormatError);
}

// A valid new bot: a name, an https webhook and one permission.
BotEditorForm validNew() {
    BotEditorForm f;
    f.name = "Helper";
    f.url = "https://bots.example/hook";
    f.permissions = {"audio.read"};
    return f;
}

// `validNew` with an enabled incoming processor that passes.
BotEditorForm withIncoming() {
    BotEditorForm f = validNew();
    f.permissions.push_back("messages.process_incoming");
    f.incoming.enabled = true;
    f.incoming.url = "https://bots.example/in";
    f.incoming.all = true;
    return f;
}

TEST(BotEditorForm, ValidationInItsOrder) {
    using Edit = std::function<void(BotEditorForm&)>;
    struct Case {
        const char* name;
        BotEditorForm (*start)();
        Edit edit;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"valid", validNew, [](BotEditorForm&) {}, std::nullopt},
        {"timeout 99", withIncoming, [](BotEditorForm& f) { f.incoming.timeout = "99"; }, "incoming_invalid"},
        {"timeout 5001", withIncoming, [](BotEditorForm& f) { f.incoming.timeout = "5001"; },
         "incoming_invalid"},
        {"timeout 100", withIncoming, [](BotEditorForm& f) { f.incoming.timeout = "100"; }, std::nullopt},
        {"timeout 5000", withIncoming, [](BotEditorForm& f) { f.incoming.timeout = "5000"; }, std::nullopt},
        {"timeout not a number", withIncoming, [](BotEditorForm& f) { f.incoming.timeout = "3 s"; },
         "incoming_invalid"},
        {"timeout 1e3", withIncoming, [](BotEditorForm& f) { f.incoming.timeout = "1e3"; },
         "incoming_invalid"},
        {"priority -1", withIncoming, [](BotEditorForm& f) { f.incoming.priority = "-1"; },
         "incoming_invalid"},
        {"priority 10001", withIncoming, [](BotEditorForm& f) { f.incoming.priority = "10001"; },
         "incoming_invalid"},
        {"priority 0", withIncoming, [](BotEditorForm& f) { f.incoming.priority = "0"; }, std::nullopt},
        {"priority 10000", withIncoming, [](BotEditorForm& f) { f.incoming.priority = "10000"; },
         std::nullopt},
        {"processor over http", withIncoming,
         [](BotEditorForm& f) { f.incoming.url = "http://bots.example/in"; }, "incoming_invalid"},
        {"processor without host", withIncoming, [](BotEditorForm& f) { f.incoming.url = "https:///in"; },
         "incoming_invalid"},
        {"processor without chats", withIncoming, [](BotEditorForm& f) { f.incoming.all = false; },
         "incoming_invalid"},
        {"processor with a chat", withIncoming,
         [](BotEditorForm& f) {
             f.incoming.all = false;
             f.incoming.chats = {kA};
         },
         std::nullopt},
        {"processor without its permission", withIncoming,
         [](BotEditorForm& f) { f.permissions = {"audio.read"}; }, "incoming_invalid"},
        {"processor off is not checked", withIncoming,
         [](BotEditorForm& f) {
             f.incoming.enabled = false;
             f.incoming.timeout = "1";
         },
         std::nullopt},
        {"outgoing checked after incoming", withIncoming,
         [](BotEditorForm& f) {
             f.incoming.timeout = "1";
             f.outgoing.enabled = true;
         },
         "incoming_invalid"},
        {"outgoing alone", validNew, [](BotEditorForm& f) { f.outgoing.enabled = true; }, "outgoing_invalid"},
        {"processor before the name", withIncoming,
         [](BotEditorForm& f) {
             f.name = "";
             f.incoming.url = "";
         },
         "incoming_invalid"},
        {"name of spaces", validNew, [](BotEditorForm& f) { f.name = "   "; }, "s249"},
        {"webhook over http", validNew, [](BotEditorForm& f) { f.url = "http://bots.example/hook"; }, "s249"},
        {"name only", validNew,
         [](BotEditorForm& f) {
             f.url = "";
             f.permissions.clear();
         },
         "s249"},
        {"name and a permission", validNew, [](BotEditorForm& f) { f.url = ""; }, std::nullopt},
        {"existing bot without scope", validNew,
         [](BotEditorForm& f) {
             f.isNew = false;
             f.url = "";
             f.permissions.clear();
         },
         std::nullopt},
        {"ticked chat, no webhook", validNew,
         [](BotEditorForm& f) {
             f.url = " ";
             f.selected = {kA};
         },
         "s249"},
        {"all personal chats, no webhook", validNew,
         [](BotEditorForm& f) {
             f.url = "";
             f.allPersonalChats = true;
         },
         "s249"},
        {"100 chats", validNew, [](BotEditorForm& f) { f.selected.assign(100, kA); }, std::nullopt},
        {"101 chats", validNew, [](BotEditorForm& f) { f.selected.assign(101, kA); }, "s249"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BotEditorForm f = c.start();
        c.edit(f);
        EXPECT_EQ(form::validate(f), c.expected);
    }
}

TEST(BotEditorForm, BodyKeepsItsKeyOrderAndSendsWhatTheFormHolds) {
    const ClientContext context{{"app", "Tavik"}};
    struct Case {
        const char* name;
        std::function<BotEditorForm()> make;
        std::string expected;
    };
    const Case cases[] = {
        {"name and one permission",
         [] {
             BotEditorForm f;
             f.name = "  Helper ";
             f.permissions = {"audio.read"};
             return f;
         },
         R"({"client_context":{"app":"Tavik"},"id":"b1","name":"Helper","url":"","chat_ids":[],)"
         R"("all_personal_chats":false,"enabled":true,"allow_bots":false,"permissions":["audio.read"],)"
         R"("auto_connect":false})"},
        {"processors first, as typed when off",
         [] {
             BotEditorForm f = withIncoming();
             f.incoming.chats = {kB, kA};
             f.incoming.priority = "7";
             f.outgoing.stored = bj::object{{"enabled", true}};
             f.outgoing.url = " https://bots.example/out ";
             f.outgoing.timeout = "99999";
             f.outgoing.priority = "high";
             f.selected = {kB, kA};
             return f;
         },
         R"({"incoming_processor":{"enabled":true,"url":"https://bots.example/in","timeout_ms":3000,"priority":7,)"
         R"("all_personal_chats":true,"chat_ids":[")" +
             kB + R"(",")" + kA +
             R"("]},)"
             R"("outgoing_processor":{"enabled":false,"url":"https://bots.example/out","timeout_ms":99999,)"
             R"("priority":100,"all_personal_chats":false,"chat_ids":[]},)"
             R"("client_context":{"app":"Tavik"},"id":"b1","name":"Helper","url":"https://bots.example/hook",)"
             R"("chat_ids":[")" +
             kB + R"(",")" + kA +
             R"("],"all_personal_chats":false,"enabled":true,)"
             R"("allow_bots":false,"permissions":["audio.read","messages.process_incoming"],"auto_connect":true})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json::compact(form::body(c.make(), context, "b1")), c.expected);
    }
}

TEST(BotEditorForm, UntickingAProcessingPermissionTurnsItsProcessorOffButStillSendsIt) {
    BotEditorForm f = form::fromBot(json::parseObject(
        R"({"id":"b1","name":"Helper","url":"https://bots.example/hook","enabled":false,"auto_connect":true,)"
        R"("permissions":["messages.process_outgoing"],"chat_ids":[")" +
        kA +
        R"("],)"
        R"("outgoing_processor":{"enabled":true,"url":"https://bots.example/out","timeout_ms":250,)"
        R"("priority":3,"all_personal_chats":false,"chat_ids":[")" +
        kA + R"("]}})"));
    EXPECT_FALSE(f.isNew);
    EXPECT_FALSE(f.enabled);
    EXPECT_EQ(f.outgoing.timeout, "250");
    EXPECT_TRUE(f.outgoing.enabled);
    form::setPermission(f, "messages.process_outgoing", false);
    EXPECT_FALSE(f.outgoing.enabled);
    EXPECT_EQ(form::validate(f), std::nullopt);
    const bj::object body = form::body(f, {}, *f.id);
    EXPECT_EQ(json::compact(body.at("outgoing_processor")),
              R"({"enabled":false,"url":"https://bots.example/out","timeout_ms":250,"priority":3,)"
              R"("all_personal_chats":false,"chat_ids":[")" +
                  kA + R"("]})");
    EXPECT_FALSE(body.contains("incoming_processor"));
    EXPECT_EQ(body.at("permissions").as_array().size(), 0u);
}

TEST(BotEditorForm, LinkPrefillKeepsOnlyChatsTheBotMayServe) {
    const std::string dh(32, 'c'), channelMember(32, 'd'), groupMember(32, 'e'), channelOwner(32, 'f'),
        missing(32, '1');
    const bj::object records =
        json::parseObject(R"({")" + kA + R"(":{"id":")" + kA +
                          R"(","type":"direct","mode":"cloud","peer_id":"bob"},)"
                          R"(")" +
                          dh + R"(":{"id":")" + dh +
                          R"(","type":"direct","mode":"dh","peer_id":"carol"},)"
                          R"(")" +
                          channelMember + R"(":{"id":")" + channelMember +
                          R"(","type":"channel","mode":"cloud","viewer_role":"member"},)"
                          R"(")" +
                          groupMember + R"(":{"id":")" + groupMember +
                          R"(","type":"group","mode":"cloud","viewer_role":"member"},)"
                          R"(")" +
                          channelOwner + R"(":{"id":")" + channelOwner +
                          R"(","type":"channel","mode":"cloud","viewer_role":"owner"}})");
    std::string text =
        "https://chat.example.org/action/bot?name=Helper&url=https%3A%2F%2Fbots.example%2Fhook";
    for (const std::string& id : {kA, dh, channelMember, missing}) text += "&chat_id=" + id;
    for (const std::string& id : {kA, channelMember, groupMember, channelOwner})
        text += "&outgoing_chat_id=" + id;
    text += "&permission=messages.process_outgoing&permission=audio.read&permission=payments.send";
    text += "&permission=audio.read&permission=messages.process_incoming";
    text += "&outgoing_url=https%3A%2F%2Fbots.example%2Fout&outgoing_timeout_ms=250&incoming_priority=12";
    const auto link = ActionLink::parse(text);
    ASSERT_TRUE(link) << text;

    const BotEditorForm f = form::forNewBot(&*link, records);
    EXPECT_TRUE(f.isNew);
    EXPECT_EQ(f.name, "Helper");
    EXPECT_EQ(f.url, "https://bots.example/hook");
    EXPECT_EQ(f.selected, std::vector<std::string>{kA});
    EXPECT_EQ(f.outgoing.chats, (std::vector<std::string>{kA, groupMember, channelOwner}));
    EXPECT_EQ(f.permissions, (std::vector<std::string>{"messages.process_outgoing", "audio.read",
                                                       "messages.process_incoming"}));
    EXPECT_EQ(link->unknownPermissions(), std::vector<std::string>{"payments.send"});
    EXPECT_TRUE(f.outgoing.enabled);
    EXPECT_FALSE(f.incoming.enabled);
    EXPECT_EQ(f.outgoing.timeout, "250");
    EXPECT_EQ(f.incoming.priority, "12");
    EXPECT_TRUE(f.autoConnect);
    EXPECT_TRUE(f.enabled);
    EXPECT_FALSE(f.id);

    // The lists the editor offers from the same records.
    EXPECT_EQ(form::scopeChats(records), std::vector<std::string>{kA});
    EXPECT_EQ(form::incomingChats(records, false),
              (std::vector<std::string>{kA, channelMember, groupMember, channelOwner}));
    EXPECT_EQ(form::outgoingChats(records, false), (std::vector<std::string>{kA, groupMember, channelOwner}));
    EXPECT_EQ(form::outgoingChats(records, true), (std::vector<std::string>{groupMember, channelOwner}));
}

}  // namespace
}  // namespace tavik
