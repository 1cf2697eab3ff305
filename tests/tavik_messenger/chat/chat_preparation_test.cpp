// The server's preparation step of cloud sends on the chat screen: what is queued after each choice, and
// texts whose preparation cannot be had now: they wait, visible and in order, without a dialog each.
#include <gtest/gtest.h>

#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/chat/chat_screen_fixture.h"
#include "tavik_messenger/storage/storage_io.h"
#include "tavik_messenger/ui/adaptive_dialog.h"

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
        if (c.enabled) {
            server_.state().prepareOutgoing("upper");
        } else {
            server_.state().stopPreparingOutgoing();
        }
        const std::size_t before = posted().size();
        openChat(alice, "hello bob");
        startSend(a);
        if (c.press != nullptr) {
            ASSERT_TRUE(waitUntil([&] { return dialog(alice) != nullptr; }));
            test::click(find(dialog(alice), c.press));
        }
        ASSERT_TRUE(waitUntil([&] { return sendsDone(a); }));
        EXPECT_EQ(dialog(alice), nullptr);
        if (c.queued) {
            ASSERT_TRUE(waitUntil([&] { return posted().size() == before + 1; }));
            EXPECT_EQ(posted().back(), *c.queued);
            EXPECT_TRUE(a.composer().composer().isEmpty());
        } else {
            // Back to editing: into the composer, which was left empty, and out of the road.
            test::settle(50);
            EXPECT_EQ(posted().size(), before);
            EXPECT_EQ(a.composer().composer(), "hello bob");
            EXPECT_TRUE(waitUntil([&] { return input(alice)->toPlainText() == "hello bob"; }));
            EXPECT_TRUE(a.sends().idle());
            a.composer().setText({});
            a.rebuild();
        }
    }
}

// A server that answers the preparation with nothing yet, or with an error of its own, holds no text back for
// good and raises no dialog: every text shows at once, waits in the order typed, and goes when it answers.
TEST_F(ChatPreparationTest, TextsWhosePreparationCannotBeHadNowWaitInOrderWithoutADialog) {
    struct Case {
        const char* name;
        std::function<void(devserver::DevServer&)> hold;
    };
    const Case cases[] = {
        {"no result yet", [](devserver::DevServer& s) { s.state().prepareOutgoing("unavailable"); }},
        {"server error",
         [](devserver::DevServer& s) {
             s.state().prepareOutgoing("upper");
             s.injectFault(kPreparePath, devserver::Fault::reply(503, R"({"error":"unavailable"})"));
         }},
    };
    open("bob");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clearFaults();
        c.hold(server_);
        Account& alice = open("alice" + std::to_string(&c - cases));
        ChatScreen& a = *alice.screen();
        const std::string key = openChat(alice, "one");
        startSend(a);
        for (const char* text : {"two", "three"}) {
            QTest::keyClicks(input(alice), text);
            startSend(a);
        }
        // All three shown at once, in the order typed, the composer free.
        EXPECT_TRUE(a.composer().composer().isEmpty());
        std::vector<QString> shown;
        for (const SendRoad::Pending* text : a.sends().pending(key)) shown.push_back(text->text.text);
        EXPECT_EQ(shown, (std::vector<QString>{"one", "two", "three"}));
        ASSERT_TRUE(waitUntil([&] {
            const auto texts = a.sends().pending(key);
            return texts.size() == 3 && std::all_of(texts.begin(), texts.end(), [](const SendRoad::Pending* t) {
                       return t->state == SendRoad::State::Waiting;
                   });
        }));
        test::settle(100);
        EXPECT_EQ(dialog(alice), nullptr);
        // The second one is deleted from its bubble before the server comes back.
        const std::string second = a.sends().pending(key)[1]->text.id;
        a.composer().deleteUnsent(second);
        EXPECT_EQ(a.sends().pending(key).size(), 2u);

        const std::size_t before = posted().size();
        server_.clearFaults();
        server_.state().stopPreparingOutgoing();
        // The next poll cycle finds the server answering again.
        runTask(a.refresh());
        ASSERT_TRUE(waitUntil([&] { return posted().size() == before + 2 && sendsDone(a); }, 15000));
        const std::vector<std::string> all = posted();
        EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()), (std::vector<std::string>{"one", "three"}));
        EXPECT_TRUE(a.sends().pending(key).empty());
        EXPECT_EQ(dialog(alice), nullptr);
    }
}

TEST_F(ChatPreparationTest, Screenshots) {
    if (!test::screenshotsEnabled()) GTEST_SKIP() << "TAVIK_SCREENSHOTS is not set";
    open("bob");
    for (const char* code : {"en", "hi"}) {
        runTask(l10n::selectLanguage(code));
        server_.clearFaults();
        server_.state().prepareOutgoing("unavailable");
        Account& alice = open(std::string("shot") + code);
        ChatScreen& a = *alice.screen();
        const std::string key =
            openChat(alice, "Can we move the meeting to Thursday afternoon? I have a clash in the morning.");
        startSend(a);
        QTest::keyClicks(input(alice), "And lunch after?");
        startSend(a);
        // Waiting for the server, the first past the two seconds after which the state shows.
        ASSERT_TRUE(waitUntil([&] { return find(alice.window.get(), "pendingStatus.clock") != nullptr; }, 4000));
        test::settle(30);
        test::screenshot(alice.window.get(), QString("chat-pending-waiting-") + code);
        // Not sent: the account file cannot be written when the server answers again.
        const QString blocked = folder.path() + "/" +
                                QString::fromStdString(storage_io::accountFileName(origin_, alice.user)) + ".tmp";
        ASSERT_TRUE(QDir().mkpath(blocked));
        server_.state().stopPreparingOutgoing();
        runTask(a.refresh());
        ASSERT_TRUE(waitUntil([&] { return find(alice.window.get(), "pendingStatus.retry") != nullptr; }, 15000));
        test::settle(30);
        test::screenshot(alice.window.get(), QString("chat-not-sent-") + code);
        ASSERT_TRUE(QDir(blocked).removeRecursively());
    }
    accounts.clear();
    runTask(l10n::selectLanguage("en"));
}

}  // namespace
}  // namespace tavik
