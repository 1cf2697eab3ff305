// The chat screen inside the edition: the edition's app bar with its titles, its page frame and its chat
// list, kept in step with the screen's state; back from a conversation through the bar.
#include <QPointer>

#include <gtest/gtest.h>


#include "tavik_messenger/chat/chat_screen_fixture.h"
#include "tavik_messenger/ui/elided_label.h"
#include "tavik_velmo/velmo_presentation.h"

namespace tavik {
namespace {

using test::runTask;
using test::waitUntil;

class ChatEditionTest : public test::ChatScreenTest {
protected:
    void SetUp() override {
        ChatScreenTest::SetUp();
        presentation = std::make_shared<velmo::VelmoPresentation>(QStringLiteral("Tavik Velmo"), std::nullopt);
    }
    static QString labelText(QWidget* window, const char* name) {
        auto* label = test::find<ui::ElidedLabel>(window, name);
        return label != nullptr ? label->text() : QString();
    }
};

TEST_F(ChatEditionTest, TheEditionsBarFrameAndListFollowTheScreen) {
    Account& alice = open("alice");
    signedIn("bob");
    ChatScreen& a = *alice.screen();
    QWidget* window = alice.window.get();
    EXPECT_EQ(test::find(window, "chatAppBar"), nullptr);
    ASSERT_NE(test::find(window, "velmoDirectory"), nullptr);
    EXPECT_EQ(labelText(window, "appBar.title"), "Tavik Velmo");
    EXPECT_EQ(labelText(window, "appBar.subtitle"), "alice · " + l10n::tr("s053"));
    QWidget* back = test::find(window, "appBar.back");
    EXPECT_TRUE(back == nullptr || !back->isVisible());
    test::screenshot(window, "edition-list-en");

    const std::string key = runTask(a.directory().createChat(DirectoryController::newId(), "bob", "cloud", ""));
    cycle(a);
    a.openPeer(key);
    ASSERT_TRUE(waitUntil([&] { return labelText(window, "appBar.title") == "bob"; }, 2000));
    EXPECT_EQ(labelText(window, "appBar.subtitle"), l10n::tr("s060"));
    back = test::find(window, "appBar.back");
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(back->isVisible());
    test::screenshot(window, "edition-open-en");
    // A refresh changes the bar's actions (the sync action is off while it runs); the bar takes them in
    // place instead of being made anew twice a cycle.
    const QPointer<QWidget> bar = test::find(window, "appBar");
    cycle(a);
    EXPECT_EQ(test::find(window, "appBar"), bar.data());
    EXPECT_EQ(labelText(window, "appBar.title"), "bob");
    test::click(back);
    EXPECT_TRUE(a.state().listShown);
    ASSERT_TRUE(waitUntil([&] { return labelText(window, "appBar.title") == "Tavik Velmo"; }, 2000));
}

}  // namespace
}  // namespace tavik
