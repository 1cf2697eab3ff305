#include <qcoro/qcorofuture.h>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/crypto/aes_gcm.h"
#include "message_pipeline/crypto/random.h"
#include "message_pipeline/crypto/sha256.h"
#include "support/fake_client_ports.h"
#include "support/fake_credential_store.h"
#include "support/run_task.h"
#include "support/wait_until.h"
#include "tavik_messenger/storage/local_drafts.h"

namespace tavik {
namespace {

namespace bj = boost::json;
using test::runTask;

constexpr const char* kServer = "https://chat.example.org";

bj::object parsed(const char* text) {
    return json::parseObject(text);
}

void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// One account file and one keyring shared by every LocalDrafts a test makes, as across restarts.
struct LocalDraftsTest : ::testing::Test {
    std::shared_ptr<test::FakeClientStorage> file = std::make_shared<test::FakeClientStorage>();
    std::shared_ptr<test::FakeMessageTransport> transport = std::make_shared<test::FakeMessageTransport>();
    std::shared_ptr<test::FakeCredentialStore> keyring = std::make_shared<test::FakeCredentialStore>();

    // A freshly started program's draft store over the same file and keyring.
    std::shared_ptr<LocalDrafts> started(const std::string& user = "alice",
                                         const std::string& server = kServer) {
        auto client = ReliableClient::create(file, transport, transport, user);
        runTask(client->load());
        clients.push_back(client);
        return LocalDrafts::create(client, server, keyring, journalFile);
    }
    // The program was killed: writes still held at the file never land, and the next start finds the file
    // as it was.
    void killed() {
        auto left = std::make_shared<test::FakeClientStorage>();
        left->stored = file->stored;
        held.push_back(file);
        file = left;
    }
    bj::object module() const { return clients.back()->moduleSnapshot(LocalDrafts::kModule); }
    std::string keyName() const {
        return "tavik-drafts-" + hex::encode(crypto::sha256(asBytes(std::string(kServer) + "\nalice")));
    }
    static void saved(LocalDrafts& drafts, const bj::object& map) {
        QFuture<void> saving = drafts.save(map);
        runTask(waitFor(saving));
    }
    static QCoro::Task<void> waitFor(QFuture<void> future) { co_await future; }

    std::vector<std::shared_ptr<ReliableClient>> clients;
    // Files of killed programs, whose held writes are let go at the end.
    std::vector<std::shared_ptr<test::FakeClientStorage>> held;
    // Empty: no journal.
    QString journalFile;
};

// A journal in a folder of its own.
struct JournaledDraftsTest : LocalDraftsTest {
    QTemporaryDir folder;
    JournaledDraftsTest() { journalFile = folder.path() + "/account.json.journal"; }
    ~JournaledDraftsTest() override {
        for (const auto& left : held) {
            if (left->gate) left->gate->open();
        }
        spin(20);
    }
    bool journalOnDisk() const { return QFileInfo::exists(journalFile); }
};

TEST_F(LocalDraftsTest, DraftsComeBackAfterARestartSealedUnderTheKeyringKey) {
    const char* cases[] = {
        R"({"bob":{"text":"see you","markdown":false}})",
        R"({"@c1":{"text":"","markdown":true,"reply":{"sequence":42,"author":"a_b","text":"quoted"}}})",
        R"({"bob":{"text":"**bold**","markdown":true},"carol":{"text":"two\nlines","markdown":false}})",
        R"({"bob":{"text":"नमस्ते 😀 שלום \u0000 \"quoted\" \\","markdown":false}})",
        R"({})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const bj::object map = parsed(text);
        saved(*started(), map);
        const bj::object stored = module();
        if (map.empty()) {
            EXPECT_TRUE(stored.empty());
        } else {
            // Only the seal is stored: the sealed JSON text with its tag, and the nonce.
            ASSERT_EQ(stored.size(), 2u);
            EXPECT_EQ(base64::decode(json::requireString(stored, "nonce")).size(), 12u);
            EXPECT_EQ(base64::decode(json::requireString(stored, "body")).size(),
                      json::compact(map).size() + 16);
        }
        const LocalDrafts::Loaded loaded = runTask(started()->load());
        EXPECT_FALSE(loaded.unopened);
        EXPECT_EQ(loaded.drafts, map);
    }
    // One key for the account, made by the first save that sealed something.
    ASSERT_EQ(keyring->entries.size(), 1u);
    EXPECT_EQ(keyring->writes, 1);
    EXPECT_EQ(base64::decode(keyring->entries.at(keyName())).size(), 32u);
}

TEST_F(LocalDraftsTest, NothingToSealTouchesNoKey) {
    auto drafts = started();
    saved(*drafts, {});
    EXPECT_TRUE(module().empty());
    EXPECT_TRUE(keyring->entries.empty());
    EXPECT_THROW(runTask(drafts->key()), StateError);
    // Loading {} does not read the keyring: a held read would hold the load.
    keyring->readGate.close();
    const int reads = keyring->readGate.arrivals();
    EXPECT_EQ(runTask(started()->load()).drafts, bj::object());
    EXPECT_EQ(keyring->readGate.arrivals(), reads);
    keyring->readGate.open();
}

// Saves run in call order, each with the map as it was at its call: an empty map saved after a sealing one
// that waits for the keyring must not be overtaken by it.
TEST_F(LocalDraftsTest, SavesRunInCallOrderEachWithItsOwnNonce) {
    auto drafts = started();
    bj::object map = parsed(R"({"bob":{"text":"first","markdown":false}})");
    keyring->readGate.close();
    QFuture<void> first = drafts->save(map);
    map["bob"].as_object()["text"] = "changed after the call";
    QFuture<void> second = drafts->save({});
    spin(20);
    EXPECT_FALSE(first.isFinished());
    EXPECT_FALSE(second.isFinished());
    keyring->readGate.open();
    runTask(waitFor(second));
    EXPECT_TRUE(first.isFinished());
    EXPECT_TRUE(module().empty());

    saved(*drafts, parsed(R"({"bob":{"text":"first","markdown":false}})"));
    const std::string nonce = json::requireString(module(), "nonce");
    saved(*drafts, parsed(R"({"bob":{"text":"first","markdown":false}})"));
    EXPECT_NE(json::requireString(module(), "nonce"), nonce);
}

// Stored drafts that do not open are never overwritten, whatever the reason (the keyring may come back):
// new drafts are sealed aside under a key of their own and come back at the next start.
TEST_F(LocalDraftsTest, UnopenableDraftsAreKeptAndNewOnesAreSealedAside) {
    const bj::object map = parsed(R"({"bob":{"text":"lost","markdown":false}})");
    struct Case {
        const char* name;
        std::function<void(LocalDraftsTest&)> spoil;
        const char* reason;
        std::string user = "alice";
        std::string server = kServer;
    };
    auto reseal = [](LocalDraftsTest& t, const std::string& plaintext) {
        const Bytes key = base64::decode(t.keyring->entries.at(t.keyName()));
        const Bytes nonce = crypto::randomBytes(12);
        const std::string identity = std::string(kServer) + "\nalice";
        bj::object state;
        state["body"] = base64::encode(crypto::aesGcmSeal(key, nonce, asBytes(plaintext), asBytes(identity)));
        state["nonce"] = base64::encode(nonce);
        runTask(t.clients.back()->saveModuleState(LocalDrafts::kModule, state));
    };
    auto setField = [](LocalDraftsTest& t, const char* field, bj::value value) {
        bj::object state = t.module();
        state[field] = std::move(value);
        runTask(t.clients.back()->saveModuleState(LocalDrafts::kModule, state));
    };
    const Case cases[] = {
        {"key entry deleted", [](LocalDraftsTest& t) { t.keyring->entries.clear(); },
         "Draft key unavailable"},
        {"another key",
         [](LocalDraftsTest& t) {
             t.keyring->entries[t.keyName()] = base64::encode(crypto::randomBytes(32));
         },
         "Drafts do not open"},
        {"key entry not base64", [](LocalDraftsTest& t) { t.keyring->entries[t.keyName()] = "not a key"; },
         "Draft key malformed"},
        {"key of 16 bytes",
         [](LocalDraftsTest& t) {
             t.keyring->entries[t.keyName()] = base64::encode(crypto::randomBytes(16));
         },
         "Draft key malformed"},
        {"tampered body",
         [setField](LocalDraftsTest& t) {
             Bytes body = base64::decode(json::requireString(t.module(), "body"));
             body[0] ^= 1;
             setField(t, "body", bj::string(base64::encode(body)));
         },
         "Drafts do not open"},
        {"body not base64", [setField](LocalDraftsTest& t) { setField(t, "body", "%%%"); },
         "Drafts do not open"},
        {"nonce of 8 bytes",
         [setField](LocalDraftsTest& t) { setField(t, "nonce", bj::string(base64::encode(Bytes(8, 1)))); },
         "Drafts do not open"},
        {"nonce missing",
         [](LocalDraftsTest& t) {
             bj::object state = t.module();
             state.erase("nonce");
             runTask(t.clients.back()->saveModuleState(LocalDrafts::kModule, state));
         },
         "Drafts do not open"},
        {"sealed text not an object", [reseal](LocalDraftsTest& t) { reseal(t, "[1,2]"); },
         "Drafts do not open"},
        {"sealed text not UTF-8", [reseal](LocalDraftsTest& t) { reseal(t, "{\"bob\":\"\xC3\x28\"}"); },
         "Drafts do not open"},
        {"copied into another user's file",
         [](LocalDraftsTest& t) {
             bj::object document = json::parseObject(*t.file->stored);
             document["user_id"] = "bob";
             t.file->stored = json::compact(document);
         },
         "Draft key unavailable", "bob"},
        {"another server's file", [](LocalDraftsTest&) {}, "Draft key unavailable", "alice",
         "https://other.example.org"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        file = std::make_shared<test::FakeClientStorage>();
        keyring = std::make_shared<test::FakeCredentialStore>();
        saved(*started(), map);
        c.spoil(*this);
        const bj::object sealed = module();
        const auto keys = keyring->entries;

        auto drafts = started(c.user, c.server);
        const LocalDrafts::Loaded loaded = runTask(drafts->load());
        EXPECT_EQ(loaded.unopened, std::optional<std::string>(c.reason));
        EXPECT_TRUE(loaded.saving);
        EXPECT_TRUE(loaded.drafts.empty());

        const bj::object next = parsed(R"({"carol":{"text":"new","markdown":false}})");
        saved(*drafts, next);
        saved(*drafts, next);
        EXPECT_EQ(module(), sealed);
        EXPECT_FALSE(clients.back()->moduleSnapshot(LocalDrafts::kAsideModule).empty());
        // Only the aside key was added; the main entry is as it was.
        for (const auto& [name, value] : keys) EXPECT_EQ(keyring->entries.at(name), value) << name;
        EXPECT_EQ(keyring->entries.size(), keys.size() + 1);
        EXPECT_TRUE(keyring->entries.contains(drafts->asideKeyName()));

        const LocalDrafts::Loaded reopened = runTask(started(c.user, c.server)->load());
        EXPECT_EQ(reopened.unopened, std::optional<std::string>(c.reason));
        EXPECT_EQ(reopened.drafts, next);
        EXPECT_EQ(module(), sealed);
    }
}

// The keyring is replaced by an empty one and later the old key comes back beside the new one: nothing
// typed in either period is lost, and the drafts kept aside are folded into the main module.
TEST_F(LocalDraftsTest, AKeyringThatComesBackOpensBothPeriodsDrafts) {
    const bj::object old = parsed(R"({"bob":{"text":"before","markdown":false}})");
    saved(*started(), old);
    const auto oldKeyring = keyring->entries;
    keyring->entries.clear();

    auto drafts = started();
    EXPECT_THROW(runTask(drafts->key()), StateError);
    const LocalDrafts::Loaded locked = runTask(drafts->load());
    EXPECT_EQ(locked.unopened, std::optional<std::string>("Draft key unavailable"));
    const bj::object meanwhile =
        parsed(R"({"bob":{"text":"after","markdown":false},"carol":{"text":"c","markdown":true}})");
    saved(*drafts, meanwhile);

    // The old key is back, the aside key stays.
    for (const auto& [name, value] : oldKeyring) keyring->entries[name] = value;
    auto restored = started();
    const LocalDrafts::Loaded both = runTask(restored->load());
    EXPECT_FALSE(both.unopened);
    EXPECT_EQ(both.drafts, meanwhile);  // the aside drafts are newer: bob's "after" wins
    saved(*restored, both.drafts);
    EXPECT_TRUE(clients.back()->moduleSnapshot(LocalDrafts::kAsideModule).empty());
    EXPECT_EQ(runTask(started()->load()).drafts, meanwhile);

    // The drafts were folded in under the old key, which was never replaced.
    EXPECT_EQ(keyring->entries.at(keyName()), oldKeyring.at(keyName()));
}

// When the aside drafts do not open either, nothing can be saved without overwriting: saves fail and
// both modules stay as they are.
TEST_F(LocalDraftsTest, WithBothPlacesLockedSavesFailAndChangeNothing) {
    saved(*started(), parsed(R"({"bob":{"text":"one","markdown":false}})"));
    keyring->entries.clear();
    saved(*started(), parsed(R"({"bob":{"text":"two","markdown":false}})"));
    keyring->entries.clear();
    const bj::object main = module();
    const bj::object aside = clients.back()->moduleSnapshot(LocalDrafts::kAsideModule);
    ASSERT_FALSE(aside.empty());

    auto drafts = started();
    const LocalDrafts::Loaded loaded = runTask(drafts->load());
    EXPECT_FALSE(loaded.saving);
    EXPECT_EQ(loaded.unopened, std::optional<std::string>("Draft key unavailable"));
    QFuture<void> refused = drafts->save(parsed(R"({"bob":{"text":"three","markdown":false}})"));
    EXPECT_THROW(runTask(waitFor(refused)), StateError);
    EXPECT_EQ(module(), main);
    EXPECT_EQ(clients.back()->moduleSnapshot(LocalDrafts::kAsideModule), aside);
    EXPECT_TRUE(keyring->entries.empty());

    // Erasing (the account is deleted) empties both all the same.
    QFuture<void> erasing = drafts->erase();
    runTask(waitFor(erasing));
    EXPECT_TRUE(module().empty());
    EXPECT_TRUE(clients.back()->moduleSnapshot(LocalDrafts::kAsideModule).empty());
}

// A keyring that cannot be read now may work at the next start: the drafts are neither dropped nor
// overwritten by a fresh key.
TEST_F(LocalDraftsTest, AKeyringFailureIsPassedOnAndKeepsTheDrafts) {
    const bj::object map = parsed(R"({"bob":{"text":"kept","markdown":false}})");
    saved(*started(), map);
    const bj::object stored = module();
    const auto entries = keyring->entries;

    keyring->failReads = true;
    EXPECT_THROW(runTask(started()->load()), std::runtime_error);
    auto drafts = started();
    QFuture<void> failing = drafts->save(map);
    EXPECT_THROW(runTask(waitFor(failing)), std::runtime_error);
    EXPECT_EQ(module(), stored);
    EXPECT_EQ(keyring->entries, entries);

    keyring->failReads = false;
    EXPECT_EQ(runTask(started()->load()).drafts, map);
}

// A failed save is the caller's alone: the next one runs and is stored.
TEST_F(LocalDraftsTest, AFailedSaveDoesNotStopTheNextOne) {
    auto drafts = started();
    keyring->failWrites = true;
    QFuture<void> failing = drafts->save(parsed(R"({"bob":{"text":"a","markdown":false}})"));
    keyring->failWrites = false;
    const bj::object map = parsed(R"({"bob":{"text":"b","markdown":false}})");
    QFuture<void> next = drafts->save(map);
    EXPECT_THROW(runTask(waitFor(failing)), std::runtime_error);
    runTask(waitFor(next));
    EXPECT_EQ(runTask(started()->load()).drafts, map);
}

// The owner may let go of the store while a save waits for the keyring (run under the asan preset).
TEST_F(LocalDraftsTest, ASaveOutlivesItsOwner) {
    auto drafts = started();
    keyring->readGate.close();
    const bj::object map = parsed(R"({"bob":{"text":"late","markdown":false}})");
    QFuture<void> saving = drafts->save(map);
    drafts.reset();
    keyring->readGate.open();
    runTask(waitFor(saving));
    EXPECT_EQ(runTask(started()->load()).drafts, map);
}

// A journaled save is on disk when the call returns: a program killed before its account file was written
// comes back with it, and a later save that lands takes its place. A save called before the journal was
// written, landing after it, leaves it alone.
TEST_F(JournaledDraftsTest, AJournaledSaveOutlivesAKillBeforeItsWriteLands) {
    const bj::object first = parsed(R"({"bob":{"text":"first","markdown":false}})");
    const bj::object typed = parsed(R"({"bob":{"text":"typed on","markdown":false}})");
    const bj::object sent =
        parsed(R"({"bob":{"text":"","markdown":false,"outgoing":[{"id":"m1","text":"sent at once"}]}})");
    auto drafts = started();
    saved(*drafts, first);
    EXPECT_FALSE(journalOnDisk());

    file->gate = test::Gate::closedShared();
    QFuture<void> earlier = drafts->save(typed);
    QFuture<void> journaled = drafts->save(sent, true);
    EXPECT_TRUE(drafts->journaled());
    EXPECT_TRUE(journalOnDisk());
    // The earlier save lands; the journaled one is still held.
    ASSERT_TRUE(test::waitUntil([&] { return file->gate->arrivals() == 1; }));
    file->gate->open();
    file->gate->close();
    runTask(waitFor(earlier));
    EXPECT_FALSE(journaled.isFinished());
    EXPECT_TRUE(journalOnDisk());

    killed();
    auto restarted = started();
    const LocalDrafts::Loaded loaded = runTask(restarted->load());
    EXPECT_FALSE(loaded.unopened);
    EXPECT_EQ(loaded.drafts, sent);
    // Sealed like the module: nothing of the text is in the journal in the clear.
    QFile journal(journalFile);
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    EXPECT_FALSE(journal.readAll().contains("sent at once"));
    journal.close();

    // The first save after the restart covers it.
    saved(*restarted, sent);
    EXPECT_FALSE(journalOnDisk());
    EXPECT_EQ(runTask(started()->load()).drafts, sent);
}

// Emptied drafts are journaled too, so a restart cannot bring back texts that were already gone.
TEST_F(JournaledDraftsTest, EmptiedDraftsAreJournaledAsEmpty) {
    auto drafts = started();
    saved(*drafts, parsed(R"({"bob":{"text":"","markdown":false,"outgoing":[{"id":"m1","text":"x"}]}})"));
    file->gate = test::Gate::closedShared();
    (void)drafts->save({}, true);
    EXPECT_TRUE(drafts->journaled());
    killed();
    EXPECT_EQ(runTask(started()->load()).drafts, bj::object());
}

// Only what opens under this account's key is taken; anything else in the journal's place is removed and
// the module's drafts come back.
TEST_F(JournaledDraftsTest, AJournalThatDoesNotOpenIsNotTaken) {
    const bj::object stored = parsed(R"({"bob":{"text":"kept","markdown":false}})");
    // Another account's journal, sealed under that account's key.
    std::string foreign;
    {
        const auto ours = file;
        file = std::make_shared<test::FakeClientStorage>();
        journalFile += ".other";
        auto drafts = started("mallory");
        saved(*drafts, stored);
        file->gate = test::Gate::closedShared();
        (void)drafts->save(parsed(R"({"bob":{"text":"planted","markdown":false}})"), true);
        QFile planted(journalFile);
        ASSERT_TRUE(planted.open(QIODevice::ReadOnly));
        foreign = planted.readAll().toStdString();
        file->gate->open();
        spin(20);
        journalFile.chop(6);
        file = ours;
    }
    const std::string cases[] = {
        foreign,
        "not json",
        R"({"body":"AAAA","nonce":"AAAAAAAAAAAAAAAA"})",
        R"([1,2])",
    };
    auto drafts = started();
    saved(*drafts, stored);
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        QFile journal(journalFile);
        ASSERT_TRUE(journal.open(QIODevice::WriteOnly | QIODevice::Truncate));
        journal.write(text.data(), qint64(text.size()));
        journal.close();
        EXPECT_EQ(runTask(started()->load()).drafts, stored);
        EXPECT_FALSE(journalOnDisk());
    }
}

// Nothing is journaled until the key is known, and only for drafts that go to the main module: the journal
// is never sealed under a key of its own. It is owner-only.
TEST_F(JournaledDraftsTest, OnlyTheMainModulesDraftsAreJournaledOwnerOnly) {
    auto drafts = started();
    QFuture<void> first = drafts->save(parsed(R"({"bob":{"text":"before the key","markdown":false}})"), true);
    EXPECT_FALSE(drafts->journaled());
    EXPECT_FALSE(journalOnDisk());
    runTask(waitFor(first));
    // Held, or the landed save would remove the journal before it is looked at.
    file->gate = test::Gate::closedShared();
    QFuture<void> second = drafts->save(parsed(R"({"bob":{"text":"after it","markdown":false}})"), true);
    EXPECT_TRUE(drafts->journaled());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(journalFile).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    file->gate->open();
    file->gate = nullptr;
    runTask(waitFor(second));
    EXPECT_FALSE(journalOnDisk());

    // Drafts that do not open go aside: nothing is journaled then.
    keyring->entries.clear();
    auto locked = started();
    ASSERT_TRUE(runTask(locked->load()).unopened);
    (void)locked->save(parsed(R"({"bob":{"text":"aside","markdown":false}})"), true);
    EXPECT_FALSE(locked->journaled());
}

// A new account's first journaled save finds the key ready once the journal was prepared after the load.
TEST_F(JournaledDraftsTest, APreparedJournalTakesTheFirstSave) {
    auto drafts = started();
    ASSERT_EQ(runTask(drafts->load()).drafts, bj::object());
    drafts->prepareJournal();
    ASSERT_TRUE(test::waitUntil([&] { return !keyring->entries.empty(); }));
    file->gate = test::Gate::closedShared();
    const bj::object first = parsed(R"({"bob":{"text":"","markdown":false,"outgoing":[{"id":"m1","text":"hi"}]}})");
    (void)drafts->save(first, true);
    EXPECT_TRUE(drafts->journaled());
    killed();
    EXPECT_EQ(runTask(started()->load()).drafts, first);
}

// Erasing the drafts removes the journal with them.
TEST_F(JournaledDraftsTest, EraseRemovesTheJournal) {
    auto drafts = started();
    saved(*drafts, parsed(R"({"bob":{"text":"a","markdown":false}})"));
    file->gate = test::Gate::closedShared();
    (void)drafts->save(parsed(R"({"bob":{"text":"b","markdown":false}})"), true);
    ASSERT_TRUE(journalOnDisk());
    file->gate->open();
    file->gate = nullptr;
    runTask(waitFor(drafts->erase()));
    EXPECT_FALSE(journalOnDisk());
    EXPECT_EQ(runTask(started()->load()).drafts, bj::object());
}

}  // namespace
}  // namespace tavik
