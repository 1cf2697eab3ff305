// The chat list is re-read after every commit from what changed since the last read. Each step of a mixed
// sequence of changes must leave it exactly as a fresh directory computes it from the whole account.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "directory_fixture.h"

namespace tavik {

// Rows read in a failure message rather than as bytes.
static void PrintTo(const ChatEntry& e, std::ostream* out) {
    *out << "{" << e.key() << " peer=" << e.peer << " title=" << e.title << " role=" << e.viewerRole
         << " sequence=" << e.sequence << " unread=" << e.unread << " pending=" << e.pending << "}";
}

namespace test {
namespace {

// Compares a directory that refreshes itself with one built anew on the same client. The seeded
// account mixes direct chats, one of them encrypted, a group, a channel, a conversation without
// chat id and two queued messages, so that the changes meet rows of different kinds.
class ChatListRefreshTest : public DirectoryTest {
protected:
    void SetUp() override {
        bj::object module{{"chats", bj::object{{kChatA, directChat(kChatA, "me", "bob")},
                                                {kChatB, directChat(kChatB, "carol", "me", "dh")},
                                                {kGroup, community(kGroup, "group", "member", 2)},
                                                {kChannel, community(kChannel, "channel", "member")}}},
                          {"contacts", bj::object{{"bob", "Bob"}}}};
        // Message 5 has no chat id, so its conversation is listed under the plain id "erin" and
        // not under an @ key.
        bj::array messages{message(1, "bob", "me", kChatA),
                           message(2, "carol", "me", kChatB),
                           message(3, "owner", "", kGroup, "group"),
                           message(4, "owner", "", kChannel, "channel"),
                           message(5, "erin", "me"),
                           message(6, "me", "bob", kChatA)};
        seed(module, messages, bj::array{queued("frank"), queued("bob", kChatA)});
    }

    // The listed rows, their order and their map, as a directory that never read this account makes them.
    void expectFresh(const std::string& step) {
        // Shares the client, hence the account, but keeps nothing from earlier reads, so it has to
        // compute every row from scratch.
        const auto fresh = DirectoryController::create(client, transport);
        // These calls also bring dir up to date: without a read after each step, several changes
        // would be taken in together.
        const auto list = dir->chats();
        const auto map = dir->chatByKey();
        EXPECT_EQ(*list, *fresh->chats()) << step;
        EXPECT_EQ(*map, *fresh->chatByKey()) << step;
        EXPECT_EQ(*dir->chatIds(""), *fresh->chatIds("")) << step;
    }

    bj::array history(std::int64_t sequence, const std::string& sender, const std::string& recipient,
                      const std::string& chat = "", const std::string& type = "") {
        return bj::array{message(sequence, sender, recipient, chat, type)};
    }

    // Goes straight to the client, so dir can learn of the record only from the commit.
    void import(const std::string& key, bj::object record) {
        runTask(client->importHistory(key, std::vector<bj::value>{bj::value(std::move(record))}));
    }
};

TEST_F(ChatListRefreshTest, EveryKindOfChangeLeavesTheListAsAFullReadMakesIt) {
    transport->routes["POST /api/v1/chats/delete"] = [](const RecordedRequest& r) {
        const auto& body = r.body->as_object();
        // The mark reaches through sequence 6, while chat A also holds message 7 by then and gets
        // message 9 later; both lie beyond it. The chat id is copied only when the request names
        // one.
        bj::object mark{{"peer_id", body.at("peer_id")}, {"revision", 1}, {"through", 6}};
        if (const auto* chat = body.if_contains("chat_id")) mark["chat_id"] = *chat;
        return mark;
    };
    auto chatsAnswer = [](bj::array chats) {
        // Copies the array, since the route stays in the transport after the step that made it has
        // returned.
        return [chats](const RecordedRequest&) { return bj::object{{"chats", chats}}; };
    };
    struct Step {
        std::string name;
        std::function<void()> change;
    };
    // The order matters, as the steps work on the account the earlier ones left: unpin needs the
    // pin, and message 5 is edited under erin before it moves to chat A.
    const std::vector<Step> steps{
        {"read mark", [&] { runTask(dir->markRead("@" + kChatA)); }},
        {"read mark of an encrypted chat", [&] { runTask(dir->markRead("@" + kChatB)); }},
        {"pin", [&] { runTask(dir->setChatFlag("@" + kChatB, "pinned", true)); }},
        {"archive", [&] { runTask(dir->setChatFlag("erin", "archived", true)); }},
        {"unpin", [&] { runTask(dir->setChatFlag("@" + kChatB, "pinned", false)); }},
        {"new message in a chat", [&] { import("@" + kChatA, message(7, "bob", "me", kChatA)); }},
        {"new legacy conversation", [&] { import("gina", message(8, "gina", "me")); }},
        {"message replaced in place",
         [&] {
             // Sequence 5 is already stored from the same sender, so the record is replaced with
             // another body and no row is added.
             bj::object edited = message(5, "erin", "me");
             edited["content"].as_object()["body"] = "aGkh";
             import("erin", std::move(edited));
         }},
        {"older message sorted into the history", [&] { import("hank", message(0, "hank", "me")); }},
        // The record keeps its id and place but now belongs to another conversation: the one it left
        // loses its only message.
        {"message moved to another conversation", [&] { import("@" + kChatA, message(5, "bob", "me", kChatA)); }},
        {"group message before joining", [&] { import("@" + kGroup, message(1, "owner", "", kGroup, "group")); }},
        {"chat list merge: new chat, changed title, lost channel",
         [&] {
             bj::object group = community(kGroup, "group", "member", 0);
             group["title"] = "renamed";
             // One answer covers three changes: the group has a new title, the chat with ivan is
             // new, and kChannel is missing.
             transport->routes["GET /api/v1/chats"] =
                 chatsAnswer(bj::array{directChat(kChatA, "me", "bob"), directChat(kChatB, "carol", "me", "dh"),
                                       group, directChat(std::string(32, 'e'), "me", "ivan")});
             runTask(dir->fetchChats());
         }},
        {"community remembered", [&] { runTask(dir->rememberCommunity(community(std::string(32, 'f'), "group", "owner"))); }},
        {"contacts", [&] {
             transport->reply("GET /api/v1/contacts",
                              bj::object{{"contacts", bj::array{bj::object{{"peer_id", "erin"}, {"name", "Erin"}}}}});
             runTask(dir->fetchContacts());
         }},
        {"deletion of a chat with a queued message", [&] { runTask(dir->deleteChat("@" + kChatA)); }},
        {"deletion of a legacy conversation", [&] { runTask(dir->deleteChat("erin")); }},
        {"message after the deletion", [&] { import("@" + kChatA, message(9, "bob", "me", kChatA)); }},
        {"read marks of the open conversation", [&] {
             auto observed = dir->observe(std::string("gina"), 100);
             runTask(std::move(observed));
         }},
    };
    // Gives dir a first state to refresh from; without it the first step would be met by a full
    // read.
    expectFresh("first read");
    for (const auto& step : steps) {
        step.change();
        // Checked after each step, because a later change could cover up a wrong row; the name
        // tells which step broke the list.
        expectFresh(step.name);
    }
}

TEST_F(ChatListRefreshTest, ACommitMakesNewListAndMapAndLeavesThoseHandedOutAlone) {
    const auto before = dir->chats();
    const auto mapBefore = dir->chatByKey();
    // Only message 1 from bob counts; message 6 in the same chat was sent by the user.
    ASSERT_EQ(mapBefore->at("@" + kChatA).unread, 1);
    runTask(dir->markRead("@" + kChatA));
    const auto after = dir->chats();
    const auto mapAfter = dir->chatByKey();
    // Compares the pointers, not the contents: the commit has to yield new objects.
    EXPECT_NE(before, after);
    EXPECT_NE(mapBefore, mapAfter);
    // The old map still says 1, so whoever holds an earlier snapshot sees no change in it.
    EXPECT_EQ(mapBefore->at("@" + kChatA).unread, 1);
    EXPECT_EQ(mapAfter->at("@" + kChatA).unread, 0);
    // A commit of another module moves the revision without changing a row.
    runTask(client->saveModuleState("other-v1", bj::object{{"x", 1}}));
    EXPECT_EQ(*dir->chats(), *after);
    EXPECT_EQ(*dir->chatByKey(), *mapAfter);
}

}  // namespace
}  // namespace test
}  // namespace tavik
