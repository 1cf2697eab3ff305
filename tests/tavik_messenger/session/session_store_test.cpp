/*
 * Covers the storage of the login and of the chosen server, from the single credential entry up to
 * the instances the program uses. PlatformSessionBackend reads, writes and clears one key of a
 * credential store. SessionStore puts sessions on top of it and runs its operations one at a time
 * in call order, while ServerPreferences keeps a normalised server address in an entry of its own.
 * Because the fake credential store is shared with the code under test, the tests can plant
 * entries, switch on failures and look at what was really stored.
 */
#include "tavik_messenger/session/session_store.h"

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "message_pipeline/core/errors.h"
#include "platform/platform_registry.h"
#include "support/error_of.h"
#include "support/fake_credential_store.h"
#include "support/run_task.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/session/platform_session_backend.h"
#include "tavik_messenger/session/server_preferences.h"

namespace tavik {
namespace {

using namespace std::chrono_literals;
using test::FakeCredentialStore;
using test::runTask;

// Spelled out here and not taken from SessionStore::kStorageKey. If that constant changed, saved
// logins would no longer be found, and the tests that compare the two would fail.
constexpr const char* kLogin = "tavik-login-v1";

// A valid stored session in which only the token varies, since the token is what clear() compares.
std::string sessionJson(const std::string& token) {
    return SavedSession("https://chat.example.org", "alice", token, std::nullopt).encode();
}

// A credential store whose calls take a while, journalled, so that overlapping operations would show.
class SlowCredentialStore : public FakeCredentialStore {
public:
    std::vector<std::string> journal;
    int active = 0;
    // Highest number of calls that were inside their enter/leave section together; it stays at 1
    // when operations do not overlap.
    int mostActive = 0;

    QCoro::Task<std::optional<std::string>> read(std::string key) override {
        enter("read");
        // The entry is looked at after this pause. A write that slipped in meanwhile would change
        // what the read returns.
        co_await QCoro::sleepFor(30ms);
        leave("read");
        auto reading = FakeCredentialStore::read(key);
        co_return co_await std::move(reading);
    }
    QCoro::Task<void> write(std::string key, std::string value) override {
        enter("write");
        // The new value appears in the store only after the wait, which leaves room for an
        // unqueued operation to still see the old one.
        co_await QCoro::sleepFor(20ms);
        leave("write");
        auto writing = FakeCredentialStore::write(key, value);
        co_await std::move(writing);
    }
    QCoro::Task<void> remove(std::string key) override {
        // There is no wait here, so a removal is quick; if it ran during the pause of another
        // call, enter() would still raise mostActive to 2.
        enter("remove");
        leave("remove");
        auto removing = FakeCredentialStore::remove(key);
        co_await std::move(removing);
    }

private:
    void enter(const std::string& what) {
        journal.push_back(what);
        // active is raised first and then compared, so the call that is just entering counts as
        // well.
        mostActive = std::max(mostActive, ++active);
    }
    void leave(const std::string&) { --active; }
};

// ---- PlatformSessionBackend

TEST(PlatformSessionBackendTest, ReadsAndWritesItsOwnEntryOnly) {
    auto store = std::make_shared<FakeCredentialStore>();
    store->entries["tavik-server-v1"] = "https://other.example";
    PlatformSessionBackend backend(store, kLogin);

    EXPECT_EQ(runTask(backend.read()), std::nullopt);
    // The backend takes any text; checking that it is a session is left to SessionStore.
    runTask(backend.write("value"));
    EXPECT_EQ(runTask(backend.read()), "value");
    runTask(backend.clear());
    EXPECT_EQ(store->entries,
              (std::map<std::string, std::string>{{"tavik-server-v1", "https://other.example"}}));
}

TEST(PlatformSessionBackendTest, ClearWithAnExpectedTokenRemovesOnlyThatSession) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::optional<std::string> expected;
        bool removed;
    };
    // With an expected token, the entry goes only if its token is the same text: a number 1 does
    // not match "1", and a missing token does not match either. Text that is not JSON is removed
    // in any case. Without an expected token, whatever is stored is removed.
    const Case cases[] = {
        {"same token", sessionJson("A"), "A", true},
        {"another sign-in replaced it", sessionJson("B"), "A", false},
        {"no token at all", R"({"version":1})", "A", false},
        {"token of another type", R"({"token":1})", "1", false},
        {"not JSON", "garbage{", "A", true},
        {"no expected token", sessionJson("B"), std::nullopt, true},
        {"no expected token, not JSON", "garbage{", std::nullopt, true},
        {"nothing stored", std::nullopt, "A", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<FakeCredentialStore>();
        if (c.stored) store->entries[kLogin] = *c.stored;
        PlatformSessionBackend backend(store, kLogin);
        runTask(backend.clear(c.expected));
        // The entry must still be there exactly when something was stored and the case does not
        // expect its removal; for "nothing stored" this gives false.
        EXPECT_EQ(store->entries.contains(kLogin), c.stored && !c.removed);
    }
}

TEST(PlatformSessionBackendTest, ClearPassesOnOtherFailuresAndDeletesNothing) {
    auto store = std::make_shared<FakeCredentialStore>();
    store->entries[kLogin] = "[1,2]";  // JSON, but no object
    PlatformSessionBackend backend(store, kLogin);
    // Unlike text that is not JSON, which is removed, valid JSON that is no object ends in a
    // TypeError and the entry stays.
    EXPECT_THROW(runTask(backend.clear("A")), TypeError);
    EXPECT_EQ(store->entries[kLogin], "[1,2]");

    store->entries[kLogin] = sessionJson("A");
    store->failRemoves = true;
    EXPECT_THROW(runTask(backend.clear("A")), std::runtime_error);
    store->failRemoves = false;
    store->failReads = true;
    // Even without an expected token clear() reads first. Removing would work again at this point,
    // so the error comes from the read, and the entry is left in place.
    EXPECT_THROW(runTask(backend.clear()), std::runtime_error);
    EXPECT_TRUE(store->entries.contains(kLogin));
}

// ---- SessionStore

struct SessionStoreTest : ::testing::Test {
    // Must be declared before store: members are initialised in this order, and store is built
    // from credentials.
    std::shared_ptr<FakeCredentialStore> credentials = std::make_shared<FakeCredentialStore>();
    std::shared_ptr<SessionStore> store = SessionStore::create(
        std::make_shared<PlatformSessionBackend>(credentials, SessionStore::kStorageKey));
};

TEST_F(SessionStoreTest, SavesUnderTheLoginEntryAndReadsItBack) {
    EXPECT_EQ(runTask(store->read()), std::nullopt);
    const SavedSession session("https://chat.example.org", "alice", "tok", 1800000000);
    runTask(store->save(session));
    EXPECT_EQ(credentials->entries.at(kLogin), session.encode());
    EXPECT_EQ(runTask(store->read()), session);

    // The token names the session that is meant: "other" leaves the entry alone, and "tok" removes
    // it.
    runTask(store->clear("other"));
    EXPECT_EQ(runTask(store->read()), session);
    runTask(store->clear("tok"));
    EXPECT_EQ(runTask(store->read()), std::nullopt);
}

TEST_F(SessionStoreTest, ReadPassesUnreadableTextAndStoreFailuresOn) {
    credentials->entries[kLogin] = "{not json";
    EXPECT_THROW(runTask(store->read()), FormatError);
    // This is proper JSON of the wrong version, so the failure carries the message of decode and
    // not that of the parser. In neither case does read() pretend that nothing was saved.
    credentials->entries[kLogin] = R"({"version":2,"server":"s","user":"u","token":"t"})";
    try {
        runTask(store->read());
        ADD_FAILURE() << "read an invalid session";
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "Invalid saved session");
    }
    credentials->failReads = true;
    EXPECT_THROW(runTask(store->read()), std::runtime_error);
}

TEST_F(SessionStoreTest, AFailedSaveIsASessionSaveExceptionAndTheQueueGoesOn) {
    credentials->entries[kLogin] = sessionJson("old");
    credentials->failWrites = true;
    auto saving = store->save(SavedSession("s", "u", "new", std::nullopt));
    // Queued before the save has been awaited. It must still run after the save ahead of it has
    // failed, and it removes the old session, which that save left in place.
    auto clearing = store->clear();
    try {
        runTask(std::move(saving));
        ADD_FAILURE() << "save succeeded";
    } catch (const SessionSaveException& e) {
        // The store's own error is not passed on.
        EXPECT_STREQ(e.what(), "SessionSaveException");
    }
    runTask(std::move(clearing));
    EXPECT_FALSE(credentials->entries.contains(kLogin));

    // A session that could not be read back is refused before the store is touched.
    credentials->failWrites = false;
    EXPECT_THROW(runTask(store->save(SavedSession("s", "u", "", std::nullopt))), SessionSaveException);
    // No write has gone through in this test: the first one failed in the credential store, and
    // this session was refused earlier than that.
    EXPECT_EQ(credentials->writes, 0);
}

TEST(SessionStoreOrderTest, ReadSaveAndClearRunOneAfterAnotherInCallOrder) {
    // The clear is fast and the save slow: unqueued, the clear would look before the new session is written,
    // find the old token and keep the session it was meant to remove.
    auto credentials = std::make_shared<SlowCredentialStore>();
    credentials->entries[kLogin] = sessionJson("old");
    auto store = SessionStore::create(
        std::make_shared<PlatformSessionBackend>(credentials, SessionStore::kStorageKey));

    // Four operations are started without waiting for one in between, so their order depends on
    // the queue of the store alone.
    auto reading = store->read();
    auto saving = store->save(SavedSession("https://chat.example.org", "alice", "new", std::nullopt));
    auto clearing = store->clear("new");
    auto readingAfter = store->read();

    // The last operation is awaited first. When it is done the three before it must be done too,
    // whatever the order in which their tasks are collected.
    EXPECT_EQ(runTask(std::move(readingAfter)), std::nullopt);
    runTask(std::move(clearing));
    runTask(std::move(saving));
    const auto before = runTask(std::move(reading));
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->token(), "old");
    EXPECT_FALSE(credentials->entries.contains(kLogin));
    // The first read sees "old", the save writes "new", the clear reads "new", finds its token and
    // removes the entry, and the last read finds nothing.
    EXPECT_EQ(credentials->journal, (std::vector<std::string>{"read", "write", "read", "remove", "read"}));
    EXPECT_EQ(credentials->mostActive, 1);
}

TEST(SessionStoreOrderTest, OperationsQueuedWhenTheOwnerLetsGoStillRunInOrder) {
    // The connect screen may go (and with it its store) while a read waits on the credential store, with a
    // save and a clear of the chat screen queued behind it.
    auto credentials = std::make_shared<SlowCredentialStore>();
    credentials->entries[kLogin] = sessionJson("old");
    auto store = SessionStore::create(
        std::make_shared<PlatformSessionBackend>(credentials, SessionStore::kStorageKey));
    // Observes the lifetime of the store without prolonging it.
    std::weak_ptr<SessionStore> watch = store;

    auto reading = store->read();
    auto clearing = store->clear("old");
    auto saving = store->save(SavedSession("https://chat.example.org", "alice", "new", std::nullopt));
    // Drops the only owning pointer of the test while the first read is still in its pause and the
    // other two operations are waiting.
    store.reset();
    EXPECT_FALSE(watch.expired());  // held by the queued operations

    runTask(std::move(saving));
    runTask(std::move(clearing));
    const auto before = runTask(std::move(reading));
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->token(), "old");
    // The clear ran before the save: it found "old" and removed it, and then "new" was written. In
    // the opposite order the clear would have met "new" and removed nothing, which the journal
    // would show.
    EXPECT_EQ(credentials->entries.at(kLogin), sessionJson("new"));
    EXPECT_EQ(credentials->journal, (std::vector<std::string>{"read", "read", "remove", "write"}));
    EXPECT_EQ(credentials->mostActive, 1);
    // With the last operation finished nothing holds the store any more, so the queue does not
    // keep it alive for good.
    EXPECT_TRUE(watch.expired());
}

// ---- ServerPreferences

TEST(ServerPreferencesTest, SavesTheNormalisedOriginAndRefusesOthersBeforeStoring) {
    auto credentials = std::make_shared<FakeCredentialStore>();
    ServerPreferences preferences(
        std::make_shared<PlatformSessionBackend>(credentials, ServerPreferences::kStorageKey));
    EXPECT_EQ(runTask(preferences.read()), std::nullopt);

    runTask(preferences.save("  https://Chat.Example.org/  "));
    EXPECT_EQ(credentials->entries.at("tavik-server-v1"), "https://chat.example.org");
    EXPECT_EQ(runTask(preferences.read()), "https://chat.example.org");

    // Two kinds of refusal: an address that can be read but is not a bare HTTPS origin, and one
    // that cannot be read as an address. Port 99999 belongs to the second kind, as ports end at
    // 65535.
    const std::pair<const char*, const char*> refused[] = {
        {"http://chat.example.org", "Use HTTPS server origin"},
        {"https://chat.example.org/path", "Use HTTPS server origin"},
        {"https://user@chat.example.org", "Use HTTPS server origin"},
        {"https://chat.example.org:99999", "Invalid server address"},
        {"not a url", "Invalid server address"},
    };
    for (const auto& [address, error] : refused) {
        SCOPED_TRACE(address);
        EXPECT_EQ(test::errorOf(preferences.save(address)), error);
        EXPECT_EQ(credentials->entries.at("tavik-server-v1"), "https://chat.example.org");
    }
    // Only the first save wrote. A refused address is stopped before the credential store, which
    // is also why the earlier value was still there after every refusal.
    EXPECT_EQ(credentials->writes, 1);
}

TEST(ServerPreferencesTest, ReadNormalisesTheStoredValueAndFailsWhenItIsNoLongerAcceptable) {
    auto credentials = std::make_shared<FakeCredentialStore>();
    ServerPreferences preferences(
        std::make_shared<PlatformSessionBackend>(credentials, ServerPreferences::kStorageKey));
    // Planted directly in the store, past the check in save(), to show that read() normalises for
    // itself.
    credentials->entries["tavik-server-v1"] = "https://chat.example.org:443/";
    EXPECT_EQ(runTask(preferences.read()), "https://chat.example.org");

    // A stored address that no longer passes is reported as an error and not as "nothing saved",
    // which would be nullopt.
    credentials->entries["tavik-server-v1"] = "http://chat.example.org";
    try {
        runTask(preferences.read());
        ADD_FAILURE() << "accepted";
    } catch (const ArgumentError& e) {
        EXPECT_STREQ(e.what(), "Use HTTPS server origin");
    }
}

// ---- the program's instances

TEST(ProgramSessionInstancesTest, LiveOnTheRegisteredCredentialStore) {
    auto credentials = std::make_shared<FakeCredentialStore>();
    platform::PlatformRegistry registry;
    registry.set<platform::CredentialStore>(platform::keys::kCredentialStore, credentials);
    // The program's instances get their credential store through this registry, so it has to be in
    // place before they are first asked for below.
    usePlatformServices(&registry);

    runTask(session_store::defaultSessionStore()->save(SavedSession("s", "u", "t", std::nullopt)));
    runTask(server_preferences::serverPreferences().save("https://chat.example.org"));
    // Repeated calls return the same object. The queue belongs to a store, so callers keep their
    // order among each other only if they share one.
    EXPECT_EQ(session_store::defaultSessionStore(), session_store::defaultSessionStore());
    EXPECT_TRUE(credentials->entries.contains("tavik-login-v1"));
    EXPECT_EQ(credentials->entries.at("tavik-server-v1"), "https://chat.example.org");

    // The registry is a local of this test, so the program must let go of the pointer before it is
    // destroyed.
    usePlatformServices(nullptr);
}

}  // namespace
}  // namespace tavik
