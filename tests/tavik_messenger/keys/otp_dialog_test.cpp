// The pad dialog on real widgets against the local server: the file limit, the password checks of import and
// unlock, which pads are listed and what each shows, and close requests during an operation.
#include "tavik_messenger/keys/otp_dialog.h"

#include <QFile>

#include <gtest/gtest.h>

#include "message_pipeline/otp/pad_fixture.h"
#include "tavik_messenger/keys/key_dialog_fixture.h"
#include "tavik_messenger/keys/otp_controller.h"

namespace tavik {
namespace {

using test::find;
using test::need;
using test::runTask;
using test::waitUntil;

// Nineteen characters, so it passes the twelve code point minimum of an import; the same text
// later unlocks the stored pad.
constexpr const char* kPadPassword = "pad password twelve";

// Drives the dialog as a user would: `show` opens it, `pick` feeds a file through the fake picker
// and `submit` types a password and presses the primary button. The widgets are looked up again at
// each call, because the dialog rebuilds its body when it moves between the list and the form and
// a kept pointer could dangle.
class OtpDialogTest : public test::KeyDialogTest {
protected:
    // A pad file between `users` of this server, written to the temporary folder.
    std::string padFile(const char* name, boost::json::array users = {"alice", "bob"},
                        const char* padId = test::kPadId, std::size_t padTo = 0) {
        // Server, users and id are overwritten so that the pad belongs to the server this test
        // runs against and to the wanted pair of users.
        boost::json::object pad = test::padObject(4);
        pad["server"] = origin_;
        pad["users"] = std::move(users);
        pad["pad_id"] = padId;
        std::string text = json::compact(pad);
        // Blanks after the closing brace are legal JSON whitespace, so the file reaches an exact
        // byte size and stays a valid pad. With the default `padTo` of 0 nothing is appended.
        if (padTo > text.size()) text.append(padTo - text.size(), ' ');
        return write(name, text);
    }
    // Opened without the Text flag, so the bytes land on disk unchanged, invalid UTF-8 included.
    // `out` closes when the function returns, so the file is complete before a caller can pick it.
    // The check is an EXPECT because gtest's fatal ASSERT needs a function that returns void.
    std::string write(const char* name, const std::string& bytes) {
        const QString path = dirs.path() + "/" + name;
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return path.toStdString();
    }
    // The returned watch turns `done` once the dialog's task has ended; tests that don't look at
    // closing drop it. Needs `openWindow` first, which creates `navigator`.
    std::shared_ptr<test::Watched<void>> show(Account& a, const std::string& chatId,
                                              const std::string& peer) {
        return test::watch(
            otp_dialog::showOtpDialog(navigator, a.dh->otp().shared_from_this(), chatId, peer));
    }
    OtpDialog* dialog() const { return shown<OtpDialog>("otpDialog"); }
    // This name hides the two-argument `part` of the base class, which is why other helpers write
    // `KeyDialogTest::part` in full.
    test::Found<QWidget> part(const QString& name) const { return KeyDialogTest::part(dialog(), name); }
    // Empty both when the label has no text and when there is no such label, so an empty result
    // means that no message is shown.
    QString messageLine() const {
        QLabel* line = KeyDialogTest::part<QLabel>(dialog(), "otpMessage");
        return line != nullptr ? line->text() : QString();
    }
    // The picker's answer has to be in place before the tap that asks for it. A failed ASSERT in
    // here ends only this helper, not the test that called it.
    void pick(const std::string& path) {
        pickers->openAnswer = {path};
        tap(part("otpPick"));
        ASSERT_TRUE(waitIdle(dialog()));
    }
    // Works for the import form and the unlock form alike, since both use the same password field
    // and primary button. It returns after the operation has ended; a test that needs the busy
    // state has to tap the button itself.
    void submit(const QString& password) {
        typeInto(dialog(), "otpPassword", password);
        tap(dialog()->primaryButton());
        ASSERT_TRUE(waitIdle(dialog()));
    }
    // The text lines of one pad's block in the list.
    QStringList padLines(const std::string& padId) const {
        // A pad that is not listed gives an empty list, so `isEmpty()` on the result proves that
        // the pad is absent.
        QStringList lines;
        QWidget* block = part(QStringLiteral("otpPad.") + QString::fromStdString(padId));
        if (block == nullptr) return lines;
        for (auto* label : block->findChildren<QLabel*>()) lines << label->text();
        return lines;
    }
    // Null when the pad is not listed; `tap` then reports a failure instead of crashing.
    QPushButton* padButton(const std::string& padId, const char* name) const {
        QWidget* block = part(QStringLiteral("otpPad.") + QString::fromStdString(padId));
        return block != nullptr ? find<QPushButton>(block, name) : nullptr;
    }
};

TEST_F(OtpDialogTest, AFileOfExactlyTheLimitOpensTheFormAndOneByteMoreIsRefused) {
    Account& alice = account("alice");
    openWindow();
    show(alice, DirectoryController::newId(), "bob");
    // One byte over the limit is turned away at picking, before a password is asked for; the next
    // file has exactly the limit and must open the form.
    pick(padFile("over.pad", {"alice", "bob"}, test::kPadId, OtpDialog::kMaxFileBytes + 1));
    EXPECT_EQ(messageLine(), l10n::tr("s130"));
    EXPECT_FALSE(dialog()->inForm());

    pick(padFile("exact.pad", {"alice", "bob"}, test::kPadId, OtpDialog::kMaxFileBytes));
    EXPECT_TRUE(dialog()->inForm());
    EXPECT_EQ(messageLine(), QString());
    EXPECT_EQ(KeyDialogTest::part<QLabel>(dialog(), "otpFormTitle")->text(), "exact.pad");
    EXPECT_EQ(dialog()->primaryButton()->text(), l10n::tr("s129"));

    // A cancelled picker changes nothing.
    tap(dialog()->backButton());
    pickers->openAnswer = {};
    tap(part("otpPick"));
    ASSERT_TRUE(waitIdle(dialog()));
    EXPECT_FALSE(dialog()->inForm());
    EXPECT_EQ(messageLine(), QString());
}

TEST_F(OtpDialogTest, ImportNeedsTwelveCodePointsAndListsOnlyThePadsOfThePeer) {
    Account& alice = account("alice");
    account("bob");
    const std::string chatId = DirectoryController::newId();
    runTask(alice.directory->createChat(chatId, "bob", "otp", ""));
    // A pad shared with someone else is stored but not offered here.
    runTask(alice.dh->otp().importPad(
        [&] {
            // Alice is one of its users, so her import succeeds, but the other user is carol while
            // the dialog below is opened for bob. The separate id keeps it from colliding with the
            // pad bob shares.
            boost::json::object other = test::padObject(4, 7);
            other["server"] = origin_;
            other["users"] = boost::json::array{"alice", "carol"};
            other["pad_id"] = "ffeeddccbbaa99887766554433221100";
            return json::compact(other);
        }(),
        kPadPassword, "carol.pad"));
    openWindow();
    show(alice, chatId, "bob");
    EXPECT_TRUE(padLines("ffeeddccbbaa99887766554433221100").isEmpty());

    pick(padFile("bob.pad"));
    // Eleven code points, one of them outside the BMP.
    submit(QString::fromUtf8("1234567890\U0001F600"));
    // Ten digits and one emoji are 11 code points, but 12 UTF-16 units and 14 UTF-8 bytes. A check
    // that counted units or bytes would let this password through.
    EXPECT_EQ(fieldError(dialog(), "otpPassword"), l10n::tr("s293"));
    EXPECT_FALSE(alice.dh->otp().pads().contains(test::kPadId));
    EXPECT_TRUE(dialog()->inForm());

    // The form is still open after the refusal, so the second try needs no new pick.
    submit(kPadPassword);
    EXPECT_EQ(messageLine(), QString());
    ASSERT_FALSE(dialog()->inForm());
    // The label comes from the name of the picked file.
    EXPECT_EQ(json::stringOf(alice.dh->otp().pads().at(test::kPadId).as_object(), "label"), "bob.pad");
    const QStringList lines = padLines(test::kPadId);
    // `contains` compares whole label texts, so each expected line must match a label exactly. The
    // 4 in the next check is the size given to `padObject`.
    EXPECT_TRUE(lines.contains(QStringLiteral("bob.pad · ") + test::kPadId));
    EXPECT_TRUE(lines.contains(l10n::tr("s131", {4})));
    EXPECT_TRUE(lines.contains(l10n::tr("s133")));
    EXPECT_TRUE(lines.contains(l10n::tr("s134")));
    // No status is known until one is asked for.
    EXPECT_FALSE(lines.contains(l10n::tr("s136", {4, 0, l10n::tr("writer_new")})));
    EXPECT_EQ(find(dialog()->body(), "otpStatusLine"), nullptr);

    // Importing did not select the pad for this chat; that takes this separate step, and the
    // controller keeps the choice per chat id.
    tap(padButton(test::kPadId, "otpSelect"));
    ASSERT_TRUE(waitIdle(dialog()));
    EXPECT_TRUE(padLines(test::kPadId).contains(l10n::tr("s132")));
    EXPECT_EQ(alice.dh->otp().selected(chatId), test::kPadId);

    tap(padButton(test::kPadId, "otpStatus"));
    ASSERT_TRUE(waitIdle(dialog()));
    EXPECT_EQ(messageLine(), QString());
    EXPECT_NE(find(part(QStringLiteral("otpPad.") + test::kPadId), "otpStatusLine"), nullptr);

    // Locking changes what the pad's block says about its state, but the status answered earlier
    // stays on display.
    tap(part("otpLock"));
    EXPECT_TRUE(padLines(test::kPadId).contains(l10n::tr("s135")));
    EXPECT_NE(find(part(QStringLiteral("otpPad.") + test::kPadId), "otpStatusLine"), nullptr);
}

// The status line tells who writes this direction of the pad: nobody yet, this device or another one.
TEST_F(OtpDialogTest, TheStatusLineTellsWhichDeviceWritesThePad) {
    Account& alice = account("alice");
    account("bob");
    const std::string chatId = DirectoryController::newId();
    runTask(alice.directory->createChat(chatId, "bob", "otp", ""));
    openWindow();
    show(alice, chatId, "bob");
    pick(padFile("bob.pad"));
    submit(kPadPassword);
    ASSERT_FALSE(dialog()->inForm());

    std::string thisDevice;
    // Learns this device's writer id from the dialog's own status request. The lambda refers to a
    // local of this test while the server belongs to the fixture, so the observer is cleared at
    // the end.
    server_.setRequestObserver([&thisDevice](const devserver::Request& r) {
        if (r.path == "/api/v1/otp/status")
            thisDevice = json::stringOf(json::parseObject(r.body.toStdString()), "writer_id");
    });
    const auto askStatus = [&] {
        tap(padButton(test::kPadId, "otpStatus"));
        ASSERT_TRUE(waitIdle(dialog()));
        EXPECT_EQ(messageLine(), QString());
    };
    // Writes the pad's use straight into the server's state, as if `writer` had claimed the first
    // direction, the one whose writer alice's status line reports. Chat id and size match the open
    // chat and the imported pad.
    const auto writtenBy = [&](const std::string& writer) {
        devserver::OtpPadUse use{chatId, 4, {}};
        use.directions[0].writerId = writer;
        server_.state().otpPads[test::kPadId] = use;
    };
    // Must come first: the server knows no writer yet, and this request is what fills `thisDevice`
    // for the later steps.
    askStatus();
    EXPECT_TRUE(padLines(test::kPadId).contains(l10n::tr("s136", {4, 0, l10n::tr("writer_new")})));
    // Fatal, because the next step reads the first character of the id.
    ASSERT_EQ(thisDevice.size(), 32u);

    // Builds an id that is sure to differ from the device's own in its first character: an id
    // starting with 'a' gives 32 times 'b', any other gives 32 times 'a'.
    writtenBy(std::string(32, thisDevice[0] == 'a' ? 'b' : 'a'));
    askStatus();
    EXPECT_TRUE(padLines(test::kPadId).contains(l10n::tr("s136", {4, 0, l10n::tr("writer_other")})));
    writtenBy(thisDevice);
    askStatus();
    EXPECT_TRUE(padLines(test::kPadId).contains(l10n::tr("s136", {4, 0, l10n::tr("writer_this")})));
    server_.setRequestObserver({});
}

TEST_F(OtpDialogTest, UnlockTriesAnyPasswordAndKeepsTheFormAfterAFailure) {
    Account& alice = account("alice");
    runTask(alice.dh->otp().importPad(
        [&] {
            boost::json::object pad = test::padObject(4);
            pad["server"] = origin_;
            return json::compact(pad);
        }(),
        kPadPassword, "stored.pad"));
    // An import leaves the pad unlocked, so it has to be locked before there is anything to
    // unlock.
    alice.dh->otp().lock();
    openWindow();
    show(alice, DirectoryController::newId(), "bob");
    tap(padButton(test::kPadId, "otpOpen"));
    ASSERT_TRUE(dialog()->inForm());
    EXPECT_EQ(KeyDialogTest::part<QLabel>(dialog(), "otpFormTitle")->text(),
              QStringLiteral("stored.pad · ") + test::kPadId);
    EXPECT_EQ(dialog()->primaryButton()->text(), l10n::tr("s057"));

    // One character is far below the import minimum, yet the answer is the message of a failed
    // attempt and not the length error: unlocking does not check the length first.
    submit("x");
    EXPECT_EQ(messageLine(), l10n::tr("s125"));
    EXPECT_TRUE(dialog()->inForm());
    EXPECT_EQ(need<ui::TextField>(dialog()->body(), "otpPassword")->text(), "x");
    EXPECT_FALSE(alice.dh->otp().unlocked().contains(test::kPadId));

    submit(kPadPassword);
    EXPECT_FALSE(dialog()->inForm());
    EXPECT_TRUE(alice.dh->otp().unlocked().contains(test::kPadId));
    EXPECT_TRUE(padLines(test::kPadId).contains(l10n::tr("s134")));
}

TEST_F(OtpDialogTest, BadFilesShowTheirMessageAndKeepTheForm) {
    Account& alice = account("alice");
    openWindow();
    show(alice, DirectoryController::newId(), "bob");
    struct Case {
        const char* what;
        std::string path;
        QString message;
    };
    // In the first case the byte E9 announces a three-byte UTF-8 sequence but a quote follows, so
    // the text cannot be decoded. The last case is a well-formed pad that alice has no part in,
    // hence its different message.
    const Case cases[] = {
        {"malformed UTF-8", write("latin1.pad", "{\"format\":\"tavik-otp-v1\",\"x\":\"\xE9\"}"),
         l10n::tr("s125")},
        {"not a pad", write("notes.txt", "shopping list"), l10n::tr("s125")},
        {"pad of others", padFile("others.pad", {"carol", "dave"}), l10n::tr("s000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pick(c.path);
        // Picking does not judge the content: even a file that is no pad opens the form, and the
        // failure appears only on submitting.
        ASSERT_TRUE(dialog()->inForm());
        submit(kPadPassword);
        EXPECT_EQ(messageLine(), c.message);
        EXPECT_TRUE(dialog()->inForm());
        EXPECT_TRUE(alice.dh->otp().pads().empty());
        // Returns to the list, where the next round picks its file.
        tap(dialog()->backButton());
        EXPECT_FALSE(dialog()->inForm());
    }
}

TEST_F(OtpDialogTest, CloseRequestsWaitForTheImportAndLeaveTheFormFirst) {
    Account& alice = account("alice");
    openWindow();
    auto closed = show(alice, DirectoryController::newId(), "bob");
    pick(padFile("bob.pad"));
    typeInto(dialog(), "otpPassword", kPadPassword);
    // Tapped directly and not through `submit`, which would wait for the end of the import and
    // miss the busy state tested here.
    tap(dialog()->primaryButton());
    ASSERT_TRUE(dialog()->busy());
    // Both ways to close are tried while the import runs. Neither may close the dialog or leave
    // the form, and neither is remembered: the dialog is still open when the import is done.
    test::press(dialog(), Qt::Key_Escape);
    clickBeside(dialog());
    EXPECT_TRUE(dialog()->inForm());
    ASSERT_TRUE(waitIdle(dialog()));
    EXPECT_FALSE(closed->done);
    EXPECT_TRUE(alice.dh->otp().unlocked().contains(test::kPadId));

    // This file is picked only to open the form again. The first Escape then leads back to the
    // list and just the second one closes the dialog.
    pick(padFile("again.pad"));
    test::press(dialog(), Qt::Key_Escape);
    EXPECT_FALSE(dialog()->inForm());
    EXPECT_FALSE(closed->done);
    test::press(dialog(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return closed->done; }));
}

TEST_F(OtpDialogTest, Screenshots) {
    if (!test::screenshotsEnabled()) GTEST_SKIP() << "TAVIK_SCREENSHOTS is not set";
    Account& alice = account("alice");
    account("bob");
    const std::string chatId = DirectoryController::newId();
    runTask(alice.directory->createChat(chatId, "bob", "otp", ""));
    const std::string path = padFile("shared-with-bob.pad");
    // The account and its pads last through both rounds; the window is made anew. `TearDown` sets
    // the language back to English.
    for (const char* code : {"en", "hi"}) {
        runTask(l10n::selectLanguage(code));
        openWindow();
        auto closed = show(alice, chatId, "bob");
        shot(dialog(), "otp-list");
        pick(path);
        submit("short");
        shot(dialog(), "otp-import-form");
        submit(kPadPassword);
        tap(padButton(test::kPadId, "otpSelect"));
        ASSERT_TRUE(waitIdle(dialog()));
        tap(padButton(test::kPadId, "otpStatus"));
        ASSERT_TRUE(waitIdle(dialog()));
        shot(dialog(), "otp-list-pad");
        tap(padButton(test::kPadId, "otpOpen"));
        submit("x");
        shot(dialog(), "otp-unlock-error");
        // Replaces the wide window by a narrow one to picture the dialog as a page.
        openWindow(480, 720);
        show(alice, chatId, "bob");
        shot(dialog(), "otp-list-page");
    }
}

}  // namespace
}  // namespace tavik
