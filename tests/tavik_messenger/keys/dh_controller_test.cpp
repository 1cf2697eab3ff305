/*
 * Runs DH key controllers for two accounts, alice and bob, against one shared KeyDirectory that
 * plays the key server. Message cases mostly follow one path: pair() creates and pins the
 * identities, send() runs a draft through the pipeline that outgoing() returns, record() wraps the
 * envelope as a stored message, and decode() at the other account yields text or a refusal.
 * Refusals are compared by message key through failureOf() and futureFailure(). The cases change
 * the server's keys, log and gate directly, so the order of steps inside a case matters; reopen()
 * drops the unlocked identity, which then needs unlock() before sealed messages can be sent or
 * read.
 */
#include <qcoro/qcorofuture.h>
#include <QFuture>
#include <QTimer>

#include <algorithm>
#include <chrono>

#include "message_pipeline/core/base64.h"
#include "message_pipeline/dh/dh_backup.h"
#include "message_pipeline/otp/otp_pad.h"
#include "message_pipeline/otp/otp_transform.h"
#include "support/watch.h"
#include "tavik_messenger/keys/call_signal.h"
#include "tavik_messenger/keys/dh_fixture.h"
#include "tavik_messenger/keys/otp_controller.h"

namespace tavik::test {
namespace {

// The future is taken by value so that the coroutine frame owns it across the suspension; a
// reference could dangle once the caller's temporary is gone. An exception stored in the future is
// rethrown by the co_await.
QCoro::Task<QString> awaitFuture(QFuture<l10n::LocalizedText> future) {
    co_return (co_await future).text();
}

// Turns the event loop until the decoding ends. A failed decoding throws out of here and fails the
// test, so expected refusals go through futureFailure() instead.
std::string textOf(QFuture<l10n::LocalizedText> future) {
    return runTask(awaitFuture(std::move(future))).toStdString();
}

// A decoding that unexpectedly succeeds compares as Failure{"ok", ""}, so it shows up as a
// mismatch against the expected refusal and cannot pass unnoticed.
Failure futureFailure(QFuture<l10n::LocalizedText> future) {
    return failureOf(awaitFuture(std::move(future)));
}

// Gives 32 copies of one character: cmid('1') is thirty-two ones. Messages that must differ within
// a test need different characters; the call tests use the same helper for call ids.
std::string cmid(char c) {
    return std::string(32, c);
}

// GoogleTest builds a new fixture for each test, so every case starts with its own directory and
// two accounts that have not created an identity.
class DhControllerTest : public ::testing::Test {
protected:
    // Must stay declared before the accounts: members are initialized in declaration order, and
    // both accounts take this pointer in their initializers.
    std::shared_ptr<KeyDirectory> server = std::make_shared<KeyDirectory>();
    Account alice{server, "alice"};
    Account bob{server, "bob"};

    // Both accounts with unlocked identities that have pinned each other.
    void pair() {
        // Both identities are created before either side pins. trust() is refused while the caller
        // is locked (s147) and when the key passed is not the one the server publishes for that
        // peer (s149), so both keys must already be there.
        runTask(alice.dh->create(kPassword));
        runTask(bob.dh->create(kPassword));
        runTask(alice.dh->trust("bob", server->keys["bob"]));
        runTask(bob.dh->trust("alice", server->keys["alice"]));
    }
    // An empty chat means a direct conversation outside any chat. The mode of the chat decides
    // whether outgoing() returns a sealing or a plain pipeline. The context's message id is bound
    // into a sealed envelope, so the record() built from it must repeat the same clientMessageId
    // to be readable.
    MessageEnvelope send(Account& from, const std::string& to, const std::string& chat,
                         const std::string& text, const std::string& clientMessageId,
                         const std::string& type = "text/plain; charset=utf-8") {
        const MessagePipeline pipeline = runTask(from.dh->outgoing(to, {}, chat));
        MessageDraft draft = MessageDraft::fromText(text, type);
        MessageContext context{chat, from.user, to, clientMessageId};
        return runTask(pipeline.prepare(std::move(draft), std::move(context)));
    }
};

// ---- state and identity ----

TEST_F(DhControllerTest, IdentityIsCreatedOnceAndEveryNewSessionStartsLockedUntilUnlock) {
    EXPECT_EQ(json::compact(alice.dh->state()), R"({"version":1,"peers":{}})");
    runTask(alice.dh->initialize());
    EXPECT_EQ(alice.storage->writes, 0) << "the server knows no key: nothing to record";

    runTask(alice.dh->create(kPassword));
    ASSERT_TRUE(alice.dh->identity());
    EXPECT_EQ(server->keys["alice"], alice.dh->identity()->publicHex());
    EXPECT_EQ(alice.dh->ownPublic(), server->keys["alice"]);
    // The controller already has a vault here, which gives s143. The next test gets s144 for a
    // device that has none while the server holds a key.
    EXPECT_EQ(failureOf(alice.dh->create(kPassword)), dhFailure("s143"));

    alice.reopen();
    EXPECT_FALSE(alice.dh->identity());
    EXPECT_TRUE(alice.dh->hasVault());
    // The server now holds alice's key, unlike at the first initialize() above. The first call
    // therefore stores require_dh, and the second finds it set and writes nothing: two calls, one
    // write.
    const int writes = alice.storage->writes;
    runTask(alice.dh->initialize());
    runTask(alice.dh->initialize());
    EXPECT_EQ(alice.storage->writes, writes + 1) << "require_dh is written once";
    EXPECT_EQ(alice.module().at("require_dh"), bj::value(true));

    EXPECT_THROW(runTask(alice.dh->unlock("a wrong password!")), FormatError);
    EXPECT_FALSE(alice.dh->identity());
    // Read after the failed unlock, so the expected step of one belongs to the successful unlock
    // alone.
    const auto revision = alice.dh->revision();
    // Removing the key makes the publishing visible. Left in place, the comparison at the end
    // would also hold with the key that create() had put there.
    server->keys.erase("alice");
    runTask(alice.dh->unlock(kPassword));
    EXPECT_TRUE(alice.dh->identity());
    EXPECT_EQ(alice.dh->revision(), revision + 1);
    EXPECT_EQ(server->keys["alice"], alice.dh->ownPublic()) << "every unlock publishes the key again";
}

TEST_F(DhControllerTest, CreateIsRefusedWhenTheServerAlreadyHoldsAKeyOfThisAccount) {
    runTask(alice.dh->create(kPassword));
    // Same user and server but separate storage, so this device has no vault of its own. If
    // create() went on, it would replace the published key that the first device still holds the
    // private half of.
    Account otherDevice{server, "alice"};
    EXPECT_EQ(failureOf(otherDevice.dh->create(kPassword)), dhFailure("s144"));
    EXPECT_FALSE(otherDevice.dh->hasVault());
}

TEST_F(DhControllerTest, InvalidStoredModuleIsRefused) {
    auto storage = std::make_shared<FakeClientStorage>();
    // The two raw strings join into one account file. Its outer version 1 loads normally; the
    // module inside says version 2, while a new controller's state says version 1.
    storage->stored = R"({"version":1,"cursor":0,"outbox":[],"messages":[],"user_id":"alice",)"
                      R"("modules":{"qvd-dh-p256":{"version":2,"peers":{}}}})";
    auto client = ReliableClient::create(storage, nullptr, nullptr, "alice");
    // Loading stays outside the EXPECT_THROW, so an account file the client could not read would
    // fail the test here and not be mistaken for the controller's refusal.
    runTask(client->load());
    auto transport = std::make_shared<KeyTransport>(server, "alice");
    EXPECT_THROW(DhController::create(client, transport, kOrigin), StateError);
}

TEST_F(DhControllerTest, KeyAnswersThatDoNotMatchTheRequestAreRefused) {
    runTask(bob.dh->create(kPassword));
    // A known user yields the published key. An unknown one yields nullopt and no exception, so
    // callers have to tell "no key" from a failed request themselves.
    EXPECT_EQ(runTask(alice.dh->fetchKey("bob")), server->keys["bob"]);
    EXPECT_EQ(runTask(alice.dh->fetchKey("carol")), std::nullopt);

    // Another user's key under bob's name: the fingerprint still matches the key, the id does not.
    Account carol{server, "carol"};
    runTask(carol.dh->create(kPassword));
    auto transport = std::make_shared<FakeMessageTransport>();
    // The return type is written out because a lambda cannot deduce one from a braced list.
    transport->handler = [&](const RecordedRequest&) -> bj::object {
        return {{"_id", "carol"},
                {"public_key", server->keys["carol"]},
                {"fingerprint", dh_helpers::publicFingerprint(server->keys["carol"])}};
    };
    // A second controller over alice's own client; the transport is the one thing that differs, so
    // the mismatch can come only from the crafted answer.
    auto viaFake = DhController::create(alice.client, transport, kOrigin);
    EXPECT_EQ(failureOf(viaFake->fetchKey("bob")).text, "Key response mismatch");
}

TEST_F(DhControllerTest, BackupRestoresOnAnotherDeviceAndItsLimitsAreCheckedBeforeDecoding) {
    runTask(alice.dh->create(kPassword));
    const std::string backup = alice.dh->backup();
    ASSERT_TRUE(backup.starts_with("tavik-dh-backup-v1:"));

    Account laptop{server, "alice"};
    runTask(laptop.dh->restore(backup, kPassword));
    EXPECT_EQ(laptop.dh->identity()->publicHex(), alice.dh->ownPublic());
    EXPECT_TRUE(laptop.dh->archivedVaults().empty());

    // Restoring the current vault again archives nothing.
    runTask(laptop.dh->restore(backup, kPassword));
    EXPECT_TRUE(laptop.dh->archivedVaults().empty());

    // The log length is compared after both refusals below, which shows that an overlong text and
    // a wrong prefix are turned away before anything is asked of the server.
    const auto requests = server->log.size();
    // Pads the valid backup to 24,001 characters, one over the limit. It still begins with the
    // right prefix, so its length alone can cause s145.
    std::string tooLong = backup + std::string(24001 - backup.size(), 'A');
    EXPECT_EQ(failureOf(laptop.dh->restore(tooLong, kPassword)), dhFailure("s145"));
    EXPECT_EQ(failureOf(laptop.dh->restore("not a backup", kPassword)), dhFailure("s145"));
    EXPECT_EQ(server->log.size(), requests);
    // Exactly 24,000 characters pass the length check and fail in decoding instead.
    std::string atLimit = "tavik-dh-backup-v1:" + std::string(24000 - 19, 'A');
    // The prefix has 19 characters, so 23,981 letters bring the text to exactly 24,000. A
    // FormatError in place of s145 tells the two stages apart: raising or lowering the limit by
    // one changes which of them is seen.
    EXPECT_THROW(runTask(laptop.dh->restore(atLimit, kPassword)), FormatError);

    // A backup of another identity while the server publishes this one.
    Account stranger{std::make_shared<KeyDirectory>(), "alice"};
    // The stranger lives in a directory of its own. In the shared one, creating a second key for
    // the name alice would be refused with s144, and there would be no foreign backup to try.
    runTask(stranger.dh->create(kPassword));
    EXPECT_EQ(failureOf(laptop.dh->restore(stranger.dh->backup(), kPassword)), dhFailure("s146"));
}

TEST_F(DhControllerTest, RestoringAnotherIdentityArchivesTheOldVault) {
    runTask(alice.dh->create(kPassword));
    // Copied out before the restore, because ownPublic() returns the restored key afterwards.
    const std::string oldKey = *alice.dh->ownPublic();
    // A separate directory lets the same user name get a second, different identity. Its backup
    // would be refused with s146 while the server still published the first key, which is why that
    // key is erased below.
    auto elsewhere = std::make_shared<KeyDirectory>();
    Account other{elsewhere, "alice"};
    runTask(other.dh->create(kPassword));
    server->keys.erase("alice");  // the server lost its key: the restore goes on

    runTask(alice.dh->restore(other.dh->backup(), kPassword));
    EXPECT_EQ(alice.dh->ownPublic(), other.dh->ownPublic());
    ASSERT_EQ(alice.dh->archivedVaults().size(), 1u);
    EXPECT_EQ(alice.dh->archivedVaults()[0].at("public_key"), bj::value(oldKey));
    EXPECT_EQ(server->keys["alice"], other.dh->ownPublic());
}

// ---- rotation ----

TEST_F(DhControllerTest, RotationIsRefusedWithQueuedMessagesOrWithoutAPublishedKey) {
    // This account starts with one message to bob in its outbox. The empty content is enough,
    // since the refusal is about a message being queued and nothing gets sent.
    Account queued{
        server, "alice", sharedChats(),
        bj::array{bj::object{
            {"recipient_id", "bob"}, {"client_message_id", cmid('1')}, {"content", bj::object{}}}}};
    runTask(queued.dh->create(kPassword));
    // Equal log lengths before and after show that the outbox is checked before any request, and
    // the rotationPending() check shows that no half-started rotation is stored.
    const auto requests = server->log.size();
    EXPECT_EQ(failureOf(queued.dh->rotate("account-pass", "new key password")),
              dhFailure("dh_rotation_outbox"));
    EXPECT_EQ(server->log.size(), requests);
    EXPECT_FALSE(queued.dh->rotationPending());

    // bob has not called create() in this test, so he has neither a vault nor a published key to
    // replace.
    EXPECT_EQ(failureOf(bob.dh->rotate("account-pass", "new key password")),
              dhFailure("dh_rotation_missing"));
}

TEST_F(DhControllerTest, InterruptedRotationIsResumedWithTheSameNewKeyAndBlocksRestoreAndSends) {
    pair();
    const std::string oldKey = *alice.dh->ownPublic();
    const std::string backup = alice.dh->backup();
    // The server fails the request after the new vault has been stored as pending_rotation. From
    // then on the new key exists on the client, while ownPublic() still reports the old one.
    server->failRotate = true;
    EXPECT_THROW(runTask(alice.dh->rotate("account-pass", "new key password")), ApiException);
    ASSERT_TRUE(alice.dh->rotationPending());
    // Read from the stored module because the new key is not exposed by the controller until the
    // rotation completes. Comparing with it later proves that the resumed call reuses this key.
    const std::string pendingKey(
        alice.module().at("pending_rotation").at("vault").at("public_key").as_string());
    EXPECT_EQ(alice.dh->ownPublic(), oldKey);
    EXPECT_EQ(failureOf(alice.dh->restore(backup, kPassword)), dhFailure("dh_rotation_pending"));
    EXPECT_EQ(failureOf(alice.dh->outgoing("bob", {}, kDhChat)), dhFailure("dh_rotation_pending"));

    server->failRotate = false;
    // The pending vault was made under "new key password", so resuming needs that same password.
    // Another one fails like a wrong unlock and leaves the rotation pending, which the next line
    // depends on.
    EXPECT_THROW(runTask(alice.dh->rotate("account-pass", "another password")), FormatError);
    runTask(alice.dh->rotate("account-pass", "new key password"));
    EXPECT_FALSE(alice.dh->rotationPending());
    // After a failed request a client cannot tell whether the server took the new key. Generating
    // yet another key on the retry could leave the account with one the server does not publish,
    // so the result must equal the pending key.
    EXPECT_EQ(alice.dh->ownPublic(), pendingKey);
    EXPECT_EQ(alice.dh->identity()->publicHex(), pendingKey);
    EXPECT_EQ(server->keys["alice"], pendingKey);
    ASSERT_EQ(alice.dh->archivedVaults().size(), 1u);
    EXPECT_EQ(alice.dh->archivedVaults()[0].at("public_key"), bj::value(oldKey));
}

TEST_F(DhControllerTest, CancelledRotationIsResolvedByTheServersAnswer) {
    EXPECT_EQ(runTask(alice.dh->cancelRotation()), "cancelled");
    EXPECT_TRUE(server->log.empty()) << "nothing pending: nothing sent";

    // One answer of the server and what cancelRotation() must make of it. A null result means that
    // the answer is refused and the rotation stays pending.
    struct Case {
        const char* state;
        bool answerPendingKey;  // else the previous key
        const char* result;     // nullptr: refused
    };
    // State and key have to agree: "applied" goes with the pending key, "cancelled" and
    // "superseded" with the previous one. "applied" with the old key and "cancelled" with the new
    // key contradict themselves, and "finished" is not an accepted state even with the new key.
    const Case cases[] = {
        {"applied", true, "applied"}, {"cancelled", false, "cancelled"}, {"superseded", false, "superseded"},
        {"applied", false, nullptr},  {"cancelled", true, nullptr},      {"finished", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + (c.answerPendingKey ? " with the new key" : " with the old key"));
        // Each case needs its own directory and account, because a resolved rotation changes the
        // vaults and would leave the next case nothing to cancel.
        auto keys = std::make_shared<KeyDirectory>();
        Account account{keys, "alice"};
        runTask(account.dh->create(kPassword));
        const std::string oldKey = *account.dh->ownPublic();
        keys->failRotate = true;
        EXPECT_THROW(runTask(account.dh->rotate("account-pass", "new key password")), ApiException);
        const std::string pendingKey(
            account.module().at("pending_rotation").at("vault").at("public_key").as_string());
        keys->cancelAnswer =
            bj::object{{"state", c.state}, {"public_key", c.answerPendingKey ? pendingKey : oldKey}};
        // A snapshot of the whole module as text. A refused answer must leave it identical,
        // pending vault included, so that the cancellation or the rotation can be tried again.
        const std::string before = json::compact(account.module());

        if (!c.result) {
            EXPECT_EQ(failureOf(account.dh->cancelRotation()).text, "Invalid rotation resolution");
            EXPECT_EQ(json::compact(account.module()), before);
            continue;
        }
        EXPECT_EQ(runTask(account.dh->cancelRotation()), c.result);
        EXPECT_FALSE(account.dh->rotationPending());
        const bool applied = std::string(c.result) == "applied";
        EXPECT_EQ(account.dh->ownPublic(), applied ? pendingKey : oldKey);
        // cancelRotation() takes no password, so when the server did apply the new key its vault
        // cannot be opened here, and the account ends up locked. When the old key stays, the
        // identity in memory stays valid too.
        EXPECT_EQ(account.dh->identity().has_value(), !applied);
        ASSERT_FALSE(account.dh->archivedVaults().empty());
        // The vault that lost is archived and not dropped: the old one after "applied", the new
        // one otherwise.
        EXPECT_EQ(account.dh->archivedVaults()[0].at("public_key"), bj::value(applied ? oldKey : pendingKey));
    }
}

TEST_F(DhControllerTest, ArchivedVaultsListEachKeyOnceNewestFirstWithoutTheCurrentOne) {
    runTask(alice.dh->create(kPassword));
    bj::object state = alice.dh->state();
    const bj::object current = state.at("vault").as_object();
    // Copies the real vault under a made-up key: "04" and 128 equal digits, 130 characters like a
    // published key. Such a vault can be listed but not opened, which is enough for this test.
    auto vaultWithKey = [&](char c) {
        bj::object v = current;
        v["public_key"] = "04" + std::string(128, c);
        return v;
    };
    bj::object laterCopy = vaultWithKey('1');
    laterCopy["salt"] = "later";
    // In stored order the keys are 1, current, 2, 1. The current key is left out, the second copy
    // of 1 takes over the first one's place, and reversing for newest first gives 2, then 1 with
    // the salt "later".
    state["archived_vaults"] = bj::array{vaultWithKey('1'), current, vaultWithKey('2'), laterCopy};
    // Written through the client behind the controller's back, so the reopen that follows is
    // needed for the controller to read it.
    runTask(alice.client->saveModuleState(DhController::kModuleName, state));
    alice.reopen();

    const auto archived = alice.dh->archivedVaults();
    ASSERT_EQ(archived.size(), 2u);
    EXPECT_EQ(archived[0].at("public_key"), bj::value("04" + std::string(128, '2')));
    EXPECT_EQ(archived[1].at("salt"), bj::value("later")) << "a later copy replaces the value in place";

    const auto revision = alice.dh->revision();
    // The current key is not an archived one, so the call is refused even with the right password.
    // The refusal must leave no trace: same revision, no history identity.
    EXPECT_THROW(runTask(alice.dh->unlockHistory(*alice.dh->ownPublic(), kPassword)), StateError);
    EXPECT_EQ(alice.dh->revision(), revision);
    EXPECT_TRUE(alice.dh->historyIdentities().empty());
}

// ---- peers and modes ----

TEST_F(DhControllerTest, TrustPinsPublishedKeysAndKeepsReplacedOnesOnceEach) {
    EXPECT_EQ(failureOf(alice.dh->trust("bob", std::string(130, '0'))), dhFailure("s147")) << "locked";
    runTask(alice.dh->create(kPassword));
    EXPECT_EQ(failureOf(alice.dh->trust("alice", *alice.dh->ownPublic())), dhFailure("s147"));
    EXPECT_EQ(failureOf(alice.dh->trust("", *alice.dh->ownPublic())), dhFailure("s147"));

    runTask(bob.dh->create(kPassword));
    const std::string first = server->keys["bob"];
    // alice's own key is well formed but is not what the server publishes for bob, so s149 comes
    // from the comparison with the server and not from the shape of the key.
    EXPECT_EQ(failureOf(alice.dh->trust("bob", *alice.dh->ownPublic())), dhFailure("s149"));
    runTask(alice.dh->trust("bob", first));
    EXPECT_EQ(alice.dh->pinnedKey("bob"), first);

    // A second identity for bob from a separate directory. Swapping server->keys["bob"] by hand
    // then plays a peer who changes keys and changes back.
    Account bobAgain{std::make_shared<KeyDirectory>(), "bob"};
    runTask(bobAgain.dh->create(kPassword));
    const std::string second = *bobAgain.dh->ownPublic();
    server->keys["bob"] = second;
    runTask(alice.dh->trust("bob", second));
    server->keys["bob"] = first;
    runTask(alice.dh->trust("bob", first));
    runTask(alice.dh->trust("bob", first));
    // Pinning second replaces first, giving [first]. Pinning first again replaces second, giving
    // [first, second]. The repeated call changes nothing. The key pinned now may therefore also
    // stand in the previous list.
    EXPECT_EQ(json::compact(alice.module().at("previous_peers")),
              json::compact(bj::object{{"bob", bj::array{bj::value(first), bj::value(second)}}}));
    EXPECT_EQ(alice.dh->pinnedKey("bob"), first);
}

TEST_F(DhControllerTest, TrustWaitsForQueuedDirectMessagesToThePeer) {
    // The queued message has no chat_id, so it belongs to the direct conversation with bob.
    // Pinning him now would move that conversation to DH while a message made before is still
    // waiting.
    Account queued{
        server, "alice", sharedChats(),
        bj::array{bj::object{
            {"recipient_id", "bob"}, {"client_message_id", cmid('1')}, {"content", bj::object{}}}}};
    runTask(queued.dh->create(kPassword));
    runTask(bob.dh->create(kPassword));
    EXPECT_EQ(failureOf(queued.dh->trust("bob", server->keys["bob"])), dhFailure("s150"));
    EXPECT_FALSE(queued.dh->enabled("bob"));
}

TEST_F(DhControllerTest, CloudPeersAreOnlyThoseWithoutKeysOrEncryptedHistory) {
    runTask(alice.dh->create(kPassword));
    runTask(bob.dh->create(kPassword));
    runTask(alice.dh->trust("bob", server->keys["bob"]));
    // In order: a name of 129 characters, the account itself, a peer whose key is pinned, and a
    // name that starts with a dash. All four share the refusal s142.
    for (const std::string& peer :
         {std::string(129, 'c'), std::string("alice"), std::string("bob"), std::string("-dash")}) {
        SCOPED_TRACE(peer);
        EXPECT_EQ(failureOf(alice.dh->allowCloud(peer)), dhFailure("s142"));
    }
    // 128 characters is the longest name accepted. Together with carol, who is allowed twice but
    // listed once, it makes the two entries counted below.
    runTask(alice.dh->allowCloud(std::string(128, 'c')));
    runTask(alice.dh->allowCloud("carol"));
    runTask(alice.dh->allowCloud("carol"));
    EXPECT_EQ(alice.module().at("cloud_peers").as_array().size(), 2u);
    EXPECT_TRUE(alice.dh->cloudAllowed("carol"));
    EXPECT_FALSE(alice.dh->requiresDhFor("carol"));
    EXPECT_TRUE(alice.dh->requiresDhFor("dave")) << "the account has a vault";
    EXPECT_EQ(failureOf(alice.dh->outgoing("dave", {}, "")), dhFailure("s156"));
    (void)runTask(alice.dh->outgoing("carol", {}, ""));

    // Pinning takes a peer out of the cloud list.
    runTask(alice.dh->trust("bob", server->keys["bob"]));
    Account carol{server, "carol"};
    runTask(carol.dh->create(kPassword));
    runTask(alice.dh->trust("carol", server->keys["carol"]));
    EXPECT_FALSE(alice.dh->cloudAllowed("carol"));
}

// Encrypted history outside any chat ties a peer to DH even without a pinned key, a vault or require_dh.
TEST_F(DhControllerTest, EncryptedDirectHistoryAloneRequiresDhWithThatPeer) {
    // Written by hand, since this test decrypts nothing: naming the qvd-dh-p256 transform is what
    // marks the message as encrypted.
    const bj::object sealedContent{
        {"version", 1},
        {"content_type", "text/plain"},
        {"body", "AA=="},
        {"transforms",
         bj::array{bj::object{{"id", "qvd-dh-p256"}, {"version", 1}, {"metadata", bj::object{}}}}}};
    // This one goes into the outbox, not into the history, so dave shows that a message still
    // waiting to be sent ties its peer to DH as well.
    const bj::object queued{{"sender_id", "carol"},
                            {"recipient_id", "dave"},
                            {"client_message_id", cmid('1')},
                            {"content", sealedContent}};
    Account carol{server, "carol", sharedChats(), bj::array{queued}};
    // Builds a received message to carol. Without a chat_id it belongs to the direct conversation;
    // with one it belongs to that chat, and the difference decides the result for erin and frank.
    auto stored = [&](const std::string& id, const std::string& sender, const std::string& chat) {
        bj::object m{{"id", id},
                     {"sequence", 1},
                     {"sender_id", sender},
                     {"recipient_id", "carol"},
                     {"client_message_id", cmid('2')},
                     {"content", sealedContent}};
        if (!chat.empty()) m["chat_id"] = chat;
        return bj::value(m);
    };
    // Asked before that history arrives: the answer must follow the stored messages, not stay as it was.
    EXPECT_FALSE(carol.dh->hasEncryptedHistory("erin"));
    runTask(carol.client->importHistory("erin", {stored("m1", "erin", "")}));
    // The chat's history is filed under "@" plus its id. An encrypted message there says nothing
    // about the direct conversation with frank, so he stays without the DH requirement.
    runTask(carol.client->importHistory("@" + kDhChat, {stored("m2", "frank", kDhChat)}));
    // Guards the premise: the account as a whole does not require DH, so the answers below can
    // come only from the message history.
    ASSERT_FALSE(carol.dh->requiresDh());

    struct Case {
        const char* peer;
        bool history;
    };
    for (const Case& c :
         {Case{"dave", true}, Case{"erin", true}, Case{"frank", false}, Case{"gina", false}}) {
        SCOPED_TRACE(c.peer);
        EXPECT_EQ(carol.dh->hasEncryptedHistory(c.peer), c.history);
        EXPECT_EQ(carol.dh->requiresDhFor(c.peer), c.history);
        EXPECT_EQ(carol.dh->canUseCloud(c.peer), !c.history);
        EXPECT_EQ(failureOf(carol.dh->outgoing(c.peer, {}, "")),
                  (c.history ? dhFailure("s156") : Failure{"ok", ""}));
    }
    // alice has no identity in this test, so her direct message is plain. Plain envelopes are
    // bound to no sender or recipient, so the same one can be recorded as coming from erin, who is
    // refused, and from gina, who is read.
    const MessageEnvelope plain = send(alice, "erin", "", "plain", cmid('3'));
    EXPECT_EQ(futureFailure(carol.dh->decode(record(plain, "erin", "carol", "", cmid('3')))),
              dhFailure("s165"));
    EXPECT_EQ(textOf(carol.dh->decode(record(plain, "gina", "carol", "", cmid('3')))), "plain");
}

TEST_F(DhControllerTest, ModeComesFromTheDirectoryRecordOfTheChat) {
    const std::string community(32, 'c'), dhCommunity(32, 'd'), strangers(32, 'e'), odd(32, 'f');
    bj::object chats{{"chats", bj::object{
                                   {kDhChat, directChat(kDhChat, "alice", "bob", "dh")},
                                   {kCloudChat, directChat(kCloudChat, "bob", "alice", "cloud")},
                                   {community, bj::object{{"type", "group"}, {"mode", "cloud"}}},
                                   {dhCommunity, bj::object{{"type", "channel"}, {"mode", "dh"}}},
                                   {strangers, directChat(strangers, "carol", "dave", "dh")},
                                   {odd, directChat(odd, "alice", "bob", "secret")},
                               }}};
    Account a{server, "alice", chats};
    struct Case {
        std::string chat;
        std::optional<std::string> mode;
        const char* error;
    };
    // No chat gives no mode. s151 is a channel marked dh, s152 covers both a direct chat between
    // two other users and an id missing from the directory, and s153 is a mode the controller does
    // not know. kCloudChat lists the members in reverse order, which must not matter.
    const Case cases[] = {
        {"", std::nullopt, nullptr},        {kDhChat, "dh", nullptr},  {kCloudChat, "cloud", nullptr},
        {community, "cloud", nullptr},      {dhCommunity, {}, "s151"}, {strangers, {}, "s152"},
        {std::string(32, '9'), {}, "s152"}, {odd, {}, "s153"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chat);
        if (c.error) {
            // modeFor() throws directly instead of returning a task, so failureOf() does not fit.
            // The catch compares the localized message, and ADD_FAILURE covers a call that returns
            // normally.
            try {
                a.dh->modeFor(c.chat, "bob");
                ADD_FAILURE() << "no error";
            } catch (const DhError& e) {
                EXPECT_EQ(e.message(), l10n::tr(c.error));
            }
        } else {
            EXPECT_EQ(a.dh->modeFor(c.chat, "bob"), c.mode);
        }
    }
}

TEST_F(DhControllerTest, OutgoingChecksKeysOnTheServerButSendsOfflineWithPinnedKeys) {
    // Three stages of the same send to a dh chat: s155 without a vault, s157 with a locked one,
    // and success once the account is unlocked.
    EXPECT_EQ(failureOf(alice.dh->outgoing("bob", {}, kDhChat)), dhFailure("s155"));
    (void)runTask(alice.dh->outgoing("bob", {}, ""));  // nothing requires DH yet: plain
    pair();
    alice.reopen();
    EXPECT_EQ(failureOf(alice.dh->outgoing("bob", {}, kDhChat)), dhFailure("s157"));
    runTask(alice.dh->unlock(kPassword));

    // With the server unreachable the keys cannot be compared, and the message is sealed to the
    // pinned key. That must not count as a passed comparison: the changed key set below has to be
    // noticed at once, with no time passing in between.
    server->down = true;
    const MessageEnvelope offline = send(alice, "bob", kDhChat, "hi", cmid('1'));
    ASSERT_EQ(offline.transforms.size(), 1u);
    EXPECT_EQ(offline.transforms[0].id, "qvd-dh-p256");
    server->down = false;

    const std::string bobKey = server->keys["bob"];
    // alice's key stands in as a valid key that differs from bob's pin. Messages and calls must
    // both stop with the "verify" action and not seal to either key.
    server->keys["bob"] = server->keys["alice"];
    EXPECT_EQ(failureOf(alice.dh->outgoing("bob", {}, kDhChat)), dhFailure("dh_peer_changed", "verify"));
    EXPECT_EQ(failureOf(alice.dh->encodeCall(kDhChat, "bob", cmid('c'), "offer", "sdp")),
              dhFailure("dh_peer_changed", "verify"));
    // bob's key is put back first, so the next refusal can only concern alice's own key, which the
    // server no longer holds.
    server->keys["bob"] = bobKey;
    server->keys.erase("alice");
    EXPECT_EQ(failureOf(alice.dh->outgoing("bob", {}, kDhChat)), dhFailure("dh_own_changed"));
    // A cloud chat needs no keys at all.
    EXPECT_TRUE(send(alice, "bob", kCloudChat, "plain", cmid('2')).transforms.empty());
}

TEST_F(DhControllerTest, PadChatsGoThroughThePadControllerAndAreNeverCached) {
    const std::string padChat(32, '5');
    bj::object chats = sharedChats();
    chats["chats"].as_object()[padChat] = directChat(padChat, "alice", "bob", "otp");
    Account a{server, "alice", chats};
    EXPECT_EQ(failureOf(a.dh->outgoing("bob", {}, padChat)), dhFailure("s154")) << "no pad selected";
    EXPECT_EQ(failureOf(a.dh->encodeCall(padChat, "bob", cmid('c'), "offer", "sdp")), dhFailure("s158"));

    // A plain envelope that is then recorded under the pad chat. The chat's mode makes decode()
    // expect a pad there, so it is refused with s164.
    const MessageEnvelope plain = send(alice, "bob", kCloudChat, "pad", cmid('1'));
    const bj::object message = record(plain, "bob", "alice", padChat, cmid('1'));
    EXPECT_EQ(futureFailure(a.dh->decode(message)), dhFailure("s164"));
    // The pad decode has to come first: the size goes from 0 after it to 1 after the cloud
    // message, which shows that the empty cache is due to the kind of chat.
    EXPECT_EQ(a.dh->decodeCacheSize(), 0u);
    // A cloud message is cached.
    EXPECT_EQ(textOf(a.dh->decode(record(plain, "bob", "alice", kCloudChat, cmid('1')))), "pad");
    EXPECT_EQ(a.dh->decodeCacheSize(), 1u);
}

// ---- decoding ----

TEST_F(DhControllerTest, DhMessageDecodesAtThePeerAndATamperedOrMovedEnvelopeDoesNot) {
    pair();
    const MessageEnvelope envelope = send(alice, "bob", kDhChat, "hello bob", cmid('1'));
    EXPECT_EQ(textOf(bob.dh->decode(record(envelope, "alice", "bob", kDhChat, cmid('1')))), "hello bob");
    // The sender reads its own message with its key from sender_key.
    EXPECT_EQ(textOf(alice.dh->decode(record(envelope, "alice", "bob", kDhChat, cmid('1')))), "hello bob");

    MessageEnvelope tampered = envelope;
    Bytes body = base64::decode(tampered.body);
    // Flips the lowest bit of the last byte. The body is decoded and encoded again around it so
    // that it stays valid base64 and the failure comes from opening the envelope, not from parsing
    // it.
    body.back() ^= 1;
    tampered.body = base64::encode(body);
    EXPECT_EQ(futureFailure(bob.dh->decode(record(tampered, "alice", "bob", kDhChat, cmid('1')))),
              dhFailure("s171"));
    // Moved to another message (its id consistent) or to another chat.
    EXPECT_EQ(futureFailure(bob.dh->decode(record(envelope, "alice", "bob", kDhChat, cmid('2')))),
              dhFailure("s171"));
    bj::object wrongId = record(envelope, "alice", "bob", kDhChat, cmid('1'));
    // Changed after record() has built the message, so this id no longer agrees with the rest of
    // it. That contradiction has its own refusal, s170, ahead of any attempt to open the envelope.
    wrongId["client_message_id"] = cmid('3');
    EXPECT_EQ(futureFailure(bob.dh->decode(wrongId)), dhFailure("s170"));
    EXPECT_EQ(futureFailure(bob.dh->decode(record(envelope, "alice", "bob", kCloudChat, cmid('1')))),
              dhFailure("s166"));

    // A plain envelope in a dh chat, and in a direct conversation with a pinned peer.
    const MessageEnvelope plain = send(alice, "bob", kCloudChat, "plain", cmid('4'));
    EXPECT_EQ(futureFailure(bob.dh->decode(record(plain, "alice", "bob", kDhChat, cmid('4')))),
              dhFailure("s165"));
    EXPECT_EQ(futureFailure(bob.dh->decode(record(plain, "alice", "bob", "", cmid('4')))), dhFailure("s165"));
    // carol has no vault, no pin and no encrypted history with alice, so the plain direct message
    // that bob refuses is readable for her.
    Account fresh{server, "carol"};
    EXPECT_EQ(textOf(fresh.dh->decode(record(plain, "alice", "carol", "", cmid('4')))), "plain");
}

TEST_F(DhControllerTest, SealedEnvelopesOfTheWrongShapeAreMalformedAndAnUnpinnedSenderNeedsVerifying) {
    pair();
    const MessageEnvelope envelope = send(alice, "bob", kDhChat, "shape", cmid('1'));
    // Builds a new record on each call and removes one key from the metadata of its first
    // transform, so the cases below do not affect one another.
    auto without = [&](const char* key) {
        bj::object message = record(envelope, "alice", "bob", kDhChat, cmid('1'));
        message["content"].as_object()["transforms"].as_array()[0].as_object()["metadata"].as_object().erase(
            key);
        return message;
    };
    bj::object doubled = record(envelope, "alice", "bob", kDhChat, cmid('1'));
    // A reference into doubled, so the push_back changes the message itself. This has to happen
    // before the table below copies doubled.
    bj::array& transforms = doubled["content"].as_object()["transforms"].as_array();
    transforms.push_back(transforms.front());
    struct Case {
        const char* name;
        Account* reader;
        bj::object message;
    };
    // Both keys must be present at either end. The sender reads with the key from sender_key, yet
    // the envelope is malformed for it without recipient_key too, and the same holds the other way
    // round.
    const Case cases[] = {
        {"two descriptors", &bob, doubled},
        {"no sender key, at the recipient", &bob, without("sender_key")},
        {"no recipient key, at the recipient", &bob, without("recipient_key")},
        {"no sender key, at the sender", &alice, without("sender_key")},
        {"no recipient key, at the sender", &alice, without("recipient_key")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(futureFailure(c.reader->dh->decode(c.message)), dhFailure("s169"));
    }

    // Another device of bob's has not pinned alice's key yet.
    Account bobElsewhere{server, "bob"};
    // A backup brings the identity but no pins, so the device can hold the right private key and
    // still refuse the message until trust() has confirmed the sender.
    runTask(bobElsewhere.dh->restore(bob.dh->backup(), kPassword));
    const bj::object message = record(envelope, "alice", "bob", kDhChat, cmid('1'));
    EXPECT_EQ(futureFailure(bobElsewhere.dh->decode(message)), dhFailure("s168", "verify"));
    runTask(bobElsewhere.dh->trust("alice", server->keys["alice"]));
    EXPECT_EQ(textOf(bobElsewhere.dh->decode(message)), "shape");
}

TEST_F(DhControllerTest, DecodeSharesOneCachedResultUntilTheKeyStateChanges) {
    pair();
    const bj::object message =
        record(send(alice, "bob", kDhChat, "cached", cmid('1')), "alice", "bob", kDhChat, cmid('1'));
    // Locks bob again, so that the first decodings below fail for lack of an identity.
    bob.reopen();
    int readable = 0;
    bob.dh->onReadable = [&](const bj::object&) { ++readable; };

    EXPECT_EQ(futureFailure(bob.dh->decode(message)), dhFailure("s167"));
    EXPECT_EQ(futureFailure(bob.dh->decode(message)), dhFailure("s167")) << "the failure stays cached";
    // Unlocking raises the revision of the key state, which ends the life of the cached s167.
    // Otherwise the message would stay unreadable after the unlock.
    runTask(bob.dh->unlock(kPassword));
    bob.dh->onReadable = [&](const bj::object&) { ++readable; };

    // Both calls are made before the event loop turns, so the second finds the first still running
    // and joins it.
    QFuture<l10n::LocalizedText> first = bob.dh->decode(message);
    QFuture<l10n::LocalizedText> second = bob.dh->decode(message);
    EXPECT_EQ(textOf(first), "cached");
    EXPECT_EQ(textOf(second), "cached");
    QFuture<l10n::LocalizedText> third = bob.dh->decode(message);
    // The third call comes after the result is known, so its future is finished on return, with no
    // turn of the event loop needed.
    EXPECT_TRUE(third.isFinished());
    EXPECT_EQ(third.result().text().toStdString(), "cached");
    // The two failed decodings before the unlock count here as well: the hook runs for readable
    // results, so the total stays at one.
    EXPECT_EQ(readable, 1) << "one decoding for the three calls";
    EXPECT_EQ(runTask(bob.dh->inspectText(message)).toStdString(), "cached");
    EXPECT_EQ(readable, 1) << "inspectText never calls the hook";
}

TEST_F(DhControllerTest, ChatUnknownToTheDirectoryFailsUntilItIsKnown) {
    pair();
    const std::string newChat(32, '7');
    const MessageEnvelope plain = send(alice, "bob", kCloudChat, "later", cmid('1'));
    const bj::object message = record(plain, "alice", "bob", newChat, cmid('1'));
    // Re-enveloped for the new chat: plain envelopes carry no binding.
    EXPECT_EQ(futureFailure(bob.dh->decode(message)), dhFailure("s152"));
    bj::object chats = sharedChats();
    chats["chats"].as_object()[newChat] = directChat(newChat, "bob", "alice", "cloud");
    // Updates the directory's module through the client, with no reopen or key change in between.
    // The next decode() of the same message must succeed, so the earlier s152 may not be kept past
    // this point.
    runTask(bob.client->saveModuleState("directory-v1", chats));
    EXPECT_EQ(textOf(bob.dh->decode(message)), "later");
}

TEST_F(DhControllerTest, MediaTypeDecidesBetweenTextAndAPlaceholder) {
    pair();
    struct Case {
        const char* type;
        std::string expected;
    };
    // The first type is matched after trimming the spaces, ignoring case and dropping the
    // parameter. The image type is not text, so decode() returns the localized placeholder s014
    // with the type filled in and not the body.
    const Case cases[] = {
        {" TEXT/Markdown ; charset=utf-8", "body"},
        {"text/plain", "body"},
        {"image/png", l10n::tr("s014", {"image/png"}).toStdString()},
    };
    char id = '1';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const MessageEnvelope envelope = send(alice, "bob", kDhChat, "body", cmid(id), c.type);
        EXPECT_EQ(textOf(bob.dh->decode(record(envelope, "alice", "bob", kDhChat, cmid(id)))), c.expected);
        // Each case gets a new id ('1', '2', '3'), so no result can come from the decoding of an
        // earlier message. The file message takes '9'.
        ++id;
    }
    const MessageEnvelope file =
        send(alice, "bob", kDhChat, R"({"f":1})", cmid('9'), "application/vnd.tavik.file+json");
    const bj::object fileMessage = record(file, "alice", "bob", kDhChat, cmid('9'));
    // decodeFile() returns the JSON unchanged for its own media type. decodeVoice() refuses the
    // very same message, so the type is checked by the call that reads it.
    EXPECT_EQ(textOf(bob.dh->decodeFile(fileMessage)), R"({"f":1})");
    EXPECT_EQ(failureOf(bob.dh->decodeVoice(fileMessage)), dhFailure("s171"));
}

// Sends to one peer share the comparison of the keys: those started while it runs join it, and one that
// passed is taken for the sends of the next 30 s. The envelope is sealed to the pinned key either way.
TEST_F(DhControllerTest, SendsShareTheComparisonOfThePeersKeys) {
    pair();
    // The controller reads this variable through the reference captured below, so time stands
    // still unless the test moves it.
    auto now = std::chrono::steady_clock::now();
    alice.dh->setKeyComparisonClock([&now] { return now; });
    // Counts alice's key requests in the server's log. One comparison asks for two keys, so the
    // count goes up in steps of two.
    const auto keyRequests = [&] {
        return std::count_if(server->log.begin(), server->log.end(),
                             [](const std::string& line) { return line.starts_with("alice GET /api/v1/keys"); });
    };
    server->log.clear();
    // The closed gate holds the first comparison open while all five sends start. Without it the
    // first could finish early, and the others would reuse its result and not join it.
    server->gate = Gate::closedShared();
    std::vector<std::shared_ptr<test::Watched<MessagePipeline>>> sends;
    for (int i = 0; i < 5; ++i) sends.push_back(test::watch(alice.dh->outgoing("bob", {}, kDhChat)));
    // One comparison: the user's own key and the peer's, asked together.
    ASSERT_TRUE(waitUntil([&] { return keyRequests() == 2; }));
    server->gate->open();
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(sends.begin(), sends.end(), [](const auto& send) { return send->done; });
    }));
    EXPECT_EQ(keyRequests(), 2) << "five sends, one comparison";
    // Removed so that the later comparison is not held up.
    server->gate = nullptr;

    // 29 s after the comparison: the result is still used and the count stays at 2.
    now += DhController::kKeyComparisonReuse - std::chrono::seconds(1);
    send(alice, "bob", kDhChat, "reused", cmid('1'));
    EXPECT_EQ(keyRequests(), 2);
    // At exactly 30 s the result is no longer used, so the limit itself is excluded. Two more
    // requests bring the count to 4.
    now += std::chrono::seconds(1);
    send(alice, "bob", kDhChat, "compared again", cmid('2'));
    EXPECT_EQ(keyRequests(), 4);
}

TEST_F(DhControllerTest, RotationKeepsOldMessagesReadableAndNewOnesDecode) {
    pair();
    const bj::object before =
        record(send(alice, "bob", kDhChat, "before", cmid('1')), "alice", "bob", kDhChat, cmid('1'));
    const bj::object reply =
        record(send(bob, "alice", kDhChat, "reply", cmid('2')), "bob", "alice", kDhChat, cmid('2'));
    const std::string oldKey = *alice.dh->ownPublic();
    // Read after bob's reply was sent, so it is no earlier than the comparison made for that send.
    // Adding the whole reuse time is then sure to make the next comparison due.
    auto now = std::chrono::steady_clock::now();
    bob.dh->setKeyComparisonClock([&now] { return now; });
    runTask(alice.dh->rotate("account-pass", "new key password"));

    // Bob must verify the new key first: once the keys he compared for his last send are due again.
    now += DhController::kKeyComparisonReuse;
    EXPECT_EQ(failureOf(bob.dh->outgoing("alice", {}, kDhChat)), dhFailure("dh_peer_changed", "verify"));
    runTask(bob.dh->trust("alice", server->keys["alice"]));
    const bj::object after =
        record(send(alice, "bob", kDhChat, "after", cmid('3')), "alice", "bob", kDhChat, cmid('3'));
    EXPECT_EQ(textOf(bob.dh->decode(after)), "after");
    EXPECT_EQ(textOf(bob.dh->decode(before)), "before") << "sealed under a previously pinned key";

    // Alice's old messages need the archived identity.
    EXPECT_EQ(futureFailure(alice.dh->decode(reply)), dhFailure("dh_old_history", "history"));
    // The archived vault is still under the password it was made with, so the old kPassword opens
    // it although the account now uses the new one. Unlocking it also lets the message refused
    // just above be decoded anew.
    runTask(alice.dh->unlockHistory(oldKey, kPassword));
    EXPECT_EQ(textOf(alice.dh->decode(reply)), "reply");
    EXPECT_EQ(textOf(alice.dh->decode(before)), "before");

    // A "bob" whose key alice never pinned.
    auto elsewhere = std::make_shared<KeyDirectory>();
    // The impostor's directory gets alice's real key, so his trust() and the comparison before his
    // send both pass. The forged message is then well sealed to alice, and only the sender's key
    // is wrong.
    elsewhere->keys["alice"] = server->keys["alice"];
    Account impostor{elsewhere, "bob"};
    runTask(impostor.dh->create(kPassword));
    runTask(impostor.dh->trust("alice", server->keys["alice"]));
    const bj::object forged =
        record(send(impostor, "alice", kDhChat, "forged", cmid('4')), "bob", "alice", kDhChat, cmid('4'));
    // This key is neither the one alice has pinned for bob nor one she pinned earlier. Previously
    // pinned keys stay readable, as shown above, but an unknown one asks for verification.
    EXPECT_EQ(futureFailure(alice.dh->decode(forged)), dhFailure("dh_peer_changed", "verify"));
}

// ---- call signals ----

const std::string kSdp = "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=fingerprint:sha-256 AB:CD\r\n";

TEST_F(DhControllerTest, CallSignalsOpenOnlyInTheirOwnChatAndShape) {
    pair();
    const bj::object sealed = runTask(alice.dh->encodeCall(kDhChat, "bob", cmid('c'), "offer", kSdp));
    EXPECT_EQ(runTask(bob.dh->decodeCall(kDhChat, "alice", cmid('c'), "offer", sealed)), kSdp);
    // The kind of signal is bound as well: an offer presented as an answer is refused with s163,
    // while a sealed signal in a cloud chat is refused for the chat's mode, s162.
    EXPECT_EQ(failureOf(bob.dh->decodeCall(kDhChat, "alice", cmid('c'), "answer", sealed)),
              dhFailure("s163"));
    EXPECT_EQ(failureOf(bob.dh->decodeCall(kCloudChat, "alice", cmid('c'), "offer", sealed)),
              dhFailure("s162"));

    const bj::object plain = runTask(alice.dh->encodeCall(kCloudChat, "bob", cmid('c'), "offer", kSdp));
    EXPECT_EQ(runTask(bob.dh->decodeCall(kCloudChat, "alice", cmid('c'), "offer", plain)), kSdp);
    EXPECT_EQ(failureOf(bob.dh->decodeCall(kDhChat, "alice", cmid('c'), "offer", plain)), dhFailure("s161"));
    // Only the content type differs from the plain signal that opened above, so s159 rests on that
    // field alone.
    bj::object notACall = plain;
    notACall["content_type"] = "text/plain";
    EXPECT_EQ(failureOf(bob.dh->decodeCall(kCloudChat, "alice", cmid('c'), "offer", notACall)),
              dhFailure("s159"));
    EXPECT_EQ(failureOf(bob.dh->encodeCall("", "alice", cmid('c'), "offer", kSdp)), dhFailure("s158"));
    // A sealed signal needs an unlocked identity and the caller's pinned key.
    Account bobElsewhere{server, "bob"};
    EXPECT_EQ(failureOf(bobElsewhere.dh->decodeCall(kDhChat, "alice", cmid('c'), "offer", sealed)),
              dhFailure("s160"));
    // The restore supplies the identity but not alice's pin, and the refusal stays s160. Both
    // conditions have to be met before the signal opens.
    runTask(bobElsewhere.dh->restore(bob.dh->backup(), kPassword));
    EXPECT_EQ(failureOf(bobElsewhere.dh->decodeCall(kDhChat, "alice", cmid('c'), "offer", sealed)),
              dhFailure("s160"));
    runTask(bobElsewhere.dh->trust("alice", server->keys["alice"]));
    EXPECT_EQ(runTask(bobElsewhere.dh->decodeCall(kDhChat, "alice", cmid('c'), "offer", sealed)), kSdp);

    // Both texts extend a valid description to a total length, 48,001 and 48,000 characters. The
    // longer is refused and the shorter opens, so the limit is included.
    const std::string padded = kSdp + std::string(48001 - kSdp.size(), 'x');
    const std::string atLimit = kSdp + std::string(48000 - kSdp.size(), 'x');
    const std::string video = kSdp + "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n";
    struct Case {
        std::string sdp;
        bool opens;
    };
    // Besides the length, a video section makes the description unacceptable, and so does a bare
    // audio line that lacks the version and fingerprint lines of kSdp.
    for (const Case& c :
         {Case{atLimit, true}, Case{padded, false}, Case{video, false}, Case{"m=audio 9 RTP\r\n", false}}) {
        SCOPED_TRACE(c.sdp.size());
        // encodeCall() accepts all four texts; the refusal is expected from decodeCall(). The
        // receiving side thus checks the description itself and does not rely on the caller.
        const bj::object signal =
            runTask(alice.dh->encodeCall(kCloudChat, "bob", cmid('d'), "answer", c.sdp));
        const Failure failure =
            failureOf(bob.dh->decodeCall(kCloudChat, "alice", cmid('d'), "answer", signal));
        EXPECT_EQ(failure, (c.opens ? Failure{"ok", ""} : dhFailure("s163")));
    }
}

// ---- the event loop during key derivation ----

TEST_F(DhControllerTest, EventLoopKeepsTurningWhileAnUnlockDerivesItsKey) {
    runTask(alice.dh->create(kPassword));
    // create() leaves the identity unlocked. Reopening makes the unlock derive the key from the
    // password again, which is the slow step to be measured.
    alice.reopen();
    int ticks = 0;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // The timer fires on this thread, from the loop that runTask() turns. Ticks can therefore be
    // counted only while the derivation leaves the thread free.
    timer.start();
    runTask(alice.dh->unlock(kPassword));
    timer.stop();
    EXPECT_TRUE(alice.dh->identity());
    // 600,000 PBKDF2 rounds take far longer than a few 5 ms ticks; a blocked loop would count none.
    EXPECT_GE(ticks, 3);
}

// ---- lifetime ----

template <class T>
QCoro::Task<void> ignoreValue(QCoro::Task<T> task) {
    // Gives operations with different results the one type Case::start returns. The task is taken
    // by value and so lives in this frame until it ends; an exception still reaches the caller.
    co_await std::move(task);
}

// The owner may drop the controller (and the client) while an operation waits on the key server: the
// operation still runs to its end on the kept-alive objects, and what it stores reaches the account file.
TEST_F(DhControllerTest, DroppedControllerFinishesWhatItStarted) {
    pair();
    // One operation, started while the key server is held up. check looks at what it must have
    // stored; it is null where there is nothing in the module to compare.
    struct Case {
        const char* name;
        bool unlocked;  // the operation needs the identity
        std::function<QCoro::Task<void>(DhController&)> start;
        std::function<void(const bj::object& module)> check;
    };
    const std::string bobKey = server->keys["bob"];
    const std::vector<Case> cases = {
        {"fetchKey", false, [](DhController& d) { return ignoreValue(d.fetchKey("bob")); }, nullptr},
        {"outgoing", true, [](DhController& d) { return ignoreValue(d.outgoing("bob", {}, kDhChat)); },
         nullptr},
        {"encodeCall", true,
         [](DhController& d) { return ignoreValue(d.encodeCall(kDhChat, "bob", cmid('c'), "offer", "sdp")); },
         nullptr},
        {"allowCloud", false, [](DhController& d) { return d.allowCloud("carol"); },
         [](const bj::object& m) { EXPECT_EQ(json::compact(m.at("cloud_peers")), R"(["carol"])"); }},
        {"trust", true, [&](DhController& d) { return d.trust("bob", bobKey); },
         [&](const bj::object& m) { EXPECT_EQ(m.at("peers").at("bob").as_string(), bobKey); }},
        {"unlock publishes", false, [](DhController& d) { return d.unlock(kPassword); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous round dropped both controller and client, so each round opens them anew
        // from the account file.
        alice.reopen();
        if (std::string_view(c.name) == "trust") {
            // pair() has already pinned bob, so the stored pin would satisfy the check even if
            // this trust() wrote nothing. Taking it out first makes the check depend on the
            // operation.
            bj::object state = alice.dh->state();
            state["peers"].as_object().erase("bob");
            runTask(alice.client->saveModuleState(DhController::kModuleName, state));
            alice.reopen();
        }
        // Must come before the gate is closed: unlock() publishes the key to the server and would
        // wait there, leaving the test stuck in runTask().
        if (c.unlocked) runTask(alice.dh->unlock(kPassword));
        auto gate = Gate::closedShared();
        server->gate = gate;
        server->log.clear();

        auto operation = c.start(*alice.dh);
        // A key comparison asks for both keys at once.
        ASSERT_TRUE(waitUntil([&] { return gate->arrivals() >= 1; }));
        // A weak pointer observes the controller without keeping it alive. After the two resets,
        // only the running operation can still be holding it.
        std::weak_ptr<DhController> watch = alice.dh;
        alice.dh.reset();
        alice.client.reset();
        EXPECT_FALSE(watch.expired()) << "nothing kept the controller for its running operation";

        gate->open();
        EXPECT_EQ(failureOf(std::move(operation)), (Failure{"ok", ""}));
        // The other half of the rule: once the operation has ended, its hold must be gone too. A
        // reference cycle would show up here.
        EXPECT_TRUE(watch.expired()) << "the controller outlived its operation";
        server->gate.reset();
        if (c.check) {
            // Parsed straight from storage, since client and controller no longer exist. It shows
            // that the write reached the account file and not just memory.
            const bj::object stored = json::parseObject(*alice.storage->stored);
            c.check(stored.at("modules").at(DhController::kModuleName).as_object());
        }
    }
}

const std::string kPadId = "0123456789abcdef0123456789abcdef";

// Builds the same pad on every call: four rows of 8264 bytes, twice the stated 4132, 33,056 in
// all. The test relies on this, because bob imports one copy and the sealing side parses another.
std::string padFile() {
    Bytes material(4 * 8264);
    for (std::size_t i = 0; i < material.size(); ++i)
        material[i] = static_cast<std::uint8_t>((i * 131 + 7) & 0xff);
    bj::object pad{{"format", "tavik-otp-v1"},
                   {"pad_id", kPadId},
                   {"rows", 4},
                   {"row_bytes", 4132},
                   {"users", bj::array{"alice", "bob"}},
                   {"server", kOrigin},
                   {"material", base64::encode(material)}};
    return json::compact(pad);
}

// A pad chat's decode runs detached behind the future decode() hands out; its row booking is written while
// the owner drops the controller. The decoding still ends, books its row and fulfils the future.
TEST_F(DhControllerTest, DroppedControllerFinishesADetachedPadDecode) {
    const std::string padChat(32, '5');
    bj::object chats = sharedChats();
    chats["chats"].as_object()[padChat] = directChat(padChat, "alice", "bob", "otp");
    Account b{server, "bob", chats};
    runTask(b.dh->otp().importPad(padFile(), kPassword, "pad"));
    // Selects the pad by its id for this chat, so the import has to come first.
    runTask(b.dh->otp().select(padChat, "alice", kPadId));

    // The sending side's bookkeeping is replaced by stubs: row 1 is handed out without a record,
    // and consuming it does nothing. No account for alice is needed to seal one message.
    OtpTransform::ReserveFunction reserve = [](MessageContext) -> QCoro::Task<std::int64_t> { co_return 1; };
    OtpTransform::ConsumeFunction consume = [](int, std::int64_t, std::string,
                                               std::string) -> QCoro::Task<void> { co_return; };
    MessagePipeline::Options options;
    options.outgoingTransforms = {std::make_shared<OtpTransform>(OtpPad::parse(padFile()), reserve, consume)};
    const MessagePipeline sealing(std::move(options));
    const MessageEnvelope envelope = runTask(sealing.prepare(
        MessageDraft::fromText("by pad", "text/plain"), MessageContext{padChat, "alice", "bob", cmid('1')}));
    const bj::object message = record(envelope, "alice", "bob", padChat, cmid('1'));

    auto gate = Gate::closedShared();
    // Set on the storage and not on the server, because a pad decode waits for its booking to be
    // written. It comes after importPad() and select(), whose own writes would otherwise be held.
    b.storage->gate = gate;
    QFuture<l10n::LocalizedText> decoded = b.dh->decode(message);
    ASSERT_TRUE(waitUntil([&] { return gate->arrivals() == 1; }));
    // Once the owner's pointers are reset, the decoding itself has to keep the controller alive,
    // since the test holds only the future.
    std::weak_ptr<DhController> watch = b.dh;
    b.dh.reset();
    b.client.reset();
    EXPECT_FALSE(watch.expired()) << "nothing kept the controller for its detached decoding";

    gate->open();
    EXPECT_EQ(textOf(decoded), "by pad");
    // Waits, unlike the check in the previous test: the future can be ready a moment before the
    // detached coroutine ends and lets go of the controller.
    EXPECT_TRUE(waitUntil([&] { return watch.expired(); }));
    // The booking of the received row must be in the account file. A lost booking would leave no
    // record that this part of the pad has been used.
    const bj::object stored = json::parseObject(*b.storage->stored);
    EXPECT_TRUE(
        stored.at("modules").at("otp-v1").at("pads").at(kPadId).at("received").as_object().contains("0:1"));
}

}  // namespace
}  // namespace tavik::test
