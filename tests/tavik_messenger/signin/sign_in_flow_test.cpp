// The sign-in road against the local server: registration with consent, restore, expiry, a refused resume,
// token mode and the failures that end under the form.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform_registry.h"
#include "support/fake_credential_store.h"
#include "tavik_messenger/api/client_adapters.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/session/platform_session_backend.h"
#include "tavik_messenger/signin/sign_in_fixture.h"
#include "tavik_messenger/signin/sign_in_flow.h"

namespace tavik {
namespace {

using safety_ui::ConsentPrompt;
using test::answerConsent;
using test::kPassword;
using test::runTask;

// Builds sign-in flows over the fixture's shared `store`, `folder` and `prompts`, and adds two
// hooks: a count of opened account storages and a detach at the moment a consent dialog is asked.
// Flows made one after another in a test see the same saved entries, so a second flow behaves like
// the program started again. Tests run a flow's coroutine to its end with runTask, then compare
// the flow's own state with `store` and the server's.
class SignInFlowTest : public test::SignInServerTest {
protected:
    void SetUp() override {
        SignInServerTest::SetUp();
        // Set before a flow exists, so each sign-in meets a consent policy. A test that wants no
        // dialog has to record this exact version for its account first.
        server_.state().safetyPolicy = {true, "2026-05"};
    }

    std::shared_ptr<SignInFlow> makeFlow() {
        SignInServices services = SignInServerTest::services();
        // The session store and the server preference share one credential store under different
        // keys. The pointer is taken at this call, so a test that swaps `store` must do it before
        // makeFlow().
        services.sessions =
            SessionStore::create(std::make_shared<PlatformSessionBackend>(store, SessionStore::kStorageKey));
        // The initializer moves the fixture's opener into the lambda before the assignment
        // replaces the member, so the wrapper calls the old function and not itself. It also
        // captures `this`, so the flow must not be run after the fixture is gone.
        services.openStorage = [this, open = std::move(services.openStorage)](std::string origin,
                                                                              std::string user) {
            // Counted before the call, so an opening that fails is counted too.
            ++storagesOpened;
            return open(std::move(origin), std::move(user));
        };
        services.consentDialog = [this, ask = std::move(services.consentDialog)](ConsentPrompt prompt) {
            // Detaching comes before the question is passed on, so the flow is already detached
            // when it gets the answer. With no flow set, lock() gives null and the dialog works as
            // usual.
            if (auto gone = detachOnPrompt.lock()) gone->detach();
            return ask(prompt);
        };
        auto flow = std::make_shared<SignInFlow>(std::move(services));
        // The constructor fills in a default server, so the local server's origin has to be set
        // afterwards.
        flow->form().server = origin_;
        return flow;
    }

    std::shared_ptr<SignInFlow> registrationFlow(const std::string& name) {
        auto flow = makeFlow();
        flow->chooseMode(ConnectionMode::Register);
        flow->form().account = name;
        flow->form().password = kPassword;
        flow->form().confirmation = kPassword;
        return flow;
    }

    // Registers `name` through the flow and returns the signed-in account.
    SignedInAccount registerAccount(const std::string& name) {
        auto flow = registrationFlow(name);
        auto account = runTask(flow->connect());
        EXPECT_TRUE(account.has_value()) << flow->message().value_or("");
        return std::move(*account);
    }

    // Runs on across all flows of one test. Tests that register an account first take a snapshot
    // and compare against that instead of zero.
    int storagesOpened = 0;
    // The flow whose screen goes away while the consent dialog is open.
    std::weak_ptr<SignInFlow> detachOnPrompt;
};

TEST_F(SignInFlowTest, RegistrationAsksConsentFirstThenHandsOverEverythingWithTheSessionSaved) {
    auto flow = registrationFlow("alice");
    auto account = runTask(flow->connect());
    ASSERT_TRUE(account) << flow->message().value_or("");

    // One dialog, before registering; the version was then recorded through the new session, so the plain
    // check after sign-in found it accepted.
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_TRUE(prompts[0].registration);
    EXPECT_EQ(prompts[0].version, "2026-05");
    // at() throws when nothing was recorded for the account, so a missing consent fails the test
    // just as a wrong version does.
    EXPECT_EQ(server_.state().consents.at("alice"), "2026-05");

    EXPECT_EQ(account->session.user(), "alice");
    EXPECT_EQ(account->session.server(), origin_);
    ASSERT_TRUE(account->session.expiresAt());
    EXPECT_EQ(account->transport->token(), account->session.token());
    EXPECT_TRUE(account->transport->syncMetadata());
    EXPECT_TRUE(account->client->loaded());
    EXPECT_EQ(account->client->userId(), "alice");
    // Compares addresses: the account's parts must work on the same client object, not on an equal
    // one.
    EXPECT_EQ(&account->dh->client(), account->client.get());
    EXPECT_EQ(account->sessions, flow->sessions());
    // savedSession() reads the store's entries directly and gives an empty optional when nothing
    // is there, which is unequal to any session. This line therefore proves both that a session
    // was saved and that it is the right one.
    EXPECT_EQ(savedSession(), account->session);
    // A new ServerPreferences over the same store is used, so the value comes from what was stored
    // and not from an object the flow has already worked with.
    EXPECT_EQ(runTask(ServerPreferences(
                          std::make_shared<PlatformSessionBackend>(store, ServerPreferences::kStorageKey))
                          .read()),
              origin_);

    // The secrets are gone from the form; the account text stays; busy stays until the chat screen takes
    // over.
    EXPECT_EQ(flow->form().password, "");
    EXPECT_EQ(flow->form().confirmation, "");
    EXPECT_EQ(flow->form().account, "alice");
    EXPECT_TRUE(flow->busy());
    EXPECT_FALSE(flow->message());
}

TEST_F(SignInFlowTest, ASecondStartRestoresTheSavedSessionWithoutCredentials) {
    const SignedInAccount first = registerAccount("alice");
    // Registration has made requests and writes of its own. Clearing the log and noting the write
    // count here makes the numbers below belong to the restore alone.
    server_.clearRequests();
    const int writes = store->writes;

    auto flow = makeFlow();
    // The saved session's server must win over the text in the form: the restore succeeds only if
    // its requests reach the local server.
    flow->form().server = "https://elsewhere.example";
    auto account = runTask(flow->start(true, std::nullopt));
    ASSERT_TRUE(account) << flow->message().value_or("");
    EXPECT_EQ(account->session, first.session);
    EXPECT_EQ(account->client->userId(), "alice");
    EXPECT_EQ(flow->form().account, "alice");
    EXPECT_EQ(requestsTo("/api/v1/auth/login"), 0);
    // One question about the token's user is enough; the token itself comes from the saved
    // session, so no login is sent.
    EXPECT_EQ(requestsTo("/api/v1/me"), 1);
    // Accepted before: no dialog. A resume never rewrites the saved session (only the preference is written).
    EXPECT_EQ(prompts.size(), 1u);
    EXPECT_EQ(savedSession(), first.session);
    EXPECT_EQ(store->writes, writes + 1);
}

TEST_F(SignInFlowTest, AnExpiredSavedSessionIsRemovedWithoutAnyRequest) {
    // The flow's clock reads the same `now`, which stands still during the test. With `now` at
    // 1000 the session expired at 999, one second ago. The token is unknown to the server, so
    // asking it would end in a refusal instead of the expiry message.
    store->entries[SessionStore::kStorageKey] = SavedSession(origin_, "alice", "tok", now - 1).encode();
    server_.clearRequests();

    auto flow = makeFlow();
    auto account = runTask(flow->start(true, std::nullopt));
    EXPECT_FALSE(account);
    EXPECT_EQ(flow->message(), "s015");
    EXPECT_FALSE(flow->restoring());
    EXPECT_FALSE(flow->busy());
    // The expired session still fills in the server and the account, although it is removed from
    // the store.
    EXPECT_EQ(flow->form().server, origin_);
    EXPECT_EQ(flow->form().account, "alice");
    EXPECT_FALSE(savedSession());
    EXPECT_TRUE(server_.requests().empty());
}

// A server that no longer knows the token, and a saved session whose user is not the token's user, both
// clear the saved session and return to the form.
TEST_F(SignInFlowTest, ARefusedResumeClearsTheSessionAndShowsTheForm) {
    struct Case {
        const char* name;
        bool revoke;
        const char* savedUser;
    };
    for (const Case& c : {Case{"revoked token", true, "alice"}, Case{"other user", false, "mallory"}}) {
        SCOPED_TRACE(c.name);
        // Both cases register the same name against one server and one store. Without this reset
        // the second registration would be turned down because the name is taken.
        store->entries.clear();
        prompts.clear();
        server_.state().logins.clear();
        server_.state().users.clear();
        const SignedInAccount first = registerAccount("alice");
        if (c.revoke) server_.state().sessions.erase(first.session.token());
        // Replaces the session that the registration saved. In the first case the content is the
        // same but the server has forgotten the token; in the second the token is still good but
        // belongs to alice, while the entry names mallory.
        store->entries[SessionStore::kStorageKey] =
            SavedSession(origin_, c.savedUser, first.session.token(), first.session.expiresAt()).encode();

        auto flow = makeFlow();
        // The registrations have already opened storages, one per pass, so the count is 1 in the
        // first pass and 2 in the second. The refused resume must leave it there.
        const int opened = storagesOpened;
        auto account = runTask(flow->start(true, std::nullopt));
        EXPECT_FALSE(account);
        EXPECT_EQ(flow->message(), "s028");
        EXPECT_FALSE(flow->restoring());
        EXPECT_FALSE(flow->busy());
        EXPECT_FALSE(savedSession());
        EXPECT_EQ(storagesOpened, opened);
    }
}

// A credential store in which another sign-in saves its session once the resume has asked the server.
class SavedMeanwhileStore : public test::FakeCredentialStore {
public:
    // Called ahead of each read; left empty, the store behaves like its base.
    std::function<void()> beforeRead;
    QCoro::Task<std::optional<std::string>> read(std::string key) override {
        // Runs before the base looks up the key, so this same read already returns what the hook
        // has put in.
        if (beforeRead) beforeRead();
        return FakeCredentialStore::read(std::move(key));
    }
};

// The refused resume clears only the session it tried: one saved meanwhile under another token stays.
TEST_F(SignInFlowTest, ARefusedResumeKeepsASessionSavedMeanwhileUnderAnotherToken) {
    const SignedInAccount first = registerAccount("alice");
    server_.state().sessions.erase(first.session.token());
    const SavedSession tried(origin_, "alice", first.session.token(), first.session.expiresAt());
    const SavedSession newer(origin_, "alice", "a newer token", first.session.expiresAt());
    auto meanwhile = std::make_shared<SavedMeanwhileStore>();
    meanwhile->entries = store->entries;
    meanwhile->entries[SessionStore::kStorageKey] = tried.encode();
    // Captures a plain pointer to the entries. Capturing the shared pointer would make the store
    // own itself through its own hook and keep it from being freed.
    meanwhile->beforeRead = [this, entries = &meanwhile->entries, newer] {
        // Reads before the server was asked return the tried session; the first read after that
        // finds the newer one. savedSession() bypasses read(), so the newer session can only
        // appear below if the flow reads the store again after the refusal.
        if (requestsTo("/api/v1/me") > 0) (*entries)[SessionStore::kStorageKey] = newer.encode();
    };
    // Must come before makeFlow(), which hands the current store to the flow's services.
    store = meanwhile;
    // The hook looks at the request log, so leftovers from the registration could make it swap the
    // session before the old token was tried.
    server_.clearRequests();

    auto flow = makeFlow();
    auto account = runTask(flow->start(true, std::nullopt));
    EXPECT_FALSE(account);
    EXPECT_EQ(flow->message(), "s028");
    EXPECT_EQ(requestsTo("/api/v1/me"), 1);
    EXPECT_EQ(savedSession(), newer);
}

TEST_F(SignInFlowTest, AResumeThatCannotReachTheServerKeepsTheSessionAndTheRestoringView) {
    // Port 1 on the loopback: nothing listens there.
    const SavedSession saved("https://127.0.0.1:1", "alice", "tok", std::nullopt);
    store->entries[SessionStore::kStorageKey] = saved.encode();

    auto flow = makeFlow();
    auto account = runTask(flow->start(true, std::nullopt));
    EXPECT_FALSE(account);
    EXPECT_EQ(flow->message(), "s026");
    // Unlike a refusal, a failed connection says nothing about the token, so the session stays and
    // the form does not take over.
    EXPECT_TRUE(flow->restoring());
    EXPECT_FALSE(flow->busy());
    EXPECT_EQ(savedSession(), saved);
}

TEST_F(SignInFlowTest, TokenModeSignsInWithThePastedTokenTrimmed) {
    auto anonymous = transport();
    // Registers bob directly, outside any flow, which leaves `store` and `prompts` untouched and
    // yields a real token to paste.
    const auto answer = runTask(anonymous->authenticate("bob", kPassword, std::nullopt, true));
    const std::string token(answer.at("token").as_string());
    server_.state().acceptConsent("bob", "2026-05");

    auto flow = makeFlow();
    flow->chooseMode(ConnectionMode::Token);
    flow->form().token = "  " + token + "\n";
    auto account = runTask(flow->connect());
    ASSERT_TRUE(account) << flow->message().value_or("");
    EXPECT_EQ(account->session.token(), token);
    // A pasted token brings no expiry with it, so the session is saved without one.
    EXPECT_EQ(account->session.expiresAt(), std::nullopt);
    EXPECT_EQ(savedSession(), account->session);
    EXPECT_EQ(flow->form().token, "");
    EXPECT_TRUE(prompts.empty());
}

TEST_F(SignInFlowTest, FailuresEndUnderTheFormWithTheirText) {
    registerAccount("alice");
    // Alice's session must survive each failed attempt below, whichever account or mode was tried.
    const auto before = savedSession();

    struct Case {
        const char* name;
        ConnectionMode mode;
        const char* account;
        const char* password;
        const char* token;
        const char* message;
    };
    // The wrong password differs from the right one only in the case of its last letter. It gives
    // the same message as an unknown account, so the text does not tell which of the two was
    // wrong.
    const Case cases[] = {
        {"wrong password", ConnectionMode::Login, "alice", "correct horse batterY", "", "s022"},
        {"unknown account", ConnectionMode::Login, "nobody", kPassword, "", "s022"},
        {"taken name", ConnectionMode::Register, "alice", kPassword, "", "s019"},
        {"invalid name", ConnectionMode::Register, "Alice!", kPassword, "", "s020"},
        {"empty token", ConnectionMode::Token, "", "", "", "s026"},
        {"unknown token", ConnectionMode::Token, "", "", "not-a-token", "s026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto flow = makeFlow();
        flow->chooseMode(c.mode);
        flow->form().account = c.account;
        flow->form().password = c.password;
        // Keeps the registration cases from stopping at the check for differing passwords, which
        // has its own message.
        flow->form().confirmation = c.password;
        flow->form().token = c.token;
        const int opened = storagesOpened;
        EXPECT_FALSE(runTask(flow->connect()));
        EXPECT_EQ(flow->message(), c.message);
        EXPECT_FALSE(flow->busy());
        EXPECT_EQ(storagesOpened, opened);
        EXPECT_EQ(savedSession(), before);
    }
}

TEST_F(SignInFlowTest, ANonUserTokenIsRefusedBeforeAnythingIsOpened) {
    // The reply has status 200, so the request itself succeeds and only the kind in the body can
    // lead to the refusal.
    server_.injectFault("/api/v1/me", devserver::Fault::reply(200, R"({"kind":"bot","id":"helper"})"));
    auto flow = makeFlow();
    flow->chooseMode(ConnectionMode::Token);
    flow->form().token = "bot-token";
    EXPECT_FALSE(runTask(flow->connect()));
    EXPECT_EQ(flow->message(), "s026");
    EXPECT_EQ(storagesOpened, 0);
    EXPECT_FALSE(savedSession());
}

TEST_F(SignInFlowTest, RefusingTheRegistrationConsentSendsNoRegistration) {
    acceptConsent = false;
    auto flow = registrationFlow("alice");
    server_.clearRequests();
    EXPECT_FALSE(runTask(flow->connect()));
    EXPECT_EQ(requestsTo("/api/v1/auth/register"), 0);
    EXPECT_EQ(prompts.size(), 1u);
    // Saying no is a choice and not a failure, so the form is free again with no message under it.
    EXPECT_FALSE(flow->message());
    EXPECT_FALSE(flow->busy());
    EXPECT_TRUE(server_.state().users.empty());
}

TEST_F(SignInFlowTest, RefusingTheConsentAfterSignInStopsWithoutSavingAnything) {
    auto anonymous = transport();
    // Carol is registered without a recorded consent, so the flow has to ask after signing in. The
    // flow below keeps its initial mode, which is a login.
    runTask(anonymous->authenticate("carol", kPassword, std::nullopt, true));
    acceptConsent = false;
    auto flow = makeFlow();
    flow->form().account = "carol";
    flow->form().password = kPassword;
    EXPECT_FALSE(runTask(flow->connect()));
    EXPECT_EQ(prompts.size(), 1u);
    EXPECT_FALSE(prompts[0].registration);
    EXPECT_FALSE(flow->message());
    EXPECT_FALSE(flow->busy());
    EXPECT_FALSE(flow->restoring());
    EXPECT_FALSE(savedSession());
    // The consent is settled before account storage is opened, so a refusal leaves nothing to
    // close.
    EXPECT_EQ(storagesOpened, 0);
}

TEST_F(SignInFlowTest, SigningInWithRememberOffForgetsAnEarlierAccountsSession) {
    registerAccount("alice");
    ASSERT_TRUE(savedSession());
    // Bob is created outside a flow, so the store still holds alice's session when he signs in.
    runTask(transport()->authenticate("bob", kPassword, std::nullopt, true));
    server_.state().acceptConsent("bob", "2026-05");

    auto flow = makeFlow();
    flow->form().account = "bob";
    flow->form().password = kPassword;
    flow->form().remember = false;
    ASSERT_TRUE(runTask(flow->connect()));
    // Not saving bob's session is not enough: if alice's stayed, the next start would restore her
    // account instead.
    EXPECT_FALSE(savedSession());
}

TEST_F(SignInFlowTest, AKeyringThatRefusesEverythingStillLetsTheUserSignInWithoutStayingSignedIn) {
    runTask(transport()->authenticate("bob", kPassword, std::nullopt, true));
    server_.state().acceptConsent("bob", "2026-05");
    // The desktop's keyring prompt was cancelled: every change to it fails.
    store->failWrites = true;
    store->failRemoves = true;

    auto flow = makeFlow();
    flow->form().account = "bob";
    flow->form().password = kPassword;
    EXPECT_FALSE(runTask(flow->connect()));
    EXPECT_EQ(flow->message(), "s017") << "staying signed in needs the keyring, and says so";

    // The same flow tries again, so the last line also shows that a new attempt clears the message
    // of the one before.
    flow->form().password = kPassword;
    flow->form().remember = false;
    EXPECT_TRUE(runTask(flow->connect())) << "signing in without staying signed in needs no keyring";
    EXPECT_FALSE(flow->message());
}

// No keyring on this desktop: nothing was ever saved, so the start ends at the form without a failure, with
// staying signed in off for good; a sign-in then saves nothing and succeeds.
TEST_F(SignInFlowTest, WithoutAKeyringTheStartEndsAtTheFormWithStayingSignedInOff) {
    runTask(transport()->authenticate("bob", kPassword, std::nullopt, true));
    server_.state().acceptConsent("bob", "2026-05");
    store->unavailable = true;
    // Both ways of starting must end alike: a missing keyring is no failure, whether or not a
    // restore was asked for.
    for (const bool restore : {true, false}) {
        SCOPED_TRACE(restore);
        auto flow = makeFlow();
        EXPECT_FALSE(runTask(flow->start(restore, std::nullopt)));
        EXPECT_FALSE(flow->restoring());
        EXPECT_FALSE(flow->busy());
        EXPECT_FALSE(flow->message());
        EXPECT_FALSE(flow->canStaySignedIn());
        // The start itself turns this off. The sign-in below therefore does not ask for a saved
        // session, which would need the keyring.
        EXPECT_FALSE(flow->form().remember);

        flow->form().account = "bob";
        flow->form().password = kPassword;
        EXPECT_TRUE(runTask(flow->connect()));
        EXPECT_FALSE(flow->message());
    }
    // Covers the server preference as well, which a sign-in with a working keyring writes.
    EXPECT_EQ(store->writes, 0);
}

TEST_F(SignInFlowTest, TheServerTextIsNormalisedAndStoredBeforeTheFirstRequest) {
    struct Case {
        std::string typed;
        std::string stored;  // empty: nothing stored
        const char* message;
    };
    const std::string port = origin_.substr(origin_.rfind(':') + 1);
    // The first text is cleaned up and the request goes out, so the server's answer about the
    // unknown account is what shows. The others are refused locally: a plain http scheme, a path
    // and a query.
    const Case cases[] = {
        {"  " + origin_ + "/  ", origin_, "s022"},
        {"http://127.0.0.1:" + port, "", "s026"},
        {origin_ + "/path", "", "s026"},
        {origin_ + "?x=1", "", "s026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Removes what an earlier case stored, so an entry found below was written by this one.
        store->entries.erase(ServerPreferences::kStorageKey);
        server_.clearRequests();
        auto flow = makeFlow();
        flow->form().server = c.typed;
        flow->form().account = "nobody";
        flow->form().password = kPassword;
        EXPECT_FALSE(runTask(flow->connect()));
        EXPECT_EQ(flow->message(), c.message);
        const auto stored = store->entries.find(ServerPreferences::kStorageKey);
        if (c.stored.empty()) {
            EXPECT_EQ(stored, store->entries.end());
            EXPECT_TRUE(server_.requests().empty());
            // Refused text stays as typed, so the user can correct it.
            EXPECT_EQ(flow->form().server, c.typed);
        } else {
            ASSERT_NE(stored, store->entries.end());
            EXPECT_EQ(flow->form().server, c.stored);
        }
    }
}

TEST_F(SignInFlowTest, ARegistrationAwaitingVerificationReturnsToSignInWithThePendingAccount) {
    server_.state().verifyRegistrations = true;
    auto flow = registrationFlow("dave");
    EXPECT_FALSE(runTask(flow->connect()));
    EXPECT_EQ(flow->message(), "account_verification_pending");
    // The flow was registering; it switches the mode itself, since the account now exists and what
    // remains is to sign in once it is verified.
    EXPECT_EQ(flow->form().mode, ConnectionMode::Login);
    EXPECT_EQ(flow->pendingAccount(), "dave");
    EXPECT_EQ(flow->form().account, "dave");
    EXPECT_EQ(flow->form().password, "");
    EXPECT_FALSE(flow->busy());
    EXPECT_FALSE(savedSession());
    // The link request starts from the pending account even after the field was edited.
    flow->form().account = "someone else";
    EXPECT_EQ(flow->linkContact("verify"), "dave");
    // Only the verification link prefers the pending account here; a reset goes by what the field
    // says now.
    EXPECT_EQ(flow->linkContact("reset"), "someone else");
}

TEST_F(SignInFlowTest, RegistrationChecksRunBeforeAnythingIsSent) {
    auto flow = registrationFlow("erin");
    flow->form().confirmation = "something else entirely";
    server_.clearRequests();
    EXPECT_FALSE(runTask(flow->connect()));
    EXPECT_EQ(flow->message(), "s027");
    EXPECT_TRUE(prompts.empty());
    EXPECT_TRUE(server_.requests().empty());
    // Not even the server preference is written, so the comparison of the two passwords comes
    // before the step that stores the server, as well as before the consent dialog.
    EXPECT_TRUE(store->entries.empty());
}

TEST_F(SignInFlowTest, AccountOptionsFollowTheServer) {
    auto flow = makeFlow();
    runTask(flow->loadAccountOptions());
    EXPECT_FALSE(flow->accountOptions().email);
    // The two values are email and phone, in that order.
    server_.state().accountOptions = {true, false};
    runTask(flow->loadAccountOptions());
    EXPECT_TRUE(flow->accountOptions().email);
    EXPECT_FALSE(flow->accountOptions().phone);
    // An unreachable server leaves them as they were.
    flow->form().server = "https://127.0.0.1:1";
    runTask(flow->loadAccountOptions());
    // Still true from the load before; an update that reset the options on failure would give
    // false.
    EXPECT_TRUE(flow->accountOptions().email);
}

TEST_F(SignInFlowTest, AFlowDetachedDuringSignInReleasesWhatItOpened) {
    auto flow = registrationFlow("frank");
    // Held weakly, so the hook does not keep the flow alive. The dialog it acts on is the one
    // before registration.
    detachOnPrompt = flow;
    auto account = runTask(flow->connect());
    EXPECT_FALSE(account);
    // The registration went through, but nothing was opened or saved for a screen that is gone.
    EXPECT_TRUE(server_.state().users.contains("frank"));
    EXPECT_EQ(storagesOpened, 0);
    EXPECT_FALSE(savedSession());
    // A detached flow no longer updates its state, so busy keeps the value it had when the screen
    // went away.
    EXPECT_TRUE(flow->busy());
}

TEST_F(SignInFlowTest, AFlowDetachedAfterTheAccountWasOpenedClosesItAgain) {
    // No consent is recorded for gina, so the dialog that triggers the detach appears after the
    // login.
    runTask(transport()->authenticate("gina", kPassword, std::nullopt, true));
    auto flow = makeFlow();
    flow->form().account = "gina";
    flow->form().password = kPassword;
    // The screen goes away while the consent after sign-in is open; the user still accepts.
    detachOnPrompt = flow;
    EXPECT_FALSE(runTask(flow->connect()));
    EXPECT_EQ(server_.state().consents.at("gina"), "2026-05");
    // Here the flow carries on after the accepted consent and opens the storage once, but hands
    // over no account and saves no session.
    EXPECT_EQ(storagesOpened, 1);
    EXPECT_FALSE(savedSession());
    EXPECT_FALSE(flow->message());
}

// The program's flow shares the one session store that the chat screen hands back when a session ends.
TEST(SignInServicesTest, TheProgramsServicesUseItsOwnStores) {
    auto credentials = std::make_shared<test::FakeCredentialStore>();
    platform::PlatformRegistry registry;
    registry.set<platform::CredentialStore>(platform::keys::kCredentialStore, credentials);
    // The services are found through a process-wide pointer to this local registry, so it has to
    // be set before the program's stores are asked for.
    usePlatformServices(&registry);

    const SignInServices services =
        SignInServices::program([](ConsentPrompt prompt) { return answerConsent(prompt, false); });
    // Identity matters, not equality: another store object over the same entries would not be the
    // one the chat screen uses.
    EXPECT_EQ(services.sessions, session_store::defaultSessionStore());
    EXPECT_EQ(services.preferences.get(), &server_preferences::serverPreferences());
    auto flow = std::make_shared<SignInFlow>(services);
    EXPECT_EQ(flow->form().server, client_adapters::defaultApiUrl());
    EXPECT_FALSE(runTask(flow->start(true, std::nullopt)));
    // Nothing saved: the form shows.
    EXPECT_FALSE(flow->restoring());
    EXPECT_FALSE(flow->busy());
    EXPECT_FALSE(flow->message());

    // After a session ended: no restore, and the notice stays under the form.
    auto next = std::make_shared<SignInFlow>(services);
    // The text passed to start() becomes the flow's message unchanged.
    EXPECT_FALSE(runTask(next->start(false, "s028")));
    EXPECT_EQ(next->message(), "s028");
    EXPECT_FALSE(next->restoring());
    EXPECT_FALSE(next->busy());

    // The registry is destroyed at the end of this test, so the pointer to it must be cleared
    // first. An ASSERT above would return early and skip this line, which is why the checks use
    // EXPECT.
    usePlatformServices(nullptr);
}

}  // namespace
}  // namespace tavik
