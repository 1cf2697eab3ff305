// Two accounts against the local server set up end-to-end protection the way a person does: each makes a
// DH identity in the key dialog from the app bar, they compare fingerprints and pin each other's key (one of
// them from the key button of a message it cannot read yet), and dh messages go both ways through the
// composer; then both import the same pad file in the pad dialog and otp messages go both ways.
#include <QCheckBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "message_pipeline/dh/dh_helpers.h"
#include "message_pipeline/otp/pad_fixture.h"
#include "platform/platform_registry.h"
#include "support/fake_platform.h"
#include "tavik_messenger/chat/chat_screen_fixture.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/keys/dh_dialog.h"
#include "tavik_messenger/keys/otp_controller.h"
#include "tavik_messenger/keys/otp_dialog.h"
#include "tavik_messenger/keys/selectable_token.h"
#include "tavik_messenger/timeline/post_text_view.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/text_field.h"

namespace tavik {
namespace {

using test::find;
using test::runTask;
using test::waitUntil;

class ChatKeyDialogsTest : public test::ChatScreenTest {
protected:
    void SetUp() override {
        ChatScreenTest::SetUp();
        registry.set<platform::FilePickers>(platform::keys::kFilePickers, pickers);
        usePlatformServices(&registry);
    }
    void TearDown() override {
        ChatScreenTest::TearDown();
        usePlatformServices(nullptr);
    }

    static void tap(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(waitUntil([widget] { return widget->isVisible() && widget->isEnabled(); }, 5000));
        test::click(widget);
    }
    template <typename Dialog>
    static Dialog* dialogOf(const Account& account, const char* name) {
        for (auto* d : account.window->findChildren<Dialog*>(name)) {
            if (d->isVisible()) return d;
        }
        return nullptr;
    }
    static QWidget* part(KeyFlowFrame* frame, const char* name) {
        return frame != nullptr && frame->body() != nullptr ? find(frame->body(), name) : nullptr;
    }
    static void typeInto(KeyFlowFrame* frame, const char* field, const QString& text) {
        auto* f = frame != nullptr ? find<ui::TextField>(frame->body(), field) : nullptr;
        ASSERT_NE(f, nullptr) << field;
        f->lineEdit()->setText(text);
    }
    static bool idle(KeyFlowFrame* frame) {
        return waitUntil([frame] { return !frame->busy(); }, 20000);
    }
    static QStringList shownPosts(const Account& account) {
        QStringList texts;
        for (const auto* view : account.window->findChildren<PostTextView*>()) {
            if (view->isVisible()) texts << view->shownText();
        }
        return texts;
    }
    void say(Account& account, const QString& text) {
        auto* input = account.window->findChild<QPlainTextEdit*>("composer.input");
        ASSERT_NE(input, nullptr);
        input->setFocus();
        QTest::keyClicks(input, text);
        QTest::keyClick(input, Qt::Key_Return);
        ChatScreen& screen = *account.screen();
        ASSERT_TRUE(waitUntil([&] { return sendsDone(screen); }, 20000));
        EXPECT_EQ(account.snack(), QString());
        EXPECT_TRUE(screen.composer().composer().isEmpty());
    }
    // Opens the chat afresh on the account's screen and waits for a bubble's key button; null when none
    // shows.
    QWidget* keyButtonIn(Account& account, const std::string& key) {
        ChatScreen& screen = *account.screen();
        cycle(screen);
        screen.openPeer(key);
        QWidget* keys = nullptr;
        waitUntil(
            [&] {
                for (auto* button : account.window->findChildren<QPushButton*>("bubble.keys")) {
                    if (button->isVisible()) keys = button;
                }
                return keys != nullptr;
            },
            20000);
        return keys;
    }
    // Reads the message on the other side.
    void sees(Account& account, const std::string& key, const QString& text) {
        ChatScreen& screen = *account.screen();
        cycle(screen);
        screen.openPeer(key);
        EXPECT_TRUE(waitUntil([&] { return shownPosts(account).contains(text); }, 20000))
            << shownPosts(account).join(" | ").toStdString();
    }

    // Makes the account's identity in the key dialog of the app bar; returns the fingerprint it shows.
    QString createIdentity(Account& account, const QString& password) {
        tap(find(account.window.get(), "chatAppBar.lock"));
        DhDialog* dialog = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (dialog = dialogOf<DhDialog>(account, "dhDialog")) != nullptr; }));
        if (dialog == nullptr) return {};
        tap(part(dialog, "dh.s294"));
        typeInto(dialog, "dh.field.s290", password);
        typeInto(dialog, "dh.field.s292", password);
        tap(dialog->primaryButton());
        EXPECT_TRUE(idle(dialog));
        EXPECT_EQ(dialog->step(), DhDialog::Step::Success);
        auto* own = static_cast<SelectableToken*>(part(dialog, "own-fingerprint"));
        const QString fingerprint = own != nullptr ? own->text() : QString();
        tap(dialog->backButton());
        tap(dialog->backButton());
        EXPECT_TRUE(waitUntil([&] { return dialogOf<DhDialog>(account, "dhDialog") == nullptr; }));
        return fingerprint;
    }

    // In an open key dialog: fetches the peer's key, checks its fingerprint against what the peer's own
    // dialog showed, ticks and pins it.
    void verify(DhDialog* dialog, const QString& expected) {
        ASSERT_NE(dialog, nullptr);
        // The verify step fetches only when asked.
        tap(part(dialog, "dh.s303"));
        ASSERT_TRUE(waitUntil([&] { return part(dialog, "peer-fingerprint") != nullptr; }, 20000));
        ASSERT_TRUE(idle(dialog));
        EXPECT_EQ(static_cast<SelectableToken*>(part(dialog, "peer-fingerprint"))->text(), expected);
        tap(part(dialog, "dh.s305"));
        tap(dialog->primaryButton());
    }

    // Imports the pad file in the pad dialog of the app bar and chooses it for the chat.
    void importAndSelect(Account& account, const std::string& path) {
        tap(find(account.window.get(), "chatAppBar.menu_book"));
        OtpDialog* dialog = nullptr;
        ASSERT_TRUE(
            waitUntil([&] { return (dialog = dialogOf<OtpDialog>(account, "otpDialog")) != nullptr; }));
        pickers->openAnswer = {path};
        tap(part(dialog, "otpPick"));
        ASSERT_TRUE(idle(dialog));
        ASSERT_TRUE(dialog->inForm());
        typeInto(dialog, "otpPassword", "pad password of " + QString::fromStdString(account.user));
        tap(dialog->primaryButton());
        ASSERT_TRUE(idle(dialog));
        ASSERT_FALSE(dialog->inForm());
        QWidget* block = part(dialog, (std::string("otpPad.") + test::kPadId).c_str());
        ASSERT_NE(block, nullptr);
        tap(find(block, "otpSelect"));
        ASSERT_TRUE(idle(dialog));
        EXPECT_EQ(dialog->message(), std::nullopt);
        tap(dialog->backButton());
        ASSERT_TRUE(waitUntil([&] { return dialogOf<OtpDialog>(account, "otpDialog") == nullptr; }));
    }

    platform::PlatformRegistry registry;
    std::shared_ptr<test::FakeFilePickers> pickers = std::make_shared<test::FakeFilePickers>();
};

TEST_F(ChatKeyDialogsTest, TwoAccountsVerifyEachOtherInTheKeyDialogAndExchangeDhMessages) {
    Account& alice = open("alice");
    Account& bob = open("bob");
    ChatScreen& a = *alice.screen();
    ChatScreen& b = *bob.screen();
    const std::string key = runTask(a.directory().createChat(DirectoryController::newId(), "bob", "dh", ""));
    a.openPeer(key);
    cycle(b);
    b.openPeer(key);

    const QString aliceFingerprint = createIdentity(alice, "alice's key password");
    const QString bobFingerprint = createIdentity(bob, "bob's key password");
    ASSERT_EQ(aliceFingerprint.size(), 64);
    EXPECT_EQ(aliceFingerprint,
              QString::fromStdString(dh_helpers::publicFingerprint(*a.account().dh->ownPublic())));

    // Without bob's key pinned alice's send is refused: the text waits in its bubble as not sent, with the
    // key layer's reason, and the composer is free. She deletes it from there.
    auto* input = test::need<QPlainTextEdit>(alice.window.get(), "composer.input");
    input->setFocus();
    QTest::keyClicks(input, "too early");
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return sendsDone(a); }, 20000));
    ASSERT_EQ(a.sends().pending(key).size(), 1u);
    EXPECT_EQ(a.sends().pending(key).front()->state, SendRoad::State::Failed);
    EXPECT_EQ(a.composer().composer(), "");
    QWidget* remove = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        remove = find(alice.window.get(), "pendingStatus.delete");
        return remove != nullptr && remove->isVisible();
    }));
    tap(remove);
    ASSERT_TRUE(waitUntil([&] { return a.sends().pending(key).empty(); }));

    tap(find(alice.window.get(), "chatAppBar.lock"));
    ASSERT_TRUE(waitUntil([&] { return dialogOf<DhDialog>(alice, "dhDialog") != nullptr; }));
    verify(dialogOf<DhDialog>(alice, "dhDialog"), bobFingerprint);
    ASSERT_TRUE(waitUntil([&] { return dialogOf<DhDialog>(alice, "dhDialog") == nullptr; }));
    ASSERT_EQ(a.account().dh->pinnedKey("bob"), b.account().dh->ownPublic());

    input->clear();
    a.composer().setText(QString());
    say(alice, "meet at the bridge");

    // Bob cannot read it before he pins alice's key: the bubble's key button takes him to the dialog.
    QWidget* keys = keyButtonIn(bob, key);
    ASSERT_NE(keys, nullptr) << "no bubble shows its key button";
    EXPECT_FALSE(shownPosts(bob).contains("meet at the bridge"));
    tap(keys);
    ASSERT_TRUE(waitUntil([&] { return dialogOf<DhDialog>(bob, "dhDialog") != nullptr; }));
    // The failure names the verify step.
    EXPECT_EQ(dialogOf<DhDialog>(bob, "dhDialog")->step(), DhDialog::Step::Verify);
    verify(dialogOf<DhDialog>(bob, "dhDialog"), aliceFingerprint);
    ASSERT_TRUE(waitUntil([&] { return dialogOf<DhDialog>(bob, "dhDialog") == nullptr; }));
    // The screen rebuilds after the dialog and the bubble decodes again.
    EXPECT_TRUE(waitUntil([&] { return shownPosts(bob).contains("meet at the bridge"); }, 20000))
        << shownPosts(bob).join(" | ").toStdString();

    say(bob, "see you there");
    sees(alice, key, "see you there");
    // The server only ever held sealed text.
    for (const auto& request : server_.requests()) {
        if (request.path == "/api/v1/messages") {
            EXPECT_FALSE(request.body.contains("meet at the bridge"));
            EXPECT_FALSE(request.body.contains("see you there"));
        }
    }
}

// A restart locks bob's key and keeps alice verified: the key button of a red bubble opens the unlock step,
// and once the key is open the dialog closes and the message reads, without verifying alice again.
TEST_F(ChatKeyDialogsTest, AfterARestartTheBubbleKeyButtonUnlocksAndAliceStaysVerified) {
    Account& alice = open("alice");
    open("bob");
    ChatScreen& a = *alice.screen();
    const std::string key = runTask(a.directory().createChat(DirectoryController::newId(), "bob", "dh", ""));
    DhController& bobKeys = *accounts.back()->screen()->account().dh;
    runTask(a.account().dh->create("alice's key password"));
    runTask(bobKeys.create("bob's key password"));
    runTask(a.account().dh->trust("bob", *bobKeys.ownPublic()));
    runTask(bobKeys.trust("alice", *a.account().dh->ownPublic()));
    const std::string pinned = *bobKeys.pinnedKey("alice");
    a.openPeer(key);
    say(alice, "meet at the bridge");

    for (const char* language : {"en", "hi"}) {
        SCOPED_TRACE(language);
        runTask(l10n::selectLanguage(language));
        Account& bob = restart(*accounts.back());
        ChatScreen& b = *bob.screen();
        ASSERT_FALSE(b.account().dh->identity().has_value());
        QWidget* keys = keyButtonIn(bob, key);
        ASSERT_NE(keys, nullptr) << "no bubble shows its key button";
        EXPECT_FALSE(shownPosts(bob).contains("meet at the bridge"));
        tap(keys);
        DhDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (dialog = dialogOf<DhDialog>(bob, "dhDialog")) != nullptr; }));
        EXPECT_EQ(dialog->step(), DhDialog::Step::Unlock);
        test::settle(30);
        test::screenshot(dialog->window(), QStringLiteral("dh-unlock-after-restart-") + language);
        typeInto(dialog, "dh.field.s290", "bob's key password");
        tap(dialog->primaryButton());
        ASSERT_TRUE(waitUntil([&] { return dialogOf<DhDialog>(bob, "dhDialog") == nullptr; }, 20000))
            << "the dialog stayed at step " << static_cast<int>(dialog->step());
        EXPECT_EQ(b.account().dh->pinnedKey("alice"), pinned);
        EXPECT_TRUE(waitUntil([&] { return shownPosts(bob).contains("meet at the bridge"); }, 20000))
            << shownPosts(bob).join(" | ").toStdString();
        test::screenshot(bob.window.get(), QStringLiteral("dh-chat-after-unlock-") + language);
    }
}

TEST_F(ChatKeyDialogsTest, TwoAccountsImportTheSamePadInThePadDialogAndExchangeOtpMessages) {
    Account& alice = open("alice");
    Account& bob = open("bob");
    ChatScreen& a = *alice.screen();
    ChatScreen& b = *bob.screen();
    const std::string chatId = DirectoryController::newId();
    const std::string key = runTask(a.directory().createChat(chatId, "bob", "otp", ""));
    a.openPeer(key);
    cycle(b);
    b.openPeer(key);

    boost::json::object pad = test::padObject(8);
    pad["server"] = origin_;
    const std::string path = (folder.path() + "/alice-and-bob.pad").toStdString();
    {
        QFile out(QString::fromStdString(path));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromStdString(json::compact(pad)));
    }
    importAndSelect(alice, path);
    importAndSelect(bob, path);

    say(alice, "pad message one");
    sees(bob, key, "pad message one");
    say(bob, "pad answer");
    sees(alice, key, "pad answer");

    // Bob's pad dialog counts alice's row (direction 0: her place among the pad's users).
    OtpController& otp = b.account().dh->otp();
    EXPECT_EQ(otp.received(test::kPadId, 0), 1);
    tap(find(bob.window.get(), "chatAppBar.menu_book"));
    ASSERT_TRUE(waitUntil([&] { return dialogOf<OtpDialog>(bob, "otpDialog") != nullptr; }));
    OtpDialog* dialog = dialogOf<OtpDialog>(bob, "otpDialog");
    QWidget* block = part(dialog, (std::string("otpPad.") + test::kPadId).c_str());
    ASSERT_NE(block, nullptr);
    auto* rows = find<QLabel>(block, "otpRowsLine");
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->text(),
              l10n::tr("s137", {7, 1, otp.highWater(test::kPadId, 0), otp.highWater(test::kPadId, 0) - 2,
                                otp.gaps(test::kPadId, 0)}));
    tap(dialog->backButton());
}

}  // namespace
}  // namespace tavik
