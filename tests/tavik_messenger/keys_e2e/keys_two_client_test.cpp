// Two accounts against the local server, through the key layer as the chat screen drives it: pick the chat's
// pipeline, enqueue and flush at one side, synchronise and decode at the other.
#include <qcoro/qcorofuture.h>
#include <QFuture>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/otp/pad_fixture.h"
#include "support/dh_pairing.h"
#include "tavik_messenger/api/devserver_fixture.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/keys/otp_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/storage/storage_io.h"

namespace tavik {
namespace {

using test::runTask;
namespace bj = boost::json;

constexpr const char* kAccountPassword = "correct horse battery";

QCoro::Task<QString> awaitText(QFuture<l10n::LocalizedText> future) {
    co_return (co_await future).text();
}

// The decoded text, or "error: " and the failure's text.
std::string decoded(QFuture<l10n::LocalizedText> future) {
    try {
        return runTask(awaitText(std::move(future))).toStdString();
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

class KeysTwoClientTest : public test::DevServerTest {
protected:
    struct Account {
        std::string user;
        std::shared_ptr<ApiTransport> transport;
        std::shared_ptr<ReliableClient> client;
        std::shared_ptr<DirectoryController> directory;
        std::shared_ptr<DhController> dh;

        void send(const std::string& to, const std::string& chatId, const std::string& text) {
            MessagePipeline pipeline = runTask(dh->outgoing(to, {}, chatId));
            runTask(
                client->enqueue(to, MessageDraft::fromText(text, "text/plain"), std::move(pipeline), chatId));
            runTask(client->flush());
        }
        // The stored messages of a chat, oldest first, after a synchronisation and a fetch of the chat list.
        std::vector<bj::object> messagesOf(const std::string& chatId) {
            runTask(client->synchronize());
            runTask(directory->fetchChats());
            std::vector<bj::object> out;
            const bj::object snapshot = client->snapshot();
            for (const auto& item : snapshot.at("messages").as_array()) {
                const auto& message = item.as_object();
                const auto* chat = message.if_contains("chat_id");
                if (chat != nullptr && chat->is_string() && chat->as_string() == chatId)
                    out.push_back(message);
            }
            return out;
        }
        std::vector<std::string> texts(const std::string& chatId) {
            std::vector<std::string> out;
            for (const auto& message : messagesOf(chatId)) out.push_back(decoded(dh->decode(message)));
            return out;
        }
    };

    void TearDown() override {
        accounts.clear();
        DevServerTest::TearDown();
    }

    Account& signIn(const std::string& user) {
        auto account = std::make_unique<Account>();
        account->user = user;
        account->transport = std::shared_ptr<ApiTransport>(signedIn(user));
        account->client = loadedClient(user, account->transport, folder.path());
        account->directory = DirectoryController::create(account->client, account->transport);
        account->dh = DhController::create(account->client, account->transport);
        runTask(account->dh->initialize());
        accounts.push_back(std::move(account));
        return *accounts.back();
    }

    // Both users with an identity, each pinning the other's published key, and a chat of `mode` between them.
    std::string dhChat(Account& a, Account& b, const std::string& mode = "dh") {
        test::pairDhKeys(*a.dh, a.user, *b.dh, b.user);
        const std::string id = DirectoryController::newId();
        runTask(a.directory->createChat(id, b.user, mode, ""));
        runTask(b.directory->fetchChats());
        return id;
    }

    QTemporaryDir folder;
    std::vector<std::unique_ptr<Account>> accounts;
};

TEST_F(KeysTwoClientTest, DhMessageDecodesAtThePeerAndATamperedOrMovedOneDoesNot) {
    Account& alice = signIn("alice");
    Account& bob = signIn("bob");
    const std::string chat = dhChat(alice, bob);
    const std::string otherChat = DirectoryController::newId();
    runTask(alice.directory->createChat(otherChat, "bob", "dh", ""));

    alice.send("bob", chat, "meet at the bridge");
    const auto received = bob.messagesOf(chat);
    ASSERT_EQ(received.size(), 1u);
    // The server only ever saw the sealed envelope.
    EXPECT_EQ(json::compact(received[0]).find("meet at the bridge"), std::string::npos);
    EXPECT_EQ(decoded(bob.dh->decode(received[0])), "meet at the bridge");
    // The sender reads her own message too.
    EXPECT_EQ(alice.texts(chat), std::vector<std::string>{"meet at the bridge"});

    bj::object tampered = received[0];
    std::string body(tampered.at("content").at("body").as_string());
    char& inCiphertext = body[body.size() / 2];
    inCiphertext = inCiphertext == 'A' ? 'B' : 'A';
    tampered["content"].as_object()["body"] = body;

    bj::object moved = received[0];
    moved["chat_id"] = otherChat;

    bj::object reassigned = received[0];
    reassigned["client_message_id"] = ids::newId();
    reassigned.erase("id");

    for (const auto& [what, message] :
         {std::pair{"tampered body", tampered}, std::pair{"moved to another chat", moved},
          std::pair{"other client message id", reassigned}}) {
        EXPECT_TRUE(decoded(bob.dh->decode(message)).starts_with("error: ")) << what;
    }
}

TEST_F(KeysTwoClientTest, RotationKeepsOldMessagesReadableAndNewOnesDecode) {
    Account& alice = signIn("alice");
    Account& bob = signIn("bob");
    const std::string chat = dhChat(alice, bob);
    alice.send("bob", chat, "before");
    const std::string oldKey = *alice.dh->ownPublic();

    runTask(alice.dh->rotate(kAccountPassword, "new key password of alice"));
    const std::string newKey = *alice.dh->ownPublic();
    ASSERT_NE(newKey, oldKey);
    EXPECT_EQ(*runTask(bob.dh->fetchKey("alice")), newKey);

    // Bob still has the old key pinned: sending to Alice asks him to verify her new one.
    try {
        runTask(bob.dh->outgoing("alice", {}, chat));
        ADD_FAILURE() << "sent to a changed key";
    } catch (const DhError& e) {
        EXPECT_EQ(e.action(), "verify");
    }
    runTask(bob.dh->trust("alice", newKey));

    alice.send("bob", chat, "after");
    bob.send("alice", chat, "reply");
    EXPECT_EQ(bob.texts(chat), (std::vector<std::string>{"before", "after", "reply"}));

    // Alice's own message from before the rotation needs her old identity, opened from the archive.
    const auto mine = alice.texts(chat);
    ASSERT_EQ(mine.size(), 3u);
    EXPECT_TRUE(mine[0].starts_with("error: ")) << mine[0];
    EXPECT_EQ(mine[1], "after");
    EXPECT_EQ(mine[2], "reply");
    runTask(alice.dh->unlockHistory(oldKey, "key password of alice"));
    EXPECT_EQ(alice.texts(chat), (std::vector<std::string>{"before", "after", "reply"}));
}

TEST_F(KeysTwoClientTest, OtpChatWithASharedPadAdvancesRowsOnBothSides) {
    Account& alice = signIn("alice");
    Account& bob = signIn("bob");
    const std::string chat = DirectoryController::newId();
    runTask(alice.directory->createChat(chat, "bob", "otp", ""));
    runTask(bob.directory->fetchChats());

    bj::object pad = test::padObject(4);
    pad["server"] = origin_;
    const std::string padId(pad.at("pad_id").as_string());
    const std::string padText = json::compact(pad);
    for (Account* account : {&alice, &bob}) {
        runTask(account->dh->otp().importPad(padText, "pad password of " + account->user, "shared.pad"));
        runTask(account->dh->otp().select(chat, account == &alice ? "bob" : "alice", padId));
    }

    alice.send("bob", chat, "one");
    alice.send("bob", chat, "two");
    bob.send("alice", chat, "three");
    for (Account* account : {&alice, &bob}) {
        EXPECT_EQ(account->texts(chat), (std::vector<std::string>{"one", "two", "three"})) << account->user;
        runTask(account->dh->otp().observe());
        // Alice writes direction 0, Bob direction 1; both sides booked the same rows.
        EXPECT_EQ(account->dh->otp().received(padId, 0), 2) << account->user;
        EXPECT_EQ(account->dh->otp().highWater(padId, 0), 3) << account->user;
        EXPECT_EQ(account->dh->otp().received(padId, 1), 1) << account->user;
    }
    runTask(alice.dh->otp().refreshStatus(chat, padId));
    const OtpPadStatus status = alice.dh->otp().status().at(padId);
    EXPECT_EQ(status.used, 2);
    EXPECT_EQ(status.remaining, 2);
    EXPECT_TRUE(status.writerOwned);

    // The server handing out an already used row again is refused by the client before anything is sealed.
    server_.injectFault("/api/v1/otp/reserve", devserver::Fault::reply(200, R"({"row":1,"remaining":3})"));
    EXPECT_THROW(alice.send("bob", chat, "four"), std::exception);
    server_.clearFaults();
    EXPECT_EQ(alice.dh->otp().lastReserveError(), l10n::tr("s006"));
    EXPECT_EQ(alice.client->snapshot().at("outbox").as_array().size(), 0u);

    // With the server behaving again the send goes through, on the next free row.
    alice.send("bob", chat, "four");
    EXPECT_EQ(bob.texts(chat).back(), "four");
    runTask(bob.dh->otp().observe());
    EXPECT_EQ(bob.dh->otp().highWater(padId, 0), 4);
}

}  // namespace
}  // namespace tavik
