// The composer and the send road with two accounts against the local server: text typed into alice's
// composer reaches bob's open conversation; sends that must not happen do not queue anything; key-layer
// refusals are shown and the text stays.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

#include "message_pipeline/client/reliable_client.h"
#include "tavik_messenger/chat/chat_screen_fixture.h"
#include "tavik_messenger/timeline/post_text_view.h"

namespace tavik {
namespace {

using test::runTask;
using test::waitUntil;

class ChatComposerTest : public test::ChatScreenTest {
protected:
    static QPlainTextEdit* input(const Account& account) {
        return account.window->findChild<QPlainTextEdit*>("composer.input");
    }
    static QToolButton* sendButton(const Account& account) {
        return account.window->findChild<QToolButton*>("composer.send");
    }
    static std::size_t outboxSize(const Account& account) {
        const auto snapshot = account.screen()->account().client->snapshot();
        const auto* outbox = snapshot.if_contains("outbox");
        return outbox != nullptr && outbox->is_array() ? outbox->as_array().size() : 0;
    }
    // The texts of the post bubbles shown in the account's window.
    static QStringList shownPosts(const Account& account) {
        QStringList texts;
        for (const auto* view : account.window->findChildren<PostTextView*>()) {
            if (view->isVisible()) texts << view->shownText();
        }
        return texts;
    }
    // A chat of `mode` between alice and bob, opened on alice's screen.
    std::string openChat(Account& alice, const std::string& mode) {
        ChatScreen& a = *alice.screen();
        const std::string key =
            runTask(a.directory().createChat(DirectoryController::newId(), "bob", mode, ""));
        a.openPeer(key);
        EXPECT_NE(input(alice), nullptr);
        EXPECT_TRUE(input(alice)->isVisible());
        input(alice)->setFocus();
        return key;
    }
};

TEST_F(ChatComposerTest, TextTypedWithShiftEnterAndSentWithEnterShowsInThePeersTimeline) {
    Account& alice = open("alice");
    Account& bob = open("bob");
    ChatScreen& a = *alice.screen();
    const std::string key = openChat(alice, "cloud");
    QPlainTextEdit* field = input(alice);

    QTest::keyClicks(field, "hello bob");
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(field, "second line");
    EXPECT_EQ(a.state().composer, "hello bob\nsecond line");
    EXPECT_FALSE(a.state().sending);

    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(a.state().sending);
    EXPECT_FALSE(sendButton(alice)->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !a.state().sending; }));

    // Queued, the composer cleared, the timeline told to follow the new message; the send's own cycle
    // delivered it (and so pruned its send time again).
    ASSERT_TRUE(a.state().revealId.has_value());
    EXPECT_TRUE(a.state().composer.isEmpty());
    EXPECT_TRUE(field->toPlainText().isEmpty());
    EXPECT_TRUE(sendButton(alice)->isEnabled());
    EXPECT_EQ(outboxSize(alice), 0u);
    EXPECT_EQ(requestsTo("/api/v1/messages", "POST"), 1);

    ChatScreen& b = *bob.screen();
    cycle(b);
    b.openPeer(key);
    EXPECT_TRUE(waitUntil([&] { return shownPosts(bob).contains("hello bob\nsecond line"); }))
        << shownPosts(bob).join(" | ").toStdString();
}

TEST_F(ChatComposerTest, NothingIsQueuedFromAnEmptyComposerOrWhileASendRuns) {
    Account& alice = open("alice");
    open("bob");
    ChatScreen& a = *alice.screen();
    openChat(alice, "cloud");

    // Empty: neither the key nor the button starts a send.
    QTest::keyClick(input(alice), Qt::Key_Return);
    sendButton(alice)->click();
    runTask(a.send());
    EXPECT_FALSE(a.state().sending);
    EXPECT_FALSE(a.state().revealId.has_value());

    // While another send runs (a file send, say), the composer's text stays where it is.
    QTest::keyClicks(input(alice), "later");
    a.state().sending = true;
    a.rebuild();
    EXPECT_FALSE(sendButton(alice)->isEnabled());
    QTest::keyClick(input(alice), Qt::Key_Return);
    runTask(a.send());
    test::settle(20);
    EXPECT_FALSE(a.state().revealId.has_value());
    EXPECT_EQ(outboxSize(alice), 0u);
    EXPECT_EQ(a.state().composer, "later");
    EXPECT_EQ(input(alice)->toPlainText(), "later");
    EXPECT_EQ(requestsTo("/api/v1/messages", "POST"), 0);

    // A blank text is a text: it goes out once the other send has ended.
    a.state().sending = false;
    a.state().composer = "   ";
    a.rebuild();
    runTask(a.send());
    EXPECT_TRUE(a.state().revealId.has_value());
    EXPECT_TRUE(a.state().composer.isEmpty());
    EXPECT_EQ(requestsTo("/api/v1/messages", "POST"), 1);
}

TEST_F(ChatComposerTest, KeyLayerRefusalsAreShownAndTheTextStays) {
    struct Case {
        const char* mode;
        const char* shown;
    };
    Account& alice = open("alice");
    open("bob");
    ChatScreen& a = *alice.screen();
    // A dh chat without the peer's key; an otp chat without a selected pad.
    for (const Case& c : {Case{"dh", "s155"}, Case{"otp", "s154"}}) {
        SCOPED_TRACE(c.mode);
        openChat(alice, c.mode);
        QTest::keyClicks(input(alice), "secret");

        runTask(a.send());
        EXPECT_FALSE(a.state().sending);
        EXPECT_EQ(alice.snack(), l10n::tr(c.shown));
        EXPECT_EQ(a.state().composer, "secret");
        EXPECT_EQ(input(alice)->toPlainText(), "secret");
        ui::SnackBar::of(alice.window.get())->dismissCurrent();
        EXPECT_FALSE(a.state().revealId.has_value());
        EXPECT_EQ(outboxSize(alice), 0u);
        EXPECT_FALSE(a.state().preparationCancel);
    }
}

TEST_F(ChatComposerTest, PasteKeysTakenFromTheFieldStillPasteTheClipboardsText) {
    Account& alice = open("alice");
    open("bob");
    ChatScreen& a = *alice.screen();
    openChat(alice, "cloud");
    alice.window->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return input(alice)->hasFocus(); }));
    QApplication::clipboard()->setText("pasted");

    QTest::keyClicks(input(alice), "a ");
    QTest::keyClick(input(alice), Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(input(alice), Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(input(alice)->toPlainText(), "a pastedpasted");
    EXPECT_EQ(a.state().composer, "a pastedpasted");
}

TEST_F(ChatComposerTest, AChannelsPlainMemberSeesNoComposerAndASendIsRefused) {
    Account& alice = open("alice");
    Account& bob = open("bob");
    const std::string id = DirectoryController::newId();
    runTask(bob.transport->request("POST", "/api/v1/communities/create",
                                   boost::json::value(boost::json::object{{"id", id},
                                                                          {"type", "channel"},
                                                                          {"title", "News"},
                                                                          {"description", ""},
                                                                          {"visibility", "public"}})));
    runTask(alice.transport->request("POST", "/api/v1/communities/join",
                                     boost::json::value(boost::json::object{{"id", id}})));
    ChatScreen& a = *alice.screen();
    cycle(a);
    const std::string key = "@" + id;
    ASSERT_FALSE(a.directory().entry(key).canWrite());

    a.openPeer(key);
    EXPECT_FALSE(input(alice)->isVisible());
    EXPECT_TRUE(alice.window->findChild<QWidget*>("conversation.readOnly")->isVisible());

    // The send road checks for itself: a text that got into the composer is refused, not queued.
    a.state().composer = "news";
    runTask(a.send());
    EXPECT_EQ(alice.snack(), l10n::tr("s078"));
    EXPECT_EQ(a.state().composer, "news");
    EXPECT_FALSE(a.state().revealId.has_value());
    EXPECT_EQ(outboxSize(alice), 0u);
}

}  // namespace
}  // namespace tavik
