// The composer and the send road with two accounts against the local server: text typed into alice's
// composer reaches bob's open conversation; sends that must not happen do not queue anything; refusals and
// failures are shown and the text and the quote stay; the options menu, emoji and reply quotes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>

#include <functional>
#include <optional>
#include <set>

#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/otp/pad_fixture.h"
#include "support/dh_pairing.h"
#include "tavik_messenger/chat/chat_screen_fixture.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/keys/otp_controller.h"
#include "tavik_messenger/storage/storage_io.h"
#include "tavik_messenger/timeline/emoji_grid.h"
#include "tavik_messenger/timeline/message_emoji_picker.h"
#include "tavik_messenger/timeline/post_text_view.h"
#include "tavik_messenger/ui/clamped_label.h"
#include "tavik_messenger/ui/elided_label.h"

namespace tavik {
namespace {

using test::runTask;
using test::waitUntil;

class ChatComposerTest : public test::ChatScreenTest {
protected:
    static test::Found<QPlainTextEdit> input(const Account& account) {
        return test::lookUp<QPlainTextEdit>(account.window.get(), "composer.input");
    }
    static test::Found<QToolButton> sendButton(const Account& account) {
        return test::lookUp<QToolButton>(account.window.get(), "composer.send");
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
    // A channel of bob's in which alice is a plain member; her screen knows it. Returns its key.
    std::string joinChannelAsMember(Account& alice, Account& bob) {
        const std::string id = DirectoryController::newId();
        runTask(bob.transport->request("POST", "/api/v1/communities/create",
                                       boost::json::value(boost::json::object{{"id", id},
                                                                              {"type", "channel"},
                                                                              {"title", "News"},
                                                                              {"description", ""},
                                                                              {"visibility", "public"}})));
        runTask(alice.transport->request("POST", "/api/v1/communities/join",
                                         boost::json::value(boost::json::object{{"id", id}})));
        cycle(*alice.screen());
        const std::string key = "@" + id;
        EXPECT_FALSE(alice.screen()->directory().entry(key).canWrite());
        return key;
    }
    // An otp chat with bob whose pad alice has imported and selected, opened on her screen.
    std::string otpChatWithPad(Account& alice) {
        const std::string key = openChat(alice, "otp");
        boost::json::object pad = test::padObject(4);
        pad["server"] = origin_;
        OtpController& otp = alice.screen()->account().dh->otp();
        runTask(otp.importPad(json::compact(pad), "pad password", "shared.pad"));
        runTask(otp.select(key.substr(1), "bob", test::kPadId));
        return key;
    }
    static boost::json::object lastMessage(const Account& account) {
        const auto snapshot = account.screen()->account().client->snapshot();
        const auto* messages = snapshot.if_contains("messages");
        if (messages == nullptr || !messages->is_array() || messages->as_array().empty()) return {};
        return messages->as_array().back().as_object();
    }
    // The text of the account's last stored message.
    static QString sentText(const Account& account) {
        return runTask(account.screen()->account().dh->inspectText(lastMessage(account)));
    }
    static QMenu* openOptions(const Account& account) {
        test::need<QToolButton>(account.window.get(), "composer.options")->click();
        QMenu* menu = account.window->findChild<QMenu*>("composer.optionsMenu");
        EXPECT_TRUE(waitUntil([&] { return menu != nullptr && menu->isVisible(); }));
        return menu;
    }
    // Turns the composer's switch `value` ("trim" or "signature") on or off through its menu command.
    static void setSwitch(ChatScreen& screen, const QString& value, bool on) {
        const bool current = value == u"trim" ? screen.composer().trimOn() : screen.composer().signatureOn();
        if (current != on) screen.composerOption(value);
    }
    // Opens the options menu and clicks the entry of `value`.
    static void choose(const Account& account, const QString& value) {
        QMenu* menu = openOptions(account);
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions()) {
            if (action->data().toString() != value) continue;
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            EXPECT_TRUE(waitUntil([&] { return !menu->isVisible(); }));
            return;
        }
        ADD_FAILURE() << "no entry " << value.toStdString();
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
    EXPECT_EQ(a.composer().composer(), "hello bob\nsecond line");
    EXPECT_FALSE(a.composer().sending());

    QTest::keyClick(field, Qt::Key_Return);
    // Taken at once: the composer is free for the next message while the send runs.
    EXPECT_TRUE(a.composer().composer().isEmpty());
    EXPECT_TRUE(field->toPlainText().isEmpty());
    EXPECT_TRUE(sendButton(alice)->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return a.openConversation().revealId().has_value() && sendsDone(a); }));

    // Queued, the timeline told to follow the new message; the send's own cycle delivered it.
    EXPECT_EQ(outboxSize(alice), 0u);
    EXPECT_EQ(requestsTo("/api/v1/messages", "POST"), 1);
    // Once the server has it, the sender's own bubble offers a reply and carries the send status.
    ASSERT_TRUE(waitUntil([&] {
        auto* reply = alice.window->findChild<QToolButton*>("bubble.reply");
        return reply != nullptr && reply->isVisible();
    })) << "the message just sent offers no reply";
    EXPECT_EQ(test::need<QLabel>(alice.window.get(), "bubble.status")->text(), l10n::tr("s116"));

    ChatScreen& b = *bob.screen();
    cycle(b);
    b.openPeer(key);
    EXPECT_TRUE(waitUntil([&] { return shownPosts(bob).contains("hello bob\nsecond line"); }))
        << shownPosts(bob).join(" | ").toStdString();
    // The receiver's bubble carries no send status: that belongs to the sender's own messages.
    EXPECT_EQ(bob.window->findChild<QLabel*>("bubble.status"), nullptr);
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
    EXPECT_FALSE(a.composer().sending());
    EXPECT_FALSE(a.openConversation().revealId().has_value());

    // While another send runs (a file send, say), the composer's text stays where it is.
    QTest::keyClicks(input(alice), "later");
    a.composer().beginFileSend();
    a.rebuild();
    EXPECT_FALSE(sendButton(alice)->isEnabled());
    QTest::keyClick(input(alice), Qt::Key_Return);
    runTask(a.send());
    test::settle(20);
    EXPECT_FALSE(a.openConversation().revealId().has_value());
    EXPECT_EQ(outboxSize(alice), 0u);
    EXPECT_EQ(a.composer().composer(), "later");
    EXPECT_EQ(input(alice)->toPlainText(), "later");
    EXPECT_EQ(requestsTo("/api/v1/messages", "POST"), 0);

    // A blank text is a text: it goes out once the other send has ended.
    a.composer().endFileSend();
    a.composer().setText("   ");
    a.rebuild();
    runTask(a.send());
    EXPECT_TRUE(a.openConversation().revealId().has_value());
    EXPECT_TRUE(a.composer().composer().isEmpty());
    EXPECT_EQ(requestsTo("/api/v1/messages", "POST"), 1);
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
    EXPECT_EQ(a.composer().composer(), "a pastedpasted");
}

TEST_F(ChatComposerTest, SendRoadOutcomes) {
    struct Case {
        const char* name;
        // Opens a chat on alice's screen and returns its key.
        std::function<std::string(Account& alice, Account& bob)> open;
        // The snack bar's text; none: the message is queued.
        std::function<std::optional<QString>(Account& alice)> shown;
        QString typed = "secret";
    };
    const auto none = [](Account&) { return std::optional<QString>(); };
    const auto text = [](const char* key) {
        return [key](Account&) { return std::optional<QString>(l10n::tr(key)); };
    };
    // The account file cannot be written: a folder stands where its new copy goes.
    const QString blocked =
        folder.path() + "/" + QString::fromStdString(storage_io::accountFileName(origin_, "alice")) + ".tmp";
    const Case cases[] = {
        {"cloud", [this](Account& alice, Account&) { return openChat(alice, "cloud"); }, none},
        {"channel of a plain member",
         [this](Account& alice, Account& bob) {
             const std::string key = joinChannelAsMember(alice, bob);
             alice.screen()->openPeer(key);
             EXPECT_FALSE(input(alice)->isVisible());
             EXPECT_TRUE(test::need<QWidget>(alice.window.get(), "conversation.readOnly")->isVisible());
             return key;
         },
         text("s078")},
        // The key layer's own messages: no key of the peer, no pad.
        {"dh without the peer's key", [this](Account& alice, Account&) { return openChat(alice, "dh"); },
         text("s155")},
        {"otp without a pad", [this](Account& alice, Account&) { return openChat(alice, "otp"); }, text("s154")},
        // The server answers the row reservation with something that is no row.
        {"otp reservation refused",
         [this](Account& alice, Account&) {
             const std::string key = otpChatWithPad(alice);
             server_.injectFault("/api/v1/otp/reserve", devserver::Fault::reply(200, R"({"row":"one"})"));
             return key;
         },
         text("s007")},
        // More than a pad row holds; no reservation is made.
        {"otp, another failure", [this](Account& alice, Account&) { return otpChatWithPad(alice); }, text("s080"),
         QString(5000, u'x')},
        {"cloud, another failure",
         [&, this](Account& alice, Account&) {
             const std::string key = openChat(alice, "cloud");
             EXPECT_TRUE(QDir().mkpath(blocked));
             return key;
         },
         text("s081")},
    };
    Account& alice = open("alice");
    Account& bob = open("bob");
    ChatScreen& a = *alice.screen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = c.open(alice, bob);
        // Opened afresh: no reveal is left from the case before.
        a.openPeer(key);
        const ReplyQuote quote{1, "bob", "earlier"};
        a.composer().drafts().setQuote(key, quote);
        a.composer().setText(c.typed);
        a.rebuild();
        const int posted = requestsTo("/api/v1/messages", "POST");

        runTask(a.send());
        server_.clearFaults();
        QDir(blocked).removeRecursively();
        // Whatever becomes of it, the text and its quote left the composer for the road, and its bubble shows.
        EXPECT_FALSE(a.composer().sending());
        EXPECT_EQ(outboxSize(alice), 0u);
        EXPECT_TRUE(a.composer().composer().isEmpty());
        EXPECT_FALSE(a.composer().drafts().quotes().contains(key));
        EXPECT_TRUE(a.openConversation().revealId().has_value());
        if (const std::optional<QString> shown = c.shown(alice)) {
            // Not sent: it says why on its bubble and waits there, whole, with its quote.
            const auto pending = a.sends().pending(key);
            ASSERT_EQ(pending.size(), 1u);
            EXPECT_EQ(pending.front()->state, SendRoad::State::Failed);
            ASSERT_TRUE(pending.front()->failure.has_value());
            EXPECT_EQ(pending.front()->failure->shown(), *shown);
            EXPECT_EQ(pending.front()->text.text, c.typed);
            EXPECT_EQ(pending.front()->text.quote, quote);
            EXPECT_EQ(requestsTo("/api/v1/messages", "POST"), posted);
            EXPECT_TRUE(waitUntil([&] {
                auto* reason = test::find<QLabel>(alice.window.get(), "pendingStatus.reason");
                return reason != nullptr && reason->isVisible() && reason->text() == *shown;
            })) << shown->toStdString();
            a.composer().deleteUnsent(pending.front()->text.id);
            EXPECT_TRUE(a.sends().pending(key).empty());
        } else {
            // Queued and delivered by the send's own cycle, wrapped in the quote.
            EXPECT_TRUE(alice.snack().isEmpty()) << alice.snack().toStdString();
            EXPECT_TRUE(a.sends().pending(key).empty());
            EXPECT_EQ(requestsTo("/api/v1/messages", "POST"), posted + 1);
            EXPECT_EQ(sentText(alice), quote.wrap("secret", false));
        }
    }
}

// A text refused by the key layer (the key is locked after a restart) never comes back into the composer:
// typing on after each Enter leaves every text whole and apart, each shown as not sent, in the order typed.
// Once the key is open they go out from their bubbles, in that order.
TEST_F(ChatComposerTest, RefusedTextsNeverMergeWithWhatIsTypedNext) {
    Account& alice = open("alice");
    Account& bob = open("bob");
    test::pairDhKeys(*alice.screen()->account().dh, "alice", *bob.screen()->account().dh, "bob");
    const std::string key = openChat(alice, "dh");
    restart(alice);
    ChatScreen& a = *alice.screen();
    ASSERT_FALSE(a.account().dh->identity().has_value()) << "the key is sealed after a restart";
    a.openPeer(key);
    input(alice)->setFocus();
    const std::vector<QString> typed{"slowtype A", "slowtype B", "slowtype C"};
    for (const QString& text : typed) {
        QTest::keyClicks(input(alice), text);
        QTest::keyClick(input(alice), Qt::Key_Return);
    }
    ASSERT_TRUE(waitUntil([&] { return a.sends().idle(); }));
    test::settle(50);
    EXPECT_EQ(input(alice)->toPlainText(), "");
    EXPECT_TRUE(a.composer().composer().isEmpty());
    std::vector<QString> shown;
    for (const SendRoad::Pending* text : a.sends().pending(key)) {
        shown.push_back(text->text.text);
        EXPECT_EQ(text->state, SendRoad::State::Failed);
    }
    EXPECT_EQ(shown, typed);
    EXPECT_EQ(requestsTo("/api/v1/messages", "POST"), 0);

    runTask(a.account().dh->unlock("key password of alice"));
    for (const SendRoad::Pending* text : a.sends().pending(key)) a.composer().sendAgain(text->text.id);
    ASSERT_TRUE(waitUntil([&] { return a.sends().pending(key).empty() && sendsDone(a); }));
    runTask(bob.screen()->refresh());
    std::vector<QString> received;
    const auto snapshot = bob.screen()->account().client->snapshot();
    for (const auto& message : snapshot.at("messages").as_array()) {
        if (json::stringOf(message.as_object(), "sender_id") != "alice") continue;
        received.push_back(runTask(bob.screen()->account().dh->inspectText(message.as_object())));
    }
    EXPECT_EQ(received, typed);
}

TEST_F(ChatComposerTest, TheSwitchesAndTheQuoteDecideWhatIsSent) {
    struct Case {
        bool markdown, trim, signature, quoted;
        const char* typed;
        QString sent;
        const char* contentType;
    };
    const ReplyQuote quote{3, "bob", "question?"};
    // In a cloud chat the preprocessors run first; the quote goes around what they made.
    const Case cases[] = {
        {false, false, false, false, " *a* ", " *a* ", "text/plain; charset=utf-8"},
        {true, false, false, false, " *a* ", " *a* ", "text/markdown; charset=utf-8"},
        {false, true, true, false, "  *a*  ", "*a*\n— alice", "text/plain; charset=utf-8"},
        {false, true, true, true, "  *a*  ", quote.wrap("*a*\n— alice", false), "text/markdown; charset=utf-8"},
        {true, false, false, true, "*a* & 1. b", quote.wrap("*a* & 1. b", true), "text/markdown; charset=utf-8"},
    };
    Account& alice = open("alice");
    open("bob");
    ChatScreen& a = *alice.screen();
    const std::string key = openChat(alice, "cloud");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Composer& composer = a.composer();
        composer.drafts().setMarkdown(key, c.markdown);
        setSwitch(a, "trim", c.trim);
        setSwitch(a, "signature", c.signature);
        if (c.quoted) composer.drafts().setQuote(key, quote);
        composer.setText(c.typed);
        a.rebuild();
        runTask(a.send());
        EXPECT_EQ(sentText(alice), c.sent);
        EXPECT_EQ(json::stringOf(json::objectOrEmpty(lastMessage(alice), "content"), "content_type"), c.contentType);
        EXPECT_FALSE(composer.drafts().quotes().contains(key));
    }
}

// In an otp chat trimming and the signature run inside the pipeline, over the whole text with its quote.
TEST_F(ChatComposerTest, InAPadChatThePipelineTrimsAndSigns) {
    Account& alice = open("alice");
    open("bob");
    ChatScreen& a = *alice.screen();
    const std::string key = otpChatWithPad(alice);
    const ReplyQuote quote{3, "bob", "question?"};
    struct Case {
        bool quoted;
        QString sent;
    };
    const Case cases[] = {
        {false, "*a*\n— alice"},
        {true, quote.wrap("  *a*  ", false).trimmed() + "\n— alice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quoted);
        setSwitch(a, "trim", true);
        setSwitch(a, "signature", true);
        if (c.quoted) a.composer().drafts().setQuote(key, quote);
        a.composer().setText("  *a*  ");
        a.rebuild();
        runTask(a.send());
        EXPECT_TRUE(alice.snack().isEmpty()) << alice.snack().toStdString();
        EXPECT_EQ(sentText(alice), c.sent);
    }
}

TEST_F(ChatComposerTest, OptionsMenuOffersItsEntriesInOrderAndTogglesTheSwitches) {
    Account& alice = open("alice");
    open("bob");
    ChatScreen& a = *alice.screen();
    const std::string key = openChat(alice, "cloud");
    auto* button = alice.window->findChild<QToolButton*>("composer.options");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), l10n::tr("composer_options"));

    QMenu* menu = openOptions(alice);
    ASSERT_NE(menu, nullptr);
    QStringList shown;
    for (const QAction* action : menu->actions()) {
        shown << (action->isSeparator() ? QStringLiteral("-")
                                        : action->text() + (action->isChecked() ? QStringLiteral(" [x]") : QString()));
    }
    EXPECT_EQ(shown, (QStringList{l10n::tr("file_attach"), l10n::tr("file_paste"), l10n::tr("emoji"), "-",
                                  "Markdown", l10n::tr("s104"), l10n::tr("s105")}));
    menu->close();
    // The format's switch is named in the interface's language too.
    runTask(l10n::selectLanguage("hi"));
    menu = openOptions(alice);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().at(4)->text(), l10n::tr("composer_markdown"));
    EXPECT_NE(menu->actions().at(4)->text(), "Markdown");
    menu->close();
    runTask(l10n::selectLanguage("en"));

    // Each switch flips its own state only; markdown is per conversation.
    choose(alice, "markdown");
    EXPECT_TRUE(a.composer().drafts().markdown(key));
    EXPECT_FALSE(a.composer().trimOn());
    choose(alice, "trim");
    choose(alice, "signature");
    EXPECT_TRUE(a.composer().trimOn());
    EXPECT_TRUE(a.composer().signatureOn());
    menu = openOptions(alice);
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator() && action->isCheckable()) {
            EXPECT_TRUE(action->isChecked()) << action->text().toStdString();
        }
    }
    menu->close();
    choose(alice, "markdown");
    choose(alice, "signature");
    EXPECT_FALSE(a.composer().drafts().markdown(key));
    EXPECT_FALSE(a.composer().signatureOn());
    EXPECT_TRUE(a.composer().trimOn());
    const std::string other = openChat(alice, "cloud");
    choose(alice, "markdown");
    EXPECT_EQ(a.composer().drafts().markdownKeys(), std::set<std::string>{other});

    // No menu while a send runs.
    a.composer().beginFileSend();
    a.rebuild();
    EXPECT_FALSE(button->isEnabled());
    a.composer().endFileSend();
    a.rebuild();
    EXPECT_TRUE(button->isEnabled());
}

TEST_F(ChatComposerTest, AnEmojiTakesThePlaceOfTheSelectionOrGoesInAtTheCaret) {
    struct Case {
        const char* text;
        int anchor, position;
        const char* before;  // the text before the emoji; the rest of the text follows it
        const char* after;
    };
    const Case cases[] = {
        {"hello world", 6, 11, "hello ", ""},
        {"hello world", 11, 6, "hello ", ""},  // selected backwards
        {"hello world", 5, 5, "hello", " world"},
        {"hello world", 0, 0, "", "hello world"},
        {"", 0, 0, "", ""},
        {"אב 🎉 x", 3, 5, "אב ", " x"},  // an emoji of two UTF-16 units replaced whole
    };
    Account& alice = open("alice");
    open("bob");
    ChatScreen& a = *alice.screen();
    openChat(alice, "cloud");
    const QString emoji = QString::fromUtf8(MessageEmojiPicker::emoji()[0].data(),
                                            static_cast<qsizetype>(MessageEmojiPicker::emoji()[0].size()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        a.composer().setText(QString::fromUtf8(c.text));
        a.rebuild();
        QTextCursor cursor = input(alice)->textCursor();
        cursor.setPosition(c.anchor);
        cursor.setPosition(c.position, QTextCursor::KeepAnchor);
        input(alice)->setTextCursor(cursor);

        choose(alice, "emoji");
        EmojiGrid* grid = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (grid = alice.window->findChild<EmojiGrid*>("emojiPicker.grid")); }));
        test::settle(20);
        QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cellRect(0).center());

        const QString expected = QString::fromUtf8(c.before) + emoji + QString::fromUtf8(c.after);
        ASSERT_TRUE(waitUntil([&] { return input(alice)->toPlainText() == expected; }))
            << input(alice)->toPlainText().toStdString();
        // An edit like typing: the screen's record follows it.
        EXPECT_EQ(a.composer().composer(), expected);
        EXPECT_FALSE(input(alice)->textCursor().hasSelection());
        EXPECT_EQ(input(alice)->textCursor().position(), QString::fromUtf8(c.before).size() + emoji.size());
    }

    // A dismissed sheet changes nothing.
    a.composer().setText("kept");
    a.rebuild();
    choose(alice, "emoji");
    ASSERT_TRUE(waitUntil([&] { return alice.window->findChild<EmojiGrid*>("emojiPicker.grid") != nullptr; }));
    test::press(alice.window->findChild<EmojiGrid*>("emojiPicker.grid"), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return alice.window->findChild<EmojiGrid*>("emojiPicker.grid") == nullptr; }));
    test::settle(20);
    EXPECT_EQ(input(alice)->toPlainText(), "kept");
    EXPECT_EQ(a.composer().composer(), "kept");
}

TEST_F(ChatComposerTest, AReplyIsQuotedInTheStripAndGoesOutWrappedAroundTheText) {
    Account& alice = open("alice");
    Account& bob = open("bob");
    ChatScreen& a = *alice.screen();
    ChatScreen& b = *bob.screen();
    const std::string key = openChat(alice, "cloud");
    QTest::keyClicks(input(alice), "hello *bob*");
    QTest::keyClick(input(alice), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return a.openConversation().revealId().has_value() && sendsDone(a); }));

    cycle(b);
    b.openPeer(key);
    QToolButton* reply = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        reply = bob.window->findChild<QToolButton*>("bubble.reply");
        return reply != nullptr && reply->isVisible();
    }));
    reply->click();
    ASSERT_TRUE(waitUntil([&] { return b.composer().drafts().quotes().contains(key); }));
    const ReplyQuote quote = b.composer().drafts().quotes().at(key);
    EXPECT_EQ(quote.sequence, json::requireInt(lastMessage(bob), "sequence"));
    EXPECT_EQ(quote.author, "alice");
    EXPECT_EQ(quote.text, "hello *bob*");
    // The strip follows on the screen's next refresh.
    EXPECT_TRUE(waitUntil([&] { return test::need<QWidget>(bob.window.get(), "conversation.reply")->isVisible(); }));
    EXPECT_EQ(test::need<ui::ElidedLabel>(bob.window.get(), "conversation.replyAuthor")->text(), "alice");
    EXPECT_EQ(test::need<ui::ClampedLabel>(bob.window.get(), "conversation.replyText")->text(),
              "hello *bob*");
    EXPECT_TRUE(waitUntil([&] { return input(bob)->hasFocus(); }));

    QTest::keyClicks(input(bob), "a_b *c*");
    QTest::keyClick(input(bob), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return b.openConversation().revealId().has_value() && sendsDone(b); }));
    EXPECT_FALSE(b.composer().drafts().quotes().contains(key));
    EXPECT_FALSE(test::need<QWidget>(bob.window.get(), "conversation.reply")->isVisible());

    // Alice sees the quote (a jump to her message) above bob's text, shown as he typed it.
    cycle(a);
    EXPECT_EQ(sentText(bob), quote.wrap("a_b *c*", false));
    EXPECT_TRUE(waitUntil([&] {
        for (const QString& post : shownPosts(alice)) {
            // One arrow: the reply icon before the name, none in the name's text.
            if (post.contains(" alice\nhello *bob*\n\na_b *c*") && !post.contains("↪")) return true;
        }
        return false;
    })) << shownPosts(alice).join(" | ").toStdString();
}

TEST_F(ChatComposerTest, ReplyQuotesAFilesLabelAndReportsAMessageItCannotRead) {
    struct Case {
        const char* name;
        const char* message;
        std::optional<QString> quoted;  // none: tools_reply_locked
    };
    const Case cases[] = {
        {"file", R"({"sequence":5,"sender_id":"bob","content":{"content_type":"application/json; file"}})",
         l10n::tr("tools_file")},
        {"no content", R"({"sequence":5,"sender_id":"bob"})", std::nullopt},
        {"content type no string", R"({"sequence":5,"sender_id":"bob","content":{"content_type":1}})",
         std::nullopt},
        {"sequence no integer",
         R"({"sequence":"5","sender_id":"bob","content":{"content_type":"application/json; file"}})", std::nullopt},
        {"text that does not decode",
         R"({"sequence":5,"sender_id":"bob","mode":"dh",)"
         R"("content":{"content_type":"text/plain; charset=utf-8","ciphertext":"AAAA"}})",
         std::nullopt},
    };
    Account& alice = open("alice");
    open("bob");
    ChatScreen& a = *alice.screen();
    const std::string key = openChat(alice, "cloud");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a.composer().drafts().dropQuote(key);
        runTask(a.replyTo(json::parseObject(c.message)));
        if (c.quoted) {
            ASSERT_TRUE(a.composer().drafts().quotes().contains(key));
            EXPECT_EQ(a.composer().drafts().quotes().at(key), (ReplyQuote{5, "bob", *c.quoted}));
            EXPECT_TRUE(alice.snack().isEmpty());
        } else {
            EXPECT_FALSE(a.composer().drafts().quotes().contains(key));
            EXPECT_EQ(alice.snack(), l10n::tr("tools_reply_locked"));
            ui::SnackBar::of(alice.window.get())->dismissCurrent();
        }
    }
}

TEST_F(ChatComposerTest, TheQuoteStripsCloseButtonDropsTheQuoteUnlessASendRuns) {
    Account& alice = open("alice");
    open("bob");
    ChatScreen& a = *alice.screen();
    const std::string first = openChat(alice, "cloud");
    const std::string key = openChat(alice, "cloud");
    a.composer().drafts().setQuote(first, ReplyQuote{1, "bob", "first"});
    a.composer().drafts().setQuote(key, ReplyQuote{2, "bob", "second"});
    a.rebuild();
    auto* strip = test::need<QWidget>(alice.window.get(), "conversation.reply");
    auto* close = test::need<QToolButton>(alice.window.get(), "conversation.replyClose");
    ASSERT_TRUE(strip->isVisible());
    EXPECT_EQ(close->toolTip(), l10n::tr("s066"));

    a.composer().beginFileSend();
    a.rebuild();
    close->click();
    EXPECT_TRUE(a.composer().drafts().quotes().contains(key));

    a.composer().endFileSend();
    a.rebuild();
    close->click();
    EXPECT_FALSE(a.composer().drafts().quotes().contains(key));
    EXPECT_TRUE(waitUntil([&] { return !strip->isVisible(); }));
    // Only the open conversation's quote goes.
    EXPECT_TRUE(a.composer().drafts().quotes().contains(first));
}

TEST_F(ChatComposerTest, AScreenClosedUnderTheEmojiSheetOrAReplyIsLeftAlone) {
    struct Case {
        const char* user;
        std::function<QCoro::Task<void>(Account&)> start;
        const char* waitFor;  // the object that shows the operation is under way, if any
    };
    const Case cases[] = {
        {"alice", [](Account& account) { return account.screen()->showEmoji(); }, "emojiPicker.grid"},
        {"carol",
         [](Account& account) {
             return account.screen()->replyTo(json::parseObject(
                 R"({"sequence":5,"sender_id":"bob","content":{"content_type":"text/plain; charset=utf-8"}})"));
         },
         nullptr},
    };
    open("bob");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        Account& account = open(c.user);
        openChat(account, "cloud");
        auto running = c.start(account);
        if (c.waitFor != nullptr) {
            ASSERT_TRUE(waitUntil([&] { return account.window->findChild<QWidget*>(c.waitFor) != nullptr; }));
        }
        account.window.reset();
        EXPECT_NO_THROW(runTask(std::move(running)));
    }
    test::settle(50);
}

TEST_F(ChatComposerTest, ScreenshotsOfTheReplyStripAndTheOptionsMenu) {
    if (!test::screenshotsEnabled()) GTEST_SKIP() << "TAVIK_SCREENSHOTS not set";
    Account& alice = open("alice");
    open("bob");
    ChatScreen& a = *alice.screen();
    const std::string key = openChat(alice, "cloud");
    a.composer().drafts().setQuote(
        key, ReplyQuote{1, "bob",
                        "👍🏽 🇩🇪 🏳️‍🌈 A longer message from bob that needs more than two lines in the strip, so that it "
                        "is cut with an ellipsis at the end of its second line instead of pushing the composer away; "
                        "the rest of it stays in the timeline, where the whole message can be read."});
    a.composer().setText("Sounds good, see you there! 👍 ❤️");
    a.rebuild();
    for (const char* language : {"en", "hi"}) {
        runTask(l10n::selectLanguage(language));
        test::settle(50);
        test::screenshot(alice.window.get(), QStringLiteral("composer-reply-%1").arg(language));
        QMenu* menu = openOptions(alice);
        test::settle(50);
        // The menu is a window of its own: painted over the window's picture where it pops up.
        QPixmap picture = alice.window->grab();
        QPainter painter(&picture);
        painter.drawPixmap(alice.window->mapFromGlobal(menu->pos()), menu->grab());
        painter.end();
        picture.save(QDir(qEnvironmentVariable("TAVIK_SCREENSHOTS"))
                         .filePath(QStringLiteral("composer-options-%1.png").arg(language)));
        menu->close();
    }
    runTask(l10n::selectLanguage("en"));
}

}  // namespace
}  // namespace tavik
