// The chat screen inside the edition: the edition's app bar with its titles, its page frame and its chat
// list, kept in step with the screen's state; back from a conversation through the bar.
#include <QPointer>

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>


#include "support/watch.h"
#include "tavik_messenger/chat/chat_screen_fixture.h"
#include "tavik_messenger/keys/dh_dialog.h"
#include "tavik_messenger/ui/bottom_sheet.h"
#include "tavik_messenger/ui/snack_bar.h"
#include "tavik_messenger/ui/elided_label.h"
#include "tavik_velmo/velmo_presentation.h"

namespace tavik {
namespace {

using test::runTask;
using test::waitUntil;

class ChatEditionTest : public test::ChatScreenTest {
protected:
    // The presentation is set before a test calls open(), so the windows opened in these tests are
    // built with the edition's bar and directory.
    void SetUp() override {
        ChatScreenTest::SetUp();
        presentation = std::make_shared<velmo::VelmoPresentation>(QStringLiteral("Tavik Velmo"), std::nullopt);
    }
    // A missing label gives an empty string, just like an empty label, so polling with this is
    // harmless while the bar is changing, and a failed comparison may mean that the label is not
    // there at all.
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
    // The edition brings its own app bar, so the plain one must not stand in the window beside it.
    EXPECT_EQ(test::find(window, "chatAppBar"), nullptr);
    ASSERT_NE(test::find(window, "velmoDirectory"), nullptr);
    EXPECT_EQ(labelText(window, "appBar.title"), "Tavik Velmo");
    EXPECT_EQ(labelText(window, "appBar.subtitle"), "alice · " + l10n::tr("s053"));
    QWidget* back = test::find(window, "appBar.back");
    // With the list in front, a bar without a back button and a bar with a hidden one are both
    // accepted.
    EXPECT_TRUE(back == nullptr || !back->isVisible());
    test::screenshot(window, "edition-list-en");

    const std::string key = runTask(a.directory().createChat(DirectoryController::newId(), "bob", "cloud", ""));
    cycle(a);
    a.openPeer(key);
    ASSERT_TRUE(waitUntil([&] { return labelText(window, "appBar.title") == "bob"; }, 2000));
    EXPECT_EQ(labelText(window, "appBar.subtitle"), l10n::tr("s060"));
    // Looked up again, because the earlier lookup may have given null while the list was in front.
    back = test::find(window, "appBar.back");
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(back->isVisible());
    test::screenshot(window, "edition-open-en");
    // A refresh changes the bar's actions (the sync action is off while it runs); the bar takes them in
    // place instead of being made anew twice a cycle.
    const QPointer<QWidget> bar = test::find(window, "appBar");
    // The QPointer turns null when its widget is destroyed, so a bar made anew fails the
    // comparison even if it lands at the same address.
    cycle(a);
    EXPECT_EQ(test::find(window, "appBar"), bar.data());
    EXPECT_EQ(labelText(window, "appBar.title"), "bob");
    // This pointer was taken before the cycle, so the click relies on the refresh having kept the
    // button too.
    test::click(back);
    EXPECT_TRUE(a.openConversation().listShown());
    ASSERT_TRUE(waitUntil([&] { return labelText(window, "appBar.title") == "Tavik Velmo"; }, 2000));
}


// In the edition at the usual window sizes: a notice stands above the composer, and the key panel stands
// under the app bar, which stays readable, over the dimmed conversation.
TEST_F(ChatEditionTest, NoticesStayAboveTheComposerAndTheKeyPanelUnderTheAppBar) {
    Account& alice = open("alice");
    signedIn("bob");
    ChatScreen& a = *alice.screen();
    QWidget* window = alice.window.get();
    const std::string key = runTask(a.directory().createChat(DirectoryController::newId(), "bob", "cloud", ""));
    cycle(a);
    a.openPeer(key);
    ASSERT_TRUE(waitUntil([&] { return labelText(window, "appBar.title") == "bob"; }, 2000));
    for (const char* code : {"en", "hi"}) {
        runTask(l10n::selectLanguage(code));
        for (const QSize size : {QSize(800, 700), QSize(1280, 800)}) {
            SCOPED_TRACE(code + std::string(" ") + std::to_string(size.width()));
            window->resize(size);
            ASSERT_TRUE(waitUntil([&] { return window->size() == size; }, 2000));
            test::settle(30);
            const QString suffix = QStringLiteral("-%1-%2").arg(size.width()).arg(QString::fromLatin1(code));

            ui::SnackBar* snack = ui::SnackBar::of(window);
            // A minute is far longer than one round takes, so the notice cannot run out while it
            // is measured; it is dismissed by hand below.
            snack->post({l10n::tr("safety_report_sent"), {}, {}, std::chrono::milliseconds(60000)});
            QWidget* composer = test::need(window, "composer");
            // The composer sits deeper in the widget tree, so its top edge is mapped to window
            // coordinates before it is compared.
            const int composerTop = composer->mapTo(window, QPoint(0, 0)).y();
            EXPECT_LE(snack->geometry().bottom(), composerTop) << "the composer stays reachable";
            // Keeps the notice to about one line: with a line spacing of 20 the limit is max(40,
            // 20) + 8 = 48 pixels, and with 44 it is 52.
            EXPECT_LE(snack->height(), std::max(40, snack->fontMetrics().lineSpacing()) + 8);
            test::screenshot(window, "edition-snack" + suffix);
            snack->dismissCurrent();

            // The task finishes when the dialog closes, so it is watched here and not run to its
            // end, which would block before the dialog could be measured.
            auto closed = test::watch(dh_dialog::showDhDialog(&a, a.account().dh, "bob", false, "keys"));
            DhDialog* keys = nullptr;
            ASSERT_TRUE(waitUntil([&] { return (keys = window->findChild<DhDialog*>()) != nullptr; }, 5000));
            auto* panel = qobject_cast<ui::BottomSheet*>(ui::ModalSurface::of(keys));
            ASSERT_NE(panel, nullptr);
            QWidget* bar = test::need(window, "appBar");
            // Mapping the point (0, height) gives the bar's lower edge in the window, the highest
            // place where the panel may begin.
            EXPECT_GE(panel->panel()->geometry().top(), bar->mapTo(window, QPoint(0, bar->height())).y());
            EXPECT_LE(panel->panel()->geometry().bottom(), window->height());
            test::settle(30);
            test::screenshot(window, "edition-key-panel" + suffix);
            test::press(keys, Qt::Key_Escape);
            // Waiting for the close keeps the next round from finding this round's dialog in the
            // window.
            ASSERT_TRUE(waitUntil([&] { return closed->done; }, 5000));
        }
    }
    // The loop ends in Hindi and the language does not belong to one window, so English is put
    // back for what runs next.
    runTask(l10n::selectLanguage("en"));
}

}  // namespace
}  // namespace tavik
