// The server's preparation step of cloud sends on the chat screen: what is queued after each choice, the
// pending bubble's delay on the screen's clock, and the four ways a running preparation is given up.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/chat/chat_screen_fixture.h"
#include "tavik_messenger/ui/adaptive_dialog.h"
#include "tavik_messenger/ui/one_shot.h"

namespace tavik {
namespace {

using namespace std::chrono_literals;
using test::find;
using test::need;
using test::runTask;
using test::waitUntil;

constexpr const char* kPreparePath = "/api/v1/messages/prepare-outgoing";

class ChatPreparationTest : public test::ChatScreenTest {
protected:
    static test::Found<QPlainTextEdit> input(const Account& account) {
        return test::lookUp<QPlainTextEdit>(account.window.get(), "composer.input");
    }
    static ui::AdaptiveDialog* dialog(const Account& account) {
        for (auto* d : account.window->findChildren<ui::AdaptiveDialog*>()) {
            if (d->isVisible()) return d;
        }
        return nullptr;
    }
    static test::Found<QWidget> pending(const Account& account) {
        return test::lookUp(account.window.get(), "conversation.pending");
    }
    // A cloud chat between alice and bob, opened on alice's screen with `text` typed into the composer.
    std::string openChat(Account& alice, const QString& text) {
        ChatScreen& a = *alice.screen();
        const std::string key =
            runTask(a.directory().createChat(DirectoryController::newId(), "bob", "cloud", ""));
        a.openPeer(key);
        input(alice)->setFocus();
        QTest::keyClicks(input(alice), text);
        return key;
    }
    // The texts the server took for delivery, oldest first.
    std::vector<std::string> posted() {
        std::vector<std::string> texts;
        for (const auto& message : server_.state().messages) {
            const auto& content = message.at("content").as_object();
            texts.push_back(toString(base64::decode(json::stringOf(content, "body"))));
        }
        return texts;
    }
    // Starts a send that runs on by itself; the test watches the screen meanwhile.
    static void startSend(ChatScreen& screen) {
        auto sending = screen.send();
        (void)sending;
    }
};

TEST_F(ChatPreparationTest, WhatIsQueuedFollowsTheServersAnswerAndTheUsersChoice) {
    struct Case {
        const char* name;
        bool enabled;
        // Pressed in the preview; none: no preview may open.
        const char* press;
        // None: nothing queued, the composer keeps the text.
        std::optional<std::string> queued;
    };
    const Case cases[] = {
        {"server without the step", false, nullptr, "hello bob"},
        {"processed version chosen", true, "outgoingSendResult", "HELLO BOB"},
        {"original chosen", true, "outgoingSendOriginal", "hello bob"},
        {"back to editing", true, "outgoingEdit", std::nullopt},
    };
    Account& alice = open("alice");
    open("bob");
    ChatScreen& a = *alice.screen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.state().outgoingPreparation = {c.enabled, "upper"};
        const std::size_t before = posted().size();
        openChat(alice, "hello bob");
        startSend(a);
        if (c.press != nullptr) {
            ASSERT_TRUE(waitUntil([&] { return dialog(alice) != nullptr; }));
            // The dialog is up: nothing is running that the bubble could cancel.
            EXPECT_FALSE(a.composer().preparationCancellable());
            test::click(find(dialog(alice), c.press));
        }
        ASSERT_TRUE(waitUntil([&] { return sendsDone(a); }));
        EXPECT_EQ(dialog(alice), nullptr);
        EXPECT_FALSE(a.composer().preparationCancel());
        if (c.queued) {
            ASSERT_TRUE(waitUntil([&] { return posted().size() == before + 1; }));
            EXPECT_EQ(posted().back(), *c.queued);
            EXPECT_TRUE(a.composer().composer().isEmpty());
        } else {
            test::settle(50);
            EXPECT_EQ(posted().size(), before);
            EXPECT_EQ(a.composer().composer(), "hello bob");
            EXPECT_EQ(input(alice)->toPlainText(), "hello bob");
            EXPECT_FALSE(a.openConversation().revealId().has_value());
        }
    }
}

TEST_F(ChatPreparationTest, ARunningPreparationIsGivenUpByEachOfItsFourTriggers) {
    struct Case {
        const char* name;
        // Gives the preparation up; returns the composer text expected afterwards.
        std::function<QString(Account&)> trigger;
        bool disposes = false;
    };
    const Case cases[] = {
        {"cancel button",
         [](Account& account) {
             // The button sits in the pending bubble, which shows once the send has run for 2 s.
             EXPECT_TRUE(waitUntil([&] { return pending(account)->isVisible(); }, 4000));
             auto* cancel = need<QToolButton>(account.window.get(), "conversation.pendingCancel");
             EXPECT_TRUE(cancel->isVisible());
             test::click(cancel);
             return QString("draft");
         }},
        {"cancel button after typing the next message",
         [](Account& account) {
             // The text was taken when the send started: typing the next one leaves the send running.
             QTest::keyClicks(input(account), "next");
             test::settle(30);
             EXPECT_FALSE(account.screen()->composer().preparationCancel()->done());
             EXPECT_TRUE(waitUntil([&] { return pending(account)->isVisible(); }, 4000));
             test::click(need<QToolButton>(account.window.get(), "conversation.pendingCancel"));
             return QString("next");
         }},
        {"another conversation opened",
         [](Account& account) {
             ChatScreen& screen = *account.screen();
             const std::string other =
                 runTask(screen.directory().createChat(DirectoryController::newId(), "bob", "cloud", ""));
             screen.openPeer(other);
             return QString();
         }},
        {"screen closed",
         [](Account& account) {
             account.window.reset();
             return QString();
         },
         true},
    };
    open("bob");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clearFaults();
        server_.state().outgoingPreparation = {true, "upper"};
        server_.injectFault(kPreparePath, devserver::Fault::silence());
        Account& alice = open("alice" + std::to_string(&c - cases));
        ChatScreen& a = *alice.screen();
        const std::string key = openChat(alice, "draft");
        startSend(a);
        ASSERT_TRUE(waitUntil([&] { return a.composer().preparationCancellable(); }));
        const std::size_t before = posted().size();

        const QString left = c.trigger(alice);
        if (c.disposes) {
            test::settle(50);
            EXPECT_EQ(posted().size(), before);
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return sendsDone(a); }, 1000));
        test::settle(50);
        EXPECT_EQ(posted().size(), before);
        EXPECT_EQ(dialog(alice), nullptr);
        EXPECT_FALSE(a.composer().preparationCancellable());
        EXPECT_FALSE(a.composer().pendingShown());
        EXPECT_FALSE(a.composer().preparationCancel());
        EXPECT_FALSE(a.openConversation().revealId().has_value());
        if (!left.isEmpty()) {
            // The cancelled text comes back whole: into the composer when nothing was typed since, else
            // beside it as unsent, never run together with the newer text.
            EXPECT_EQ(a.composer().composer(), left);
            EXPECT_EQ(input(alice)->toPlainText(), left);
            const auto& unsent = a.sendQueues().find(key)->unsent();
            if (left == "draft") {
                EXPECT_TRUE(unsent.empty());
            } else {
                ASSERT_EQ(unsent.size(), 1u);
                EXPECT_EQ(unsent.front().text, "draft");
                auto* row = need<QWidget>(alice.window.get(), "conversation.unsent");
                ASSERT_TRUE(waitUntil([&] { return row->isVisible(); }));
                auto* edit = need<QToolButton>(alice.window.get(), "conversation.unsentEdit");
                EXPECT_FALSE(edit->isEnabled());
                // Once the composer is empty the unsent text can be taken back to be edited.
                input(alice)->clear();
                ASSERT_TRUE(waitUntil([&] { return edit->isEnabled(); }));
                test::click(edit);
                EXPECT_EQ(a.composer().composer(), "draft");
                EXPECT_EQ(input(alice)->toPlainText(), "draft");
                EXPECT_TRUE(unsent.empty());
                EXPECT_FALSE(need<QWidget>(alice.window.get(), "conversation.unsent")->isVisible());
            }
        } else {
            // The conversation that was left keeps its text as its draft.
            EXPECT_EQ(a.composer().drafts().draft(key), "draft");
        }
    }
}

TEST_F(ChatPreparationTest, ThePendingBubbleWaitsTwoSecondsFromTheStartOfTheSendOnTheScreensClock) {
    Account& alice = open("alice");
    open("bob");
    ChatScreen& a = *alice.screen();
    const std::string key = openChat(alice, "draft");
    const Composer& composer = a.composer();
    const auto start = clock;
    a.composer().followSend(key, "draft", start);

    // Busy again at 1.9 s: 0.1 s left, and a request that ends before that never shows the bubble.
    clock = start + 1900ms;
    a.preparationBusy(true);
    test::settle(30);
    EXPECT_FALSE(composer.pendingShown());
    a.preparationBusy(false);
    test::settle(250);
    EXPECT_FALSE(composer.pendingShown());
    EXPECT_FALSE(pending(alice)->isVisible());

    // At 1.95 s the rest of the delay runs out shortly.
    clock = start + 1950ms;
    a.preparationBusy(true);
    EXPECT_FALSE(composer.pendingShown());
    ASSERT_TRUE(waitUntil([&] { return composer.pendingShown(); }, 1000));
    EXPECT_TRUE(pending(alice)->isVisible());
    a.preparationBusy(false);
    EXPECT_FALSE(composer.pendingShown());
    EXPECT_FALSE(pending(alice)->isVisible());

    // After a long preparation (the dialog was up for minutes) it comes back on the next turn.
    clock = start + 5min;
    a.preparationBusy(true);
    ASSERT_TRUE(waitUntil([&] { return composer.pendingShown(); }, 50));
    EXPECT_TRUE(pending(alice)->isVisible());
    // Not for another conversation.
    a.composer().followSend("elsewhere", "draft", start);
    a.rebuild();
    EXPECT_FALSE(pending(alice)->isVisible());
    a.preparationBusy(false);
}

TEST_F(ChatPreparationTest, Screenshots) {
    if (!test::screenshotsEnabled()) GTEST_SKIP() << "TAVIK_SCREENSHOTS is not set";
    open("bob");
    for (const char* code : {"en", "hi"}) {
        runTask(l10n::selectLanguage(code));
        server_.clearFaults();
        server_.state().outgoingPreparation = {true, "upper"};
        server_.injectFault(kPreparePath, devserver::Fault::silence());
        Account& alice = open(std::string("shot") + code);
        ChatScreen& a = *alice.screen();
        openChat(alice, "Can we move the meeting to Thursday afternoon? I have a clash in the morning.");
        startSend(a);
        ASSERT_TRUE(waitUntil([&] { return pending(alice)->isVisible(); }, 4000));
        test::settle(30);
        test::screenshot(alice.window.get(), QString("chat-pending-bubble-") + code);
        // Cancelled with newer words in the composer, the text waits beside it as unsent.
        QTest::keyClicks(input(alice), "And lunch after?");
        test::click(find(alice.window.get(), "conversation.pendingCancel"));
        ASSERT_TRUE(waitUntil([&] { return sendsDone(a); }));
        ASSERT_TRUE(waitUntil([&] { return need<QWidget>(alice.window.get(), "conversation.unsent")->isVisible(); }));
        test::settle(30);
        test::screenshot(alice.window.get(), QString("chat-unsent-") + code);
    }
    accounts.clear();
    runTask(l10n::selectLanguage("en"));
}

}  // namespace
}  // namespace tavik
