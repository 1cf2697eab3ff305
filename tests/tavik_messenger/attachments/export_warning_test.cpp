// The export warning's decision and dialog, and the hand-off of decrypted bytes to the desktop: opened only
// through the desktop host, saved only where the user picked and owner-only.
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/dialog_window.h"
#include "support/fake_desktop_host.h"
#include "support/fake_platform.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/media/export_warning_dialog.h"
#include "tavik_messenger/media/platform_io.h"

namespace tavik {
namespace {

using test::find;
using test::need;
using test::waitUntil;
using test::watch;

// Stands in for the desktop and remembers what it was handed. The contents are copied out with
// toBytes() because the parameter belongs to the coroutine and is gone once the call has finished.
class RecordingDesktopHost : public test::FakeDesktopHost {
public:
    std::vector<std::pair<Bytes, std::string>> opened;
    QCoro::Task<void> openAttachment(SecureBytes bytes, std::string name) override {
        opened.emplace_back(bytes.toBytes(), name);
        co_return;
    }
};

// Runs each test with the fake platform in place of the real one. Both the fakes and the registry
// are members, and the registry is handed over by address, so TearDown has to withdraw it before
// the fixture is destroyed.
class ExportWarningTest : public test::DialogWindowTest {
protected:
    void SetUp() override {
        fakes.registerIn(registry);
        usePlatformServices(&registry);
    }
    void TearDown() override {
        // A host set by one test would otherwise still be installed for the next, and the test
        // that expects NoAppError depends on starting with none.
        setDesktopHost(nullptr);
        usePlatformServices(nullptr);
        DialogWindowTest::TearDown();
    }

    // The characters are viewed as bytes without a terminator, so secret("x") holds exactly one
    // byte.
    SecureBytes secret(std::string_view text) {
        return SecureBytes(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    test::FakePlatform fakes;
    platform::PlatformRegistry registry;
};

// Either reason is enough for a question: a dh or otp mode with the flag off, or the flag on with
// a cloud mode or none. With neither, the answer is true straight away.
TEST_F(ExportWarningTest, AsksOnlyForProtectedContentAndOnlyTheConfirmButtonSaysYes) {
    open(900, 700);
    struct Case {
        const char* name;
        std::optional<std::string> mode;
        // Passed as the second argument of confirmFileExport; the cases called encrypted are the
        // ones that set it.
        bool warn;
        // Null: no dialog may appear and the answer is true.
        std::function<void(QWidget*)> answer;
        bool expected;
    };
    const auto accept = [](QWidget* d) { test::click(find(d, "exportWarning.accept")); };
    const auto cancel = [](QWidget* d) { test::click(find(d, "exportWarning.cancel")); };
    const auto escape = [](QWidget* d) { test::press(d, Qt::Key_Escape); };
    const Case cases[] = {
        {"plain cloud file", std::string("cloud"), false, nullptr, true},
        {"no mode, plain", std::nullopt, false, nullptr, true},
        {"dh chat, confirmed", std::string("dh"), false, accept, true},
        {"otp chat, cancelled", std::string("otp"), false, cancel, false},
        {"encrypted file in cloud chat, Esc", std::string("cloud"), true, escape, false},
        {"unknown mode, encrypted, confirmed", std::nullopt, true, accept, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The task is only started here, not waited for, because it cannot finish until the code
        // below has answered its dialog.
        auto outcome = watch(confirmFileExport(navigator, c.warn, true, c.mode));
        if (!c.answer) {
            // A dialog that appeared by mistake would leave the task waiting for an answer, so
            // this wait would fail before the check for a null dialog is reached.
            ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
            EXPECT_EQ(dialog(), nullptr);
        } else {
            ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
            c.answer(dialog());
            // Waiting for the dialog to go as well keeps the next case from taking this one's
            // dialog for its own.
            ASSERT_TRUE(waitUntil([&] { return outcome->done && dialog() == nullptr; }));
        }
        EXPECT_EQ(outcome->value, c.expected);
    }
}

// Four passes, two languages by two ways out. The external argument picks the wording of both the
// text and the confirm button, so a user who saves is not told about opening, nor the reverse.
TEST_F(ExportWarningTest, DialogNamesTheWayOutAndFocusesCancel) {
    for (const std::string lang : {"en", "hi"}) {
        language(lang);
        for (const bool external : {true, false}) {
            SCOPED_TRACE(lang + (external ? " open" : " save"));
            // The language is set before the window opens, and each pass opens it anew, so no text
            // or dialog of the pass before is left in view.
            open(900, 700);
            auto outcome =
                watch(confirmFileExport(navigator, true, external, std::string("dh")));
            ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
            auto* accept = need<QPushButton>(dialog(), "exportWarning.accept");
            EXPECT_EQ(accept->text(), l10n::tr(external ? "file_open_decrypted" : "file_save_decrypted"));
            EXPECT_EQ(need<QLabel>(dialog(), "exportWarning.text")->text(),
                      l10n::tr(external ? "file_export_warning_open" : "file_export_warning_save"));
            auto* cancel = need<QPushButton>(dialog(), "exportWarning.cancel");
            // Focus arrives through the event loop, so it is waited for. The key press below
            // relies on it being on cancel.
            ASSERT_TRUE(waitUntil([&] { return cancel->hasFocus(); }));
            shot(QString("export-warning-") + (external ? "open" : "save"));
            // Enter on the focused button is the safe answer.
            test::press(cancel, Qt::Key_Return);
            ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
            EXPECT_EQ(outcome->value, false);
        }
    }
}

TEST_F(ExportWarningTest, OpeningGoesThroughTheDesktopHostOrReportsNoApp) {
    // This has to come before setDesktopHost: it checks the failure reported when no host is
    // installed.
    EXPECT_THROW(test::runTask(platform_io::openAttachment(secret("x"), "a.pdf")), NoAppError);

    auto host = std::make_unique<RecordingDesktopHost>();
    // Kept because the unique_ptr is moved away on the next line. The pointer stays usable until
    // TearDown replaces the host with null.
    RecordingDesktopHost* recording = host.get();
    setDesktopHost(std::move(host));
    test::runTask(platform_io::openAttachment(secret("report"), "report.pdf"));
    ASSERT_EQ(recording->opened.size(), 1u);
    EXPECT_EQ(recording->opened[0].first, Bytes({'r', 'e', 'p', 'o', 'r', 't'}));
    EXPECT_EQ(recording->opened[0].second, "report.pdf");
}

// Three saves in turn: a cancelled picker, an existing target, and a folder that does not exist.
TEST_F(ExportWarningTest, SavingWritesOwnerOnlyWherePickedAndACancelWritesNothing) {
    QTemporaryDir dir;
    const QString target = dir.filePath("saved.bin");

    // No answer stands for a cancelled picker. The save then ends normally, without an exception.
    fakes.filePickers->saveAnswer = std::nullopt;
    // The hex escape stops at the w, which is no hex digit, so one control character sits between
    // "pass" and "wd". Dropping the folders and that character leaves "passwd".
    test::runTask(platform_io::saveAttachment(secret("content"), "../../etc/pass\x01wd"));
    ASSERT_EQ(fakes.filePickers->saveRequests.size(), 1u);
    // The suggestion is the safe form: no folders, no control characters.
    EXPECT_EQ(fakes.filePickers->saveRequests[0].suggestedName, "passwd");
    EXPECT_FALSE(QFile::exists(target));

    // An existing file open to everyone is replaced by an owner-only one.
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // At 22 bytes this is longer than the 7 bytes of "content", so a save that overwrote
        // without truncating would leave a tail for the comparison below to catch.
        old.write("old and longer content");
        old.close();
        // Each hex digit holds read, write and execute for one of Qt's four groups: owner, user,
        // group and other. All twelve bits are set.
        old.setPermissions(QFileDevice::Permissions(0x7777));
    }
    fakes.filePickers->saveAnswer = target.toStdString();
    test::runTask(platform_io::saveAttachment(secret("content"), "notes.txt"));
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("content"));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    // The mask has every group and other bit, so a single one left over from the old file fails
    // the check.
    EXPECT_EQ(saved.permissions() & others, QFileDevice::Permissions());
    EXPECT_TRUE(saved.permissions().testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    // Unlike a cancel, a target that cannot be written has to surface as an error, or the user
    // would believe the file was saved.
    fakes.filePickers->saveAnswer = dir.filePath("missing-folder/x.bin").toStdString();
    EXPECT_THROW(test::runTask(platform_io::saveAttachment(secret("content"), "x.bin")), StateError);
}

}  // namespace
}  // namespace tavik
