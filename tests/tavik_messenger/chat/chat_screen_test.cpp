// The chat screen with two accounts against the local server: a new chat arrives unread with a desktop
// notice and clears once read; focus, lifecycle and the heartbeat; the wake callback; action links from
// the desktop host; the state record's late fields; and the order of disposal.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QPromise>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <functional>

#include "devserver/fault.h"

#include "message_pipeline/client/reliable_client.h"
#include "tavik_messenger/chat/chat_body.h"
#include "tavik_messenger/chat/chat_screen_fixture.h"
#include "tavik_messenger/directory/directory_list.h"
#include "tavik_messenger/directory/directory_row.h"
#include "tavik_messenger/notifications/controller.h"
#include "tavik_messenger/notifications/incoming_notice.h"
#include "tavik_messenger/ui/elided_label.h"

namespace tavik {
namespace {

using test::runTask;
using test::waitUntil;

class ChatScreenTwoAccountsTest : public test::ChatScreenTest {
protected:
    static QCoro::Task<std::optional<std::string>> noResult() { co_return std::nullopt; }
    // The unread count of the chat list's row for `key`; -1 without a row.
    static std::int64_t shownUnread(const Account& account, const std::string& key) {
        const auto rows = account.screen()->directory().chatByKey();
        const auto row = rows->find(key);
        return row == rows->end() ? -1 : row->second.unread;
    }
    static std::int64_t lastSequence(ChatScreen& screen) {
        const auto snapshot = screen.account().client->snapshot();
        return snapshot.at("messages").as_array().back().as_object().at("sequence").as_int64();
    }
    // A public group "Club" made by `owner`.
    static void createClub(Account& owner, const std::string& id) {
        runTask(owner.transport->request("POST", "/api/v1/communities/create",
                                         boost::json::object{{"id", id},
                                                             {"type", "group"},
                                                             {"title", "Club"},
                                                             {"description", ""},
                                                             {"visibility", "public"}}));
    }
};

TEST_F(ChatScreenTwoAccountsTest, ANewChatArrivesUnreadWithANoticeAndReadingItClearsTheBadge) {
    Account& alice = open("alice");
    Account& bob = open("bob");
    ChatScreen& a = *alice.screen();
    ChatScreen& b = *bob.screen();

    const std::string key =
        runTask(a.directory().createChat(DirectoryController::newId(), "bob", "cloud", ""));
    runTask(a.account().client->enqueue("bob", MessageDraft::fromText("hello bob", "text/plain"),
                                        MessagePipeline(), key.substr(1)));
    test::ChatScreenTest::cycle(a);
    EXPECT_FALSE(a.session().deliveryFailed());

    host->shown.clear();
    test::ChatScreenTest::cycle(b);
    EXPECT_EQ(b.session().statusKey(), "s053");
    EXPECT_EQ(shownUnread(bob, key), 1);
    ASSERT_EQ(host->shown.size(), 1u);
    EXPECT_EQ(host->shown[0].account, b.session().notifications()->tag());
    ASSERT_NE(host->shown[0].preview.find("sender_id"), nullptr);
    EXPECT_EQ(*host->shown[0].preview.find("sender_id"), "alice");
    test::screenshot(bob.window.get(), "chat-list-unread-en");

    // Opening starts at the read mark; the timeline then shows the message, reports it as seen, and the
    // read mark is stored.
    host->setFocused(true);
    b.openPeer(key);
    EXPECT_FALSE(b.openConversation().listShown());
    EXPECT_EQ(b.openConversation().openKey(), key);
    EXPECT_EQ(b.openConversation().peerField(), "alice");
    EXPECT_TRUE(b.openConversation().openHadUnread());
    EXPECT_EQ(b.openConversation().openReadMark(), lastSequence(b) - 1);
    ASSERT_TRUE(
        waitUntil([&] { return b.openConversation().timelineReported() && shownUnread(bob, key) == 0; }));
    EXPECT_EQ(b.openConversation().readThrough(), lastSequence(b));
    test::ChatScreenTest::cycle(b);
    EXPECT_EQ(shownUnread(bob, key), 0);
    EXPECT_EQ(host->shown.size(), 1u);
    test::screenshot(bob.window.get(), "chat-open-en");
}

// A focused window gets the in-app notice (one sender named, or a count) beside each desktop notice; its
// open button opens the conversation of the last message.
TEST_F(ChatScreenTwoAccountsTest, FreshMessagesInAFocusedWindowShowTheInAppNotice) {
    Account& alice = open("alice");
    Account& bob = open("bob");
    ChatScreen& a = *alice.screen();
    ChatScreen& b = *bob.screen();
    host->setFocused(true);
    const std::string key =
        runTask(a.directory().createChat(DirectoryController::newId(), "bob", "cloud", ""));
    auto send = [&](const char* text) {
        runTask(a.account().client->enqueue("bob", MessageDraft::fromText(text, "text/plain"),
                                            MessagePipeline(), key.substr(1)));
    };
    auto shownNotice = [&]() -> IncomingNotice* {
        for (auto* notice : bob.window->findChildren<IncomingNotice*>()) {
            if (notice->isVisible()) return notice;
        }
        return nullptr;
    };

    send("one");
    cycle(a);
    host->shown.clear();
    cycle(b);
    ASSERT_NE(shownNotice(), nullptr);
    EXPECT_EQ(shownNotice()->label()->text(), l10n::tr("s055", {QStringLiteral("alice")}));
    EXPECT_EQ(host->shown.size(), 1u);

    send("two");
    send("three");
    cycle(a);
    cycle(b);
    ASSERT_TRUE(waitUntil([&] {
        return shownNotice() != nullptr &&
               shownNotice()->label()->text() == l10n::tr("s056", {QStringLiteral("2")});
    }));
    EXPECT_EQ(host->shown.size(), 3u);
    test::click(shownNotice()->openButton());
    ASSERT_TRUE(waitUntil([&] { return !b.openConversation().listShown(); }));
    EXPECT_EQ(b.openConversation().openKey(), key);
}

// The list marks the conversation that is open, whichever way it was opened (a row, a notice, a link), and
// nothing while the list is in front alone.
TEST_F(ChatScreenTwoAccountsTest, TheListMarksTheOpenConversationAndOnlyIt) {
    Account& alice = open("alice");
    Account& bob = open("bob");
    ChatScreen& a = *alice.screen();
    ChatScreen& b = *bob.screen();
    std::vector<std::string> keys;
    for (const char* title : {"first", "second"}) {
        keys.push_back(runTask(a.directory().createChat(DirectoryController::newId(), "bob", "cloud", title)));
        runTask(a.account().client->enqueue("bob", MessageDraft::fromText(title, "text/plain"), MessagePipeline(),
                                            keys.back().substr(1)));
    }
    cycle(a);
    cycle(b);
    bob.window->resize(1200, 800);
    test::settle(20);
    auto* view = test::find<QListView>(bob.window.get(), "directoryView.list");
    ASSERT_NE(view, nullptr);
    const auto marked = [&] {
        std::vector<std::string> selected;
        for (const QModelIndex& index : view->selectionModel()->selectedIndexes())
            selected.push_back(index.data(directory_row::KeyRole).toString().toStdString());
        return selected;
    };
    const auto badge = [&](const std::string& key) {
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            const QModelIndex index = view->model()->index(row, 0);
            if (index.data(directory_row::KeyRole).toString().toStdString() == key)
                return index.data(directory_row::BadgeRole).toString();
        }
        return QStringLiteral("(no row)");
    };
    // The window has not the focus: nothing is read yet, and only the open conversation's row drops its
    // count (the conversation shows its unread messages itself).
    for (const std::string& key : {keys[0], keys[1], keys[0]}) {
        SCOPED_TRACE(key);
        b.openPeer(key);
        test::settle(20);
        EXPECT_EQ(marked(), std::vector<std::string>{key});
        EXPECT_EQ(view->currentIndex().data(directory_row::KeyRole).toString().toStdString(), key);
        EXPECT_EQ(badge(key), QString());
        EXPECT_EQ(badge(key == keys[0] ? keys[1] : keys[0]), QStringLiteral("1"));
    }
    test::screenshot(bob.window.get(), "chat-list-marks-open-en");
    bob.window->resize(600, 800);
    test::settle(20);
    b.back();
    test::settle(20);
    ASSERT_TRUE(b.openConversation().listShown());
    EXPECT_TRUE(marked().empty());
}

// A community link for a community the user belongs to opens it without asking; a community the user
// loses while it is open sends the screen back to the list.
TEST_F(ChatScreenTwoAccountsTest, CommunityLinkOpensAMembershipAndLosingItReturnsToTheList) {
    Account& alice = open("alice");
    Account& bob = open("bob");
    ChatScreen& a = *alice.screen();
    ChatScreen& b = *bob.screen();
    const std::string id = DirectoryController::newId();
    createClub(alice, id);
    runTask(a.handleAction(origin_ + "/action/community?id=" + id));
    EXPECT_EQ(alice.snack(), "");
    EXPECT_FALSE(a.openConversation().listShown());
    EXPECT_EQ(a.openConversation().openKey(), "@" + id);

    runTask(bob.transport->request("POST", "/api/v1/communities/join", boost::json::object{{"id", id}}));
    cycle(b);
    b.openPeer("@" + id);
    cycle(b);
    EXPECT_FALSE(b.openConversation().listShown());
    runTask(bob.transport->request("POST", "/api/v1/communities/leave", boost::json::object{{"id", id}}));
    cycle(b);
    EXPECT_TRUE(b.openConversation().listShown());
    EXPECT_EQ(b.openConversation().openKey(), "@" + id);
}

// The robot command opens the settings page in agents mode: the account's bots from the list, the bots of
// the conversation in front otherwise, a direct chat and a community alike.
TEST_F(ChatScreenTwoAccountsTest, TheBotsCommandOpensTheAgentsPageScopedToTheOpenChat) {
    std::vector<ChatScreenOptions::SettingsRequest> opened;
    ChatScreenOptions chat = options();
    chat.settingsPage = [&opened](QWidget*, ChatScreenOptions::SettingsRequest request) {
        opened.push_back(request);
        return noResult();
    };
    Account& alice = open("alice", chat);
    open("bob");
    ChatScreen& a = *alice.screen();
    const std::string direct =
        runTask(a.directory().createChat(DirectoryController::newId(), "bob", "cloud", ""));
    const std::string community = DirectoryController::newId();
    createClub(alice, community);
    cycle(a);

    const auto pressBots = [&] {
        test::settle(20);
        auto* bots = test::find<QToolButton>(alice.window.get(), "chatAppBar.smart_toy");
        ASSERT_NE(bots, nullptr);
        ASSERT_TRUE(bots->isEnabled());
        bots->click();
        ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }, 1000));
    };
    struct Case {
        const char* what;
        std::optional<std::string> key;  // none: the list in front
        std::string scopeChatId;
    };
    for (const Case& c : {Case{"list", std::nullopt, ""}, Case{"direct", direct, direct.substr(1)},
                          Case{"community", "@" + community, community}}) {
        SCOPED_TRACE(c.what);
        opened.clear();
        if (c.key) {
            a.openPeer(*c.key);
        } else {
            a.back();
        }
        pressBots();
        if (opened.empty()) continue;
        EXPECT_TRUE(opened[0].agentsOnly);
        EXPECT_FALSE(opened[0].actionLink.has_value());
        if (c.key) {
            ASSERT_TRUE(opened[0].scopeChat.has_value());
            EXPECT_EQ(opened[0].scopeChat->chatId, c.scopeChatId);
        } else {
            EXPECT_FALSE(opened[0].scopeChat.has_value());
        }
    }
}

// Deleting the open chat after the question: the running cycle ends first, the draft goes, the list comes
// to the front; a refused deletion keeps everything and says so.
TEST_F(ChatScreenTwoAccountsTest, DeletingAChatAsksThenDropsItsDraftAndLeavesIt) {
    Account& alice = open("alice");
    signedIn("bob");
    ChatScreen& a = *alice.screen();
    const std::string key =
        runTask(a.directory().createChat(DirectoryController::newId(), "bob", "cloud", ""));
    a.openPeer(key);
    a.composer().setText("unsent");
    a.openPeer("bob");
    a.openPeer(key);

    auto answer = [&](bool yes) {
        QWidget* button = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            button = test::find(alice.window.get(), yes ? "confirmAccept" : "confirmCancel");
            return button != nullptr && button->isVisible();
        }));
        if (button != nullptr) test::click(button);
    };

    // No.
    auto declined = a.deleteChat(key);
    answer(false);
    runTask(std::move(declined));
    EXPECT_EQ(requestsTo("/api/v1/chats/delete"), 0);
    EXPECT_FALSE(a.openConversation().listShown());

    // Refused by the server.
    server_.injectFault("/api/v1/chats/delete", devserver::Fault::reply(500, R"({"error":"internal"})"));
    auto refused = a.deleteChat(key);
    answer(true);
    runTask(std::move(refused));
    EXPECT_EQ(alice.snack(), l10n::tr("s070"));
    EXPECT_FALSE(a.openConversation().deleting());
    EXPECT_FALSE(a.openConversation().listShown());
    EXPECT_TRUE(a.composer().drafts().drafts().contains(key));
    server_.clearFaults();

    auto cycleRunning = a.refresh();
    auto deleting = a.deleteChat(key);
    answer(true);
    runTask(std::move(deleting));
    runTask(std::move(cycleRunning));
    EXPECT_EQ(a.session().statusKey(), "s069");
    EXPECT_FALSE(a.openConversation().deleting());
    EXPECT_TRUE(a.openConversation().listShown());
    EXPECT_FALSE(a.composer().drafts().drafts().contains(key));
    EXPECT_EQ(a.composer().composer(), "");
    EXPECT_FALSE(a.directory().chatByKey()->contains(key));
}

// A send that started while the deletion question was open wins: the answer deletes nothing.
TEST_F(ChatScreenTwoAccountsTest, ASendStartedUnderTheDeletionQuestionKeepsTheChat) {
    Account& alice = open("alice");
    signedIn("bob");
    ChatScreen& a = *alice.screen();
    const std::string key =
        runTask(a.directory().createChat(DirectoryController::newId(), "bob", "cloud", ""));
    a.openPeer(key);

    auto deleting = a.deleteChat(key);
    QWidget* accept = nullptr;
    EXPECT_TRUE(waitUntil([&] {
        accept = test::find(alice.window.get(), "confirmAccept");
        return accept != nullptr && accept->isVisible();
    }));
    a.composer().beginFileSend();
    test::click(accept);
    runTask(std::move(deleting));
    a.composer().endFileSend();
    EXPECT_EQ(requestsTo("/api/v1/chats/delete"), 0);
    EXPECT_FALSE(a.openConversation().deleting());
    EXPECT_TRUE(a.directory().chatByKey()->contains(key));
}

TEST_F(ChatScreenTwoAccountsTest, OpeningKeepsTheDraftOfTheConversationLeftAndReadsBackItsOwn) {
    Account& alice = open("alice");
    ChatScreen& a = *alice.screen();
    a.openPeer("bob");
    a.composer().setText("half a thought");
    a.openPeer("carol");
    EXPECT_EQ(a.composer().composer(), "");
    a.openPeer("bob");
    EXPECT_EQ(a.composer().composer(), "half a thought");
    const int count = a.openConversation().openCount();
    a.openPeer("bob");
    EXPECT_EQ(a.openConversation().openCount(), count + 1);
    EXPECT_EQ(a.composer().composer(), "half a thought");

    // While a chat deletion runs nothing changes, not even the draft. The server holds the deletion a moment
    // and then refuses it.
    using namespace std::chrono_literals;
    server_.injectFault("/api/v1/chats/delete",
                        devserver::Fault::trickle({{300ms, R"({"error":"late"})"}}, 500));
    auto deleting = a.deleteChat("bob");
    QWidget* accept = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        accept = test::find(alice.window.get(), "confirmAccept");
        return accept != nullptr && accept->isVisible();
    }));
    test::click(accept);
    ASSERT_TRUE(waitUntil([&] { return a.openConversation().deleting(); }));
    a.composer().setText("changed");
    a.openPeer("carol");
    EXPECT_EQ(a.openConversation().openKey(), "bob");
    EXPECT_EQ(a.composer().drafts().draft("bob"), "half a thought");
    runTask(std::move(deleting));
    server_.clearFaults();
    ASSERT_FALSE(a.openConversation().deleting());

    EXPECT_TRUE(a.directory().autoImages("bob"));
    runTask(a.toggleImages());
    EXPECT_FALSE(a.directory().autoImages("bob"));

    a.back();
    EXPECT_TRUE(a.openConversation().listShown());
    EXPECT_EQ(a.openConversation().openKey(), "bob");
}

TEST_F(ChatScreenTwoAccountsTest, FocusLifecycleAndTimerDriveHeartbeatsAndCycles) {
    host->isFocused = false;
    ChatScreenOptions fast = changingServer(options());
    fast.heartbeatInterval = std::chrono::milliseconds(150);
    Account& alice = open("alice", fast);
    ChatScreen& a = *alice.screen();
    EXPECT_FALSE(a.session().active());

    // Unfocused on the desktop: heartbeats go on, reporting the background.
    ASSERT_TRUE(waitUntil([&] { return heartbeats.size() >= 3; }));
    for (bool foreground : foregroundFlags()) EXPECT_FALSE(foreground);
    ASSERT_TRUE(a.session().clientContext().has_value());
    const auto body = boost::json::parse(heartbeats.back().body.toStdString()).as_object();
    EXPECT_EQ(body.at("locale").as_string(), "en");

    // Gaining the focus reports the foreground and starts a cycle, without touching the push clock (which
    // the opening cycle set at the test's clock).
    const int chats = requestsTo("/api/v1/chats", "GET");
    ASSERT_EQ(a.session().pushRegisteredAt(), clock);
    heartbeats.clear();
    host->setFocused(true);
    EXPECT_TRUE(a.session().active());
    ASSERT_TRUE(waitUntil([&] { return !heartbeats.empty() && requestsTo("/api/v1/chats", "GET") > chats; }));
    EXPECT_TRUE(foregroundFlags().front());
    EXPECT_EQ(a.session().pushRegisteredAt(), clock);
    ASSERT_TRUE(waitUntil([&] { return idle(a); }));

    // A lifecycle change while focused resets the push clock and starts a cycle.
    const int before = requestsTo("/api/v1/chats", "GET");
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_TRUE(a.session().active());  // the desktop's focus, not the lifecycle state, decides
    EXPECT_EQ(a.session().pushRegisteredAt(), ChatSession::TimePoint{});
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/api/v1/chats", "GET") > before; }));
    ASSERT_TRUE(waitUntil([&] { return idle(a); }));

    // While the session ends the timer sends nothing.
    auto changing = holdLeaving(alice);
    heartbeats.clear();
    test::settle(500);
    EXPECT_TRUE(heartbeats.empty());
    releaseLeaving(alice, std::move(changing));
}

TEST_F(ChatScreenTwoAccountsTest, TheWakeOfANoticeBringsTheListToTheFrontAndPolls) {
    Account& alice = open("alice");
    ChatScreen& a = *alice.screen();
    a.openPeer("bob");
    ASSERT_TRUE(host->onOpen);
    const int before = requestsTo("/api/v1/chats", "GET");
    host->onOpen(true);
    EXPECT_TRUE(a.openConversation().listShown());
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/api/v1/chats", "GET") > before; }));
}

TEST_F(ChatScreenTwoAccountsTest, ALinkArrivingDuringASendWaitsAtTheHostUntilTheSendEnds) {
    Account& alice = open("alice", changingServer(options()));
    ChatScreen& a = *alice.screen();
    const std::string link = origin_ + "/action/location";
    host->pendingAction = link;

    // The send road sets the flag while it runs.
    a.composer().beginFileSend();
    runTask(a.checkActionIntent());
    EXPECT_EQ(host->pendingAction, link);
    auto changing = holdLeaving(alice);
    a.composer().endFileSend();
    runTask(a.checkActionIntent());
    EXPECT_EQ(host->pendingAction, link);
    releaseLeaving(alice, std::move(changing));

    runTask(a.checkActionIntent());
    EXPECT_FALSE(host->pendingAction.has_value());
    EXPECT_EQ(alice.snack(), l10n::tr("action_chat_required"));
    EXPECT_FALSE(a.session().handlingAction());
}

TEST_F(ChatScreenTwoAccountsTest, ActionLinksAreCheckedBeforeTheirKindIsLookedAt) {
    Account& alice = open("alice");
    ChatScreen& a = *alice.screen();
    struct Case {
        std::string link;
        std::optional<std::string> source;
        bool listShown;
        const char* key;
    };
    a.openPeer("bob");
    const Case cases[] = {
        {"not a link", std::nullopt, false, "action_invalid"},
        {"https://chat.example.org/action/contact?username=bob", std::nullopt, false,
         "action_server_mismatch"},
        {origin_ + "/action/camera", std::string("bob"), false, "action_android_only"},
        {origin_ + "/action/camera", std::string("bob"), true, "action_chat_required"},
        {origin_ + "/action/location", std::string("carol"), false, "action_chat_required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        if (c.listShown) {
            a.back();
        } else {
            a.openPeer("bob");
        }
        ui::SnackBar::of(alice.window.get())->dismissCurrent();
        test::settle(10);
        runTask(a.handleAction(c.link, c.source));
        EXPECT_EQ(alice.snack(), l10n::tr(c.key));
    }
}

TEST_F(ChatScreenTwoAccountsTest, TheTimelineListsAreTakenAgainOnlyWhenTheClientRevisionMoves) {
    Account& alice = open("alice");
    ChatScreen& a = *alice.screen();
    signedIn("bob");
    a.openPeer("bob");
    const TimelineParams before = a.timelineParams();
    ASSERT_NE(before.pending, nullptr);
    EXPECT_TRUE(before.pending->empty());
    EXPECT_EQ(a.timelineParams().pending.get(), before.pending.get()) << "taken again without a change";

    runTask(a.account().client->enqueue("bob", MessageDraft::fromText("hi", "text/plain"), MessagePipeline(),
                                        ""));
    const TimelineParams after = a.timelineParams();
    ASSERT_EQ(after.pending->size(), 1u);
    EXPECT_EQ(after.pending->front().value().at("recipient_id").as_string(), "bob");
    EXPECT_EQ(&after.pending->front().value(), &a.account().client->document().outbox().front().value())
        << "the timeline holds a copy instead of the document's entry";
    a.openPeer("carol");
    EXPECT_TRUE(a.timelineParams().pending->empty()) << "another conversation's lists";
}

// The session's controllers (directory, calls) are built with it and cannot be set at all.
TEST_F(ChatScreenTwoAccountsTest, ALateFieldSetTwiceIsAStateErrorNamingIt) {
    Account& alice = open("alice");
    ChatScreen& a = *alice.screen();
    try {
        a.composer().drafts().setLocalDrafts(nullptr);
        FAIL() << "no error";
    } catch (const StateError& e) {
        EXPECT_NE(std::string(e.what()).find("localDrafts"), std::string::npos);
    }
}

TEST_F(ChatScreenTwoAccountsTest, DisposalClosesTheTransportAtOnceAndTheStorageAfterTheLastDraftSave) {
    Account& alice = open("alice");
    ChatScreen* a = alice.screen();
    QPromise<void> save;
    save.start();
    a->composer().drafts().keepLastSave(save.future());

    alice.window.reset();
    EXPECT_TRUE(alice.transport->isClosed());
    // The storage still takes the save's write.
    EXPECT_NO_THROW(runTask(alice.storage->read()));

    save.finish();
    test::settle(20);
    EXPECT_THROW(runTask(alice.storage->read()), StateError);
}

// Every operation holds the screen only through its pointer: a screen that goes away while the server has
// not answered leaves the operation to end on its own (run under the asan preset).
TEST_F(ChatScreenTwoAccountsTest, AScreenDestroyedMidOperationTouchesNothing) {
    using namespace std::chrono_literals;
    struct Case {
        const char* user;
        QString path;
        std::function<QCoro::Task<void>(ChatScreen&)> start;
    };
    const std::string community = origin_ + "/action/community?id=0123456789abcdef0123456789abcdef";
    const Case cases[] = {
        {"cycle", "/api/v1/chats", [](ChatScreen& s) { return s.refresh(); }},
        {"logout", "/api/v1/auth/logout", [](ChatScreen& s) { return s.logout(); }},
        {"heartbeat", "/api/v1/devices/heartbeat", [](ChatScreen& s) { return s.reportDevice(); }},
        {"link", "/api/v1/communities/info",
         [community](ChatScreen& s) { return s.handleAction(community); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        Account& account = open(c.user);
        server_.injectFault(c.path, devserver::Fault::trickle({{300ms, R"({"error":"late"})"}}, 500));
        const int before = requestsTo(c.path.toStdString());
        auto running = c.start(*account.screen());
        ASSERT_TRUE(waitUntil([&] { return requestsTo(c.path.toStdString()) > before; }));
        account.window.reset();
        EXPECT_NO_THROW(runTask(std::move(running)));
        server_.clearFaults();
    }
    test::settle(400);
}

// Two panes from 850 px: the list stays beside the open conversation; below, the conversation replaces
// the list and Esc or Alt+Left bring the list back.
TEST_F(ChatScreenTwoAccountsTest, OnePaneOnANarrowWindowWithBackByKeys) {
    Account& alice = open("alice");
    ChatScreen& a = *alice.screen();
    auto* body = test::find<ChatBody>(alice.window.get(), "chatBody");
    ASSERT_NE(body, nullptr);
    QWidget* list = body->findChild<DirectoryList*>();
    ASSERT_NE(list, nullptr);

    alice.window->resize(1200, 800);
    test::settle(20);
    a.openPeer("bob");
    test::settle(20);
    EXPECT_TRUE(body->twoPanes());
    EXPECT_TRUE(list->isVisible());
    test::screenshot(alice.window.get(), "chat-two-panes-en");

    alice.window->resize(600, 800);
    QApplication::setActiveWindow(alice.window.get());
    test::settle(20);
    EXPECT_FALSE(body->twoPanes());
    EXPECT_FALSE(list->isVisible());
    test::screenshot(alice.window.get(), "chat-one-pane-en");
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Escape, Qt::KeyboardModifiers(Qt::NoModifier)},
                                         std::pair{Qt::Key_Left, Qt::KeyboardModifiers(Qt::AltModifier)}}) {
        a.openPeer("bob");
        test::settle(20);
        ASSERT_FALSE(a.openConversation().listShown());
        // Through the window, as the keyboard sends it, so that shortcuts see it.
        QTest::keyClick(alice.window->windowHandle(), key, modifiers);
        EXPECT_TRUE(a.openConversation().listShown());
        EXPECT_TRUE(waitUntil([&] { return list->isVisible(); }, 1000));
    }
}

// The bar's status line is kept as a text key, so a change of language reaches it without a refresh.
TEST_F(ChatScreenTwoAccountsTest, TheStatusLineFollowsALanguageChange) {
    Account& alice = open("alice");
    ChatScreen& a = *alice.screen();
    cycle(a);
    ASSERT_EQ(a.session().statusKey(), "s053");
    auto shows = [&](const QString& text) {
        const auto* status = test::find<ui::ElidedLabel>(alice.window.get(), "chatAppBar.status");
        return status != nullptr && status->text() == text;
    };
    const QString english = l10n::tr("s053");
    EXPECT_TRUE(shows(english));
    runTask(l10n::selectLanguage("hi"));
    ASSERT_NE(l10n::tr("s053"), english);
    EXPECT_TRUE(waitUntil([&] { return shows(l10n::tr("s053")); }, 1000));
    EXPECT_FALSE(shows(english));
}

// The list with an unread chat, an open conversation and the form after sign-out, in Hindi.
TEST_F(ChatScreenTwoAccountsTest, ScreensInHindi) {
    if (!test::screenshotsEnabled()) GTEST_SKIP() << "TAVIK_SCREENSHOTS not set";
    runTask(l10n::selectLanguage("hi"));
    Account& alice = open("alice");
    Account& bob = open("bob");
    const std::string key =
        runTask(alice.screen()->directory().createChat(DirectoryController::newId(), "bob", "cloud", "नमस्ते"));
    runTask(alice.screen()->account().client->enqueue("bob", MessageDraft::fromText("hi", "text/plain"),
                                                      MessagePipeline(), key.substr(1)));
    cycle(*alice.screen());
    cycle(*bob.screen());
    test::screenshot(bob.window.get(), "chat-list-unread-hi");
    bob.screen()->openPeer(key);
    test::settle(20);
    test::screenshot(bob.window.get(), "chat-open-hi");
    bob.window->resize(600, 800);
    test::settle(50);
    test::screenshot(bob.window.get(), "chat-open-narrow-hi");
    runTask(bob.screen()->logout());
    ASSERT_TRUE(waitUntil([&] { return bob.connectScreen() != nullptr; }));
    test::settle(20);
    test::screenshot(bob.window.get(), "signed-out-hi");
    runTask(l10n::selectLanguage("en"));
}

}  // namespace
}  // namespace tavik
