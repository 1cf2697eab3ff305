// The four roads by which a chat screen's session ends, each back to the connect screen with its notice,
// and their failures: sign-out and server change keep the session, expiry and account deletion go on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>

#include "devserver/fault.h"
#include "tavik_messenger/chat/chat_screen_fixture.h"

namespace tavik {
namespace {

using devserver::Fault;
using test::runTask;
using test::waitUntil;

class ChatSessionEndTest : public test::ChatScreenTest {
protected:
    // Settings that close with `result`.
    ChatScreenOptions settingsClosingWith(std::optional<std::string> result) {
        ChatScreenOptions chat = options();
        chat.settingsPage = [result](QWidget*, ChatScreenOptions::SettingsRequest) { return answer(result); };
        return chat;
    }
    static QCoro::Task<std::optional<std::string>> answer(std::optional<std::string> result) {
        co_return result;
    }
    static bool onConnectForm(const Account& account) {
        return account.connectScreen() != nullptr && account.screen() == nullptr;
    }
    // A part of a shown top-level window (a modal dialog) by its object name.
    static QWidget* shownPart(const char* name) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible()) continue;
            if (auto* part = top->findChild<QWidget*>(QString::fromLatin1(name))) return part;
        }
        return nullptr;
    }
};

TEST_F(ChatSessionEndTest, SignOutReportsTheDeviceInactiveAndLandsOnTheFormWithoutNotice) {
    host->isFocused = true;
    Account& alice = open("alice");
    const int disables = host->disableCalls;
    const int suspends = host->suspendCalls;
    // The opening report must be answered first: a report asked for while one is in flight is dropped.
    ASSERT_TRUE(waitUntil([&] { return !heartbeats.empty(); }));
    test::settle(100);
    heartbeats.clear();
    test::click(test::find(alice.window.get(), "chatAppBar.logout"));
    ASSERT_TRUE(waitUntil([&] { return onConnectForm(alice); }));
    EXPECT_EQ(requestsTo("/api/v1/auth/logout"), 1);
    EXPECT_FALSE(alice.saved());
    // Notices stop for the signed-out account, but the user's own choice is not written over.
    EXPECT_EQ(host->suspendCalls, suspends + 1);
    EXPECT_EQ(host->disableCalls, disables);
    ASSERT_FALSE(heartbeats.empty());
    EXPECT_FALSE(foregroundFlags().back());
    EXPECT_EQ(alice.notice(), "");
    test::settle(20);
    EXPECT_TRUE(alice.transport->isClosed());
    test::screenshot(alice.window.get(), "signed-out-en");
}

TEST_F(ChatSessionEndTest, AFailedSignOutKeepsTheSessionAndASignOut401StillEndsIt) {
    Account& alice = open("alice");
    ChatScreen* screen = alice.screen();
    server_.injectFault("/api/v1/auth/logout", Fault::reply(500, R"({"error":"internal"})"));
    runTask(screen->logout());
    EXPECT_FALSE(screen->session().leaving());
    EXPECT_EQ(alice.snack(), l10n::tr("s051"));
    EXPECT_TRUE(alice.saved());

    server_.injectFault("/api/v1/auth/logout", Fault::reply(401, R"({"error":"unauthorized"})"));
    runTask(screen->logout());
    ASSERT_TRUE(waitUntil([&] { return onConnectForm(alice); }));
    EXPECT_FALSE(alice.saved());
}

TEST_F(ChatSessionEndTest, AnExpiredTokenDuringAPollLandsOnTheFormWithTheExpiryNotice) {
    Account& alice = open("alice");
    ChatScreen* screen = alice.screen();
    server_.state().sessions.erase(alice.token);
    const int disables = host->disableCalls;
    const int suspends = host->suspendCalls;
    runTask(screen->refresh());
    ASSERT_TRUE(waitUntil([&] { return onConnectForm(alice); }));
    EXPECT_EQ(alice.notice(), l10n::tr("s028"));
    EXPECT_FALSE(alice.saved());
    EXPECT_EQ(host->suspendCalls, suspends + 1);
    EXPECT_EQ(host->disableCalls, disables);
    EXPECT_EQ(requestsTo("/api/v1/auth/logout"), 0);
    test::screenshot(alice.window.get(), "session-expired-en");
}

TEST_F(ChatSessionEndTest, AServerChangeStoresTheOriginThenSignsOutAndShowsItsNotice) {
    Account& alice = open("alice", settingsClosingWith("https://other.example.org"));
    const int disables = host->disableCalls;
    const int suspends = host->suspendCalls;
    runTask(alice.screen()->settings());
    ASSERT_TRUE(waitUntil([&] { return onConnectForm(alice); }));
    EXPECT_EQ(alice.notice(), l10n::tr("s050"));
    EXPECT_EQ(host->suspendCalls, suspends + 1);
    EXPECT_EQ(host->disableCalls, disables);
    EXPECT_EQ(runTask(alice.preferences->read()), std::optional<std::string>("https://other.example.org"));
    EXPECT_FALSE(alice.saved());
    EXPECT_EQ(requestsTo("/api/v1/auth/logout"), 1);
}

TEST_F(ChatSessionEndTest, AServerChangeThatCannotBeStoredKeepsTheSession) {
    Account& alice = open("alice", settingsClosingWith("https://other.example.org"));
    alice.store->failWrites = true;
    runTask(alice.screen()->settings());
    test::settle(20);
    ASSERT_NE(alice.screen(), nullptr);
    EXPECT_FALSE(alice.screen()->session().leaving());
    EXPECT_EQ(alice.snack(), l10n::tr("s049"));
    EXPECT_TRUE(alice.saved());
    EXPECT_EQ(requestsTo("/api/v1/auth/logout"), 0);
}

// The deletion road goes on to the connect screen even when the saved session cannot be cleared: the
// account is being deleted, and a screen left with `leaving` set could neither poll nor sign out.
TEST_F(ChatSessionEndTest, AnAcceptedAccountDeletionEndsTheSessionEvenWhenClearingFails) {
    for (bool failClear : {false, true}) {
        SCOPED_TRACE(failClear);
        Account& account = open(failClear ? "bob" : "alice", settingsClosingWith("account-deletion-pending"));
        account.store->failRemoves = failClear;
        ChatScreen* screen = account.screen();
        screen->composer().drafts().setDraft("@x", "draft");
        const int disables = host->disableCalls;
        runTask(screen->settings());
        ASSERT_TRUE(waitUntil([&] { return onConnectForm(account); }));
        EXPECT_EQ(account.notice(), l10n::tr("safety_delete_pending"));
        EXPECT_EQ(account.saved().has_value(), failClear);
        EXPECT_EQ(host->disableCalls, disables);
        EXPECT_EQ(requestsTo("/api/v1/auth/logout"), 0);
    }
}

// The whole deletion road on the real pages: settings, safety, the password dialog; a wrong password keeps
// the user on the page, the right one ends on the form with the deletion notice.
TEST_F(ChatSessionEndTest, DeletingTheAccountFromTheSafetyPageEndsOnTheFormWithItsNotice) {
    Account& alice = open("alice");
    QWidget* window = alice.window.get();
    auto settings = alice.screen()->settings();
    ASSERT_TRUE(waitUntil([&] { return window->findChild<QWidget*>("settingsSafety") != nullptr; }));
    test::click(test::find(window, "settingsSafety"));
    ASSERT_TRUE(waitUntil([&] { return window->findChild<QWidget*>("safetyDelete") != nullptr; }));
    test::click(test::find(window, "safetyDelete"));
    const auto dialogPart = [](const char* name) -> QWidget* {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible()) continue;
            if (auto* part = top->findChild<QWidget*>(QString::fromLatin1(name))) return part;
        }
        return nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return dialogPart("deleteAccountSubmit") != nullptr; }));
    auto* password = static_cast<QLineEdit*>(dialogPart("deleteAccountPassword.input"));
    static_cast<QCheckBox*>(dialogPart("deleteAccountConfirm"))->setChecked(true);
    password->setText("not the password");
    test::click(dialogPart("deleteAccountSubmit"));
    ASSERT_TRUE(waitUntil(
        [&] { return dialogPart("deleteAccountError") && dialogPart("deleteAccountError")->isVisible(); }));
    EXPECT_TRUE(password->text().isEmpty());
    ASSERT_NE(alice.screen(), nullptr);
    EXPECT_FALSE(server_.state().users.at("alice").deletionPending);

    password->setText(QString::fromLatin1(test::kPassword));
    test::click(dialogPart("deleteAccountSubmit"));
    ASSERT_TRUE(waitUntil([&] { return onConnectForm(alice); }));
    EXPECT_EQ(alice.notice(), l10n::tr("safety_delete_pending"));
    EXPECT_TRUE(server_.state().users.at("alice").deletionPending);
    EXPECT_FALSE(alice.saved());
    runTask(std::move(settings));
}

// The server ends every session of an account it deletes, so a poll may meet that 401 before the deletion's
// answer is in: the session still ends with the deletion's notice, not the expiry's. A refused deletion
// leaves the 401 what it is.
TEST_F(ChatSessionEndTest, APollThatMeetsTheDeletionsEndBeforeItsAnswerGivesWayToTheDeletion) {
    using namespace std::chrono_literals;
    for (const bool accepted : {true, false}) {
        SCOPED_TRACE(accepted);
        Account& alice = open(accepted ? "alice" : "bob");
        const std::string user = alice.user;
        QWidget* window = alice.window.get();
        ChatScreen* screen = alice.screen();
        // The server deletes at once; its answer comes a while later.
        server_.setRequestObserver([this, user, accepted](const devserver::Request& request) {
            if (request.path != "/api/v1/auth/delete") return;
            if (accepted) server_.state().users.at(user).deletionPending = true;
            std::erase_if(server_.state().sessions, [&](const auto& s) { return s.second.userId == user; });
        });
        server_.injectFault("/api/v1/auth/delete",
                            accepted ? Fault::trickle({{500ms, R"({"status":"pending"})"}})
                                     : Fault::trickle({{500ms, R"({"error":"invalid_credentials"})"}}, 403));
        auto settings = screen->settings();
        ASSERT_TRUE(waitUntil([&] { return window->findChild<QWidget*>("settingsSafety") != nullptr; }));
        test::click(test::find(window, "settingsSafety"));
        ASSERT_TRUE(waitUntil([&] { return window->findChild<QWidget*>("safetyDelete") != nullptr; }));
        test::click(test::find(window, "safetyDelete"));
        QWidget* submit = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (submit = shownPart("deleteAccountSubmit")) != nullptr; }));
        static_cast<QCheckBox*>(shownPart("deleteAccountConfirm"))->setChecked(true);
        static_cast<QLineEdit*>(shownPart("deleteAccountPassword.input"))->setText(test::kPassword);
        const int deletes = requestsTo("/api/v1/auth/delete");
        test::click(submit);
        ASSERT_TRUE(waitUntil([&] { return requestsTo("/api/v1/auth/delete") == deletes + 1; }));

        runTask(screen->refresh());
        ASSERT_TRUE(waitUntil([&] { return onConnectForm(alice); }));
        EXPECT_EQ(alice.notice(), l10n::tr(accepted ? "safety_delete_pending" : "s028"));
        EXPECT_EQ(alice.navigator->depth(), 1);
        EXPECT_EQ(shownPart("deleteAccountSubmit"), nullptr);
        EXPECT_FALSE(alice.saved());
        runTask(std::move(settings));
        server_.clearFaults();
    }
}

TEST_F(ChatSessionEndTest, SettingsWithoutResultOrOpenedByABotLinkEndNothing) {
    Account& alice = open("alice", settingsClosingWith(std::nullopt));
    runTask(alice.screen()->settings());
    EXPECT_NE(alice.screen(), nullptr);

    Account& bob = open("bob", settingsClosingWith("account-deletion-pending"));
    runTask(bob.screen()->handleAction(origin_ + "/action/bot?name=Helper&permission=chats.create"));
    test::settle(20);
    ASSERT_NE(bob.screen(), nullptr);
    EXPECT_FALSE(bob.screen()->session().leaving());
}

// A cycle that meets a 401 while a sign-out runs leaves the expiry to that sign-out; when the sign-out then
// fails the user stays, and the screen must go on polling.
TEST_F(ChatSessionEndTest, TheRefreshFlagIsClearedWhenA401MeetsASignOutThatFails) {
    Account& alice = open("alice");
    ChatScreen* screen = alice.screen();
    using namespace std::chrono_literals;
    server_.injectFault("/api/v1/chats", Fault::trickle({{300ms, R"({"error":"unauthorized"})"}}, 401));
    server_.injectFault("/api/v1/auth/logout", Fault::trickle({{800ms, R"({"error":"internal"})"}}, 500));
    auto cycle = screen->refresh();
    ASSERT_TRUE(waitUntil([&] { return screen->session().refreshing(); }));
    auto signingOut = screen->logout();
    runTask(std::move(cycle));
    EXPECT_TRUE(screen->session().leaving());
    runTask(std::move(signingOut));
    ASSERT_NE(alice.screen(), nullptr);
    EXPECT_FALSE(screen->session().leaving());
    EXPECT_FALSE(screen->session().refreshing());

    server_.clearFaults();
    const int before = requestsTo("/api/v1/chats", "GET");
    test::ChatScreenTest::cycle(*screen);
    EXPECT_EQ(requestsTo("/api/v1/chats", "GET"), before + 1);
    EXPECT_EQ(screen->session().statusKey(), "s053");
}

}  // namespace
}  // namespace tavik
