// Two accounts against the local server, through the directory and the notifications as the chat screen
// drives them: sync, fetch the chat list, ask what to announce, show the notices, mark read.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "message_pipeline/client/reliable_client.h"
#include "support/fake_desktop_host.h"
#include "tavik_messenger/api/devserver_fixture.h"
#include "tavik_messenger/device/device_monitor.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/notifications/controller.h"
#include "tavik_messenger/storage/storage_io.h"

namespace tavik {
namespace {

using test::runTask;

// Tests sign in accounts with signIn, write with send and read with Account::poll. All accounts
// share one local server and one fake desktop host, so host->shown counts the notices of every
// user together.
class DirectoryTwoClientTest : public test::DevServerTest {
protected:
    struct Account {
        std::string user;
        std::shared_ptr<ApiTransport> transport;
        std::shared_ptr<ReliableClient> client;
        std::shared_ptr<DirectoryController> directory;
        std::shared_ptr<Notifications> notifications;

        // One poll cycle of the chat screen: sync, chat list, announcements (nothing open), notices.
        std::vector<boost::json::object> poll() {
            // runTask finishes each step before the next begins, so observe judges the messages
            // and the chat list that this same cycle fetched.
            runTask(client->synchronize());
            runTask(directory->fetchChats());
            std::vector<boost::json::object> fresh = runTask(directory->observe(std::nullopt, 0));
            // Only what observe returns is shown, so a chat it keeps quiet about produces no
            // notice here either.
            for (const auto& message : fresh) runTask(notifications->show(message));
            return fresh;
        }
        // Gives null for a key the directory does not list, which tells a missing chat from one
        // with nothing unread. The tests ask again after each step that may change the list
        // instead of keeping the pointer.
        const ChatEntry* row(const std::string& key) {
            const auto rows = directory->chatByKey();
            const auto found = rows->find(key);
            return found == rows->end() ? nullptr : &found->second;
        }
    };

    void SetUp() override {
        DevServerTest::SetUp();
        auto fake = std::make_unique<test::FakeDesktopHost>();
        // The raw pointer is taken before the move, because ownership passes to setDesktopHost and
        // the tests still need to read what was shown.
        host = fake.get();
        setDesktopHost(std::move(fake));
    }
    void TearDown() override {
        // Accounts are released while the host and the server still stand. The next step gives up
        // the fake host, so `host` must not be used after it.
        accounts.clear();
        setDesktopHost(nullptr);
        DevServerTest::TearDown();
    }

    // The returned reference stays good when further accounts sign in: the vector holds
    // unique_ptrs, so its growth moves the pointers and not the accounts.
    Account& signIn(const std::string& user) {
        auto account = std::make_unique<Account>();
        account->user = user;
        // The client, the directory and the notifications all use this one signed-in transport and
        // therefore act as the same user.
        account->transport = std::shared_ptr<ApiTransport>(signedIn(user));
        account->client = loadedClient(user, account->transport, folder.path());
        account->directory = DirectoryController::create(account->client, account->transport);
        account->notifications = Notifications::create(account->transport, user, device_monitor::programDeviceId);
        runTask(account->notifications->activate([](bool) {}));
        EXPECT_TRUE(account->notifications->active()) << account->notifications->status().toStdString();
        accounts.push_back(std::move(account));
        return *accounts.back();
    }

    // Flushing right after the enqueue puts the message on the server before this returns, so the
    // recipient's next poll can find it. The default pipeline leaves the text readable, as the
    // preview check relies on.
    void send(Account& from, const std::string& to, const std::string& chatId, const std::string& text) {
        runTask(
            from.client->enqueue(to, MessageDraft::fromText(text, "text/plain"), MessagePipeline(), chatId));
        runTask(from.client->flush());
    }

    QTemporaryDir folder;
    test::FakeDesktopHost* host = nullptr;
    std::vector<std::unique_ptr<Account>> accounts;
};

TEST_F(DirectoryTwoClientTest, NewChatArrivesUnreadWithOneNoticeAndReadingClearsIt) {
    Account& alice = signIn("alice");
    Account& bob = signIn("bob");
    // A first pass announces nothing and sets the mark from which new messages count.
    EXPECT_TRUE(alice.poll().empty());
    EXPECT_TRUE(bob.poll().empty());

    const std::string id = DirectoryController::newId();
    const std::string key = runTask(alice.directory->createChat(id, "bob", "cloud", "lunch"));
    // The list key is the chat id with "@" in front, while send takes the bare id.
    EXPECT_EQ(key, "@" + id);
    send(alice, "bob", id, "see you at noon");

    const auto fresh = bob.poll();
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].at("chat_id").as_string(), id);
    const ChatEntry* row = bob.row(key);
    ASSERT_NE(row, nullptr) << "the new chat is not in Bob's list";
    EXPECT_EQ(row->peer, "alice");
    EXPECT_EQ(row->title, "lunch");
    EXPECT_EQ(row->unread, 1);
    ASSERT_EQ(host->shown.size(), 1u);
    // Both accounts show on the same host, so the tag is what proves that this notice is Bob's.
    EXPECT_EQ(host->shown[0].account, bob.notifications->tag());
    const NotificationPreview& notice = host->shown[0].preview;
    ASSERT_TRUE(notice.contains("sender_id") && notice.contains("preview"));
    EXPECT_EQ(*notice.find("sender_id"), "alice");
    EXPECT_EQ(*notice.find("event_id"), std::string(fresh[0].at("id").as_string()));
    EXPECT_EQ(*notice.find("preview"), "see you at noon");
    // The sender's own message is no unread one for her.
    runTask(alice.client->synchronize());
    // Alice has not fetched the chat list since createChat, so the row must come from creating the
    // chat and synchronizing.
    ASSERT_NE(alice.row(key), nullptr);
    EXPECT_EQ(alice.row(key)->unread, 0);

    runTask(bob.directory->markRead(key));
    // No poll runs in between: markRead itself must bring the local row to 0.
    EXPECT_EQ(bob.row(key)->unread, 0);
    // Nothing new: no second notice.
    EXPECT_TRUE(bob.poll().empty());
    EXPECT_EQ(host->shown.size(), 1u);

    // A reply raises Alice's count and is announced to her; Bob's read mark holds.
    send(bob, "alice", id, "ok");
    EXPECT_EQ(alice.poll().size(), 1u);
    // One notice for Bob's message plus one for Alice's makes 2.
    EXPECT_EQ(host->shown.size(), 2u);
    EXPECT_EQ(alice.row(key)->unread, 1);
    runTask(bob.client->synchronize());
    EXPECT_EQ(bob.row(key)->unread, 0);
}

TEST_F(DirectoryTwoClientTest, CommunityMessagesReachMembersAndMutedOnesStayQuiet) {
    Account& alice = signIn("alice");
    Account& bob = signIn("bob");
    Account& carol = signIn("carol");
    for (Account* a : {&bob, &carol}) EXPECT_TRUE(a->poll().empty());

    const std::string id = DirectoryController::newId();
    const auto created = runTask(alice.transport->request(
        "POST", "/api/v1/communities/create",
        boost::json::value{{"id", id}, {"type", "group"}, {"title", "Club"}, {"description", ""}}));
    // The community was created by a bare request that bypasses Alice's directory, so the answer
    // has to be handed to it.
    runTask(alice.directory->rememberCommunity(created));
    boost::json::object join{{"id", id}};
    runTask(bob.directory->communityAction("join", join));
    runTask(carol.directory->communityAction("join", join));
    boost::json::object mute{{"id", id}, {"muted", true}};
    runTask(carol.directory->communityAction("mute", mute));

    // The recipient carries the "community:" prefix, but the chat id stays bare.
    send(alice, "community:" + id, id, "welcome");
    const std::string key = "@" + id;
    EXPECT_EQ(bob.poll().size(), 1u);
    ASSERT_NE(bob.row(key), nullptr);
    EXPECT_EQ(bob.row(key)->unread, 1);
    EXPECT_TRUE(bob.row(key)->canWrite());

    EXPECT_TRUE(carol.poll().empty()) << "a muted community is announced";
    ASSERT_NE(carol.row(key), nullptr);
    // Muting stops the announcement and not the counting: Carol still has 1 unread.
    EXPECT_EQ(carol.row(key)->unread, 1);
    // Two members received the message, yet there is only Bob's notice.
    EXPECT_EQ(host->shown.size(), 1u);

    // Leaving takes the community out of Bob's list at the next fetch.
    runTask(bob.directory->communityAction("leave", join));
    // No poll comes between, so the list must already be up to date when communityAction returns.
    EXPECT_EQ(bob.row(key), nullptr);
}

}  // namespace
}  // namespace tavik
