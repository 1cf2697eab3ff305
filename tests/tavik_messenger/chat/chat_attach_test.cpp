// The composer's file road with two accounts against the local server: a file picked on Alice's screen in a
// dh chat is encrypted, queued, uploaded and posted, and Bob saves it byte-identical from his bubble; the
// refusals, the confirmation and the clipboard paths around it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include "devserver/fault.h"
#include "message_pipeline/client/reliable_client.h"
#include "support/dh_pairing.h"
#include "support/dialog_window.h"
#include "support/fake_platform.h"
#include "support/watch.h"
#include "tavik_messenger/attachments/file_bubble.h"
#include "tavik_messenger/chat/chat_screen_fixture.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/ui/adaptive_dialog.h"

namespace tavik {
namespace {

using test::runTask;
using test::waitUntil;

// A scripted desktop host whose clipboard the test fills by setting clip; an empty optional stands
// for an empty clipboard.
class ClipboardHost : public test::ScriptedDesktopHost {
public:
    std::optional<DesktopFile> clip;
    QCoro::Task<std::optional<DesktopFile>> clipboardFile() override {
        // The answer is copied, so clip keeps its content and further calls get the same file
        // until the test changes it.
        std::optional<DesktopFile> copy = clip;
        co_return copy;
    }
};

class ChatAttachTest : public test::ChatScreenTest {
protected:
    static void SetUpTestSuite() {
        // A static function of the same name hides the base's, so the base setup has to be called
        // by hand.
        ChatScreenTest::SetUpTestSuite();
        // The edition's theme, for the screenshots.
        test::prepareScreens();
    }
    void SetUp() override {
        ChatScreenTest::SetUp();
        // The raw pointers are taken before the move, after which the unique_ptr is empty.
        // clipHost keeps the derived type, which is what lets a test reach clip.
        auto clipboard = std::make_unique<ClipboardHost>();
        clipHost = clipboard.get();
        host = clipboard.get();
        setDesktopHost(std::move(clipboard));
        // The fakes go into the registry before it is put to use, so the screens opened by the
        // tests find the fake pickers there.
        fakes.registerIn(registry);
        usePlatformServices(&registry);
    }
    void TearDown() override {
        // The base closes down first, while the platform services are still in place. The pointer
        // is then dropped, because the registry is a member and dies with the fixture.
        ChatScreenTest::TearDown();
        usePlatformServices(nullptr);
    }

    // Gives the first visible dialog of the account's window, or null. Hidden ones are skipped
    // because a closed dialog can remain a child of the window for a while.
    static ui::AdaptiveDialog* dialogOf(const Account& account) {
        for (auto* d : account.window->findChildren<ui::AdaptiveDialog*>()) {
            if (d->isVisible()) return d;
        }
        return nullptr;
    }
    static std::size_t outboxSize(const Account& account) {
        const auto snapshot = account.screen()->account().client->snapshot();
        const auto* outbox = snapshot.if_contains("outbox");
        // A snapshot with no outbox, or with one that is not an array, counts as empty.
        return outbox != nullptr && outbox->is_array() ? outbox->as_array().size() : 0;
    }
    // Creates a chat under a fresh id on each call, so calling it twice with the same peer and
    // mode gives two conversations with the second in front. The key it returns also opens the
    // chat on the other account.
    std::string openChat(Account& from, const std::string& mode, const std::string& peer = "bob") {
        ChatScreen& screen = *from.screen();
        const std::string key =
            runTask(screen.directory().createChat(DirectoryController::newId(), peer, mode, ""));
        screen.openPeer(key);
        return key;
    }
    QString writeFile(const QString& name, const Bytes& bytes) {
        const QString path = folder.filePath(name);
        QFile f(path);
        // EXPECT, because ASSERT cannot be used in a function that returns a value. The file is
        // closed on return, so its bytes are written out before the picker hands over the path.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        return path;
    }
    static Bytes pattern(std::size_t n) {
        Bytes b(n);
        // Depends on the index alone, so a test can build the same bytes again to compare them.
        // The product is shifted down by 13 and cut to its low byte: indexes 0, 1 and 2 give 0,
        // 187 and 119.
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
        return b;
    }
    // Starts a file send and waits for its confirmation dialog.
    ui::AdaptiveDialog* startSend(Account& from, std::shared_ptr<test::Watched<void>>& outcome,
                                  bool paste = false) {
        // The caller holds the watched task, as it is still waiting for an answer when this
        // returns with a dialog.
        outcome = test::watch(from.screen()->attachFile(paste));
        // Also ends when the task is done, so a refused send returns null at once instead of
        // running into the timeout.
        EXPECT_TRUE(waitUntil([&] { return dialogOf(from) != nullptr || outcome->done; }));
        return dialogOf(from);
    }
    void pairKeys(Account& alice, Account& bob) {
        test::pairDhKeys(*alice.screen()->account().dh, "alice", *bob.screen()->account().dh, "bob");
    }

    // Removed with its contents when the fixture is destroyed.
    QTemporaryDir folder;
    // Not owned: the object belongs to whoever setDesktopHost gave it to.
    ClipboardHost* clipHost = nullptr;
    test::FakePlatform fakes;
    platform::PlatformRegistry registry;
};

TEST_F(ChatAttachTest, DhFileFromThePickerReachesBobWhoSavesItByteIdentical) {
    Account& alice = open("alice");
    Account& bob = open("bob");
    // Both sides need the shared keys before the dh send: Alice to encrypt, Bob to read what
    // arrives.
    pairKeys(alice, bob);
    ChatScreen& a = *alice.screen();
    const std::string key = openChat(alice, "dh");
    const Bytes plain = pattern(5 * 1048576);
    // The fake picker answers from this field, so it has to be filled before the send starts.
    fakes.filePickers->openAnswer = {writeFile("../../report 2026.bin", plain).toStdString()};

    std::shared_ptr<test::Watched<void>> outcome;
    ui::AdaptiveDialog* confirm = startSend(alice, outcome);
    ASSERT_NE(confirm, nullptr);
    // The composer counts as sending from the question on, not just from the moment the file is
    // queued.
    EXPECT_TRUE(a.composer().sending());
    // The picked path has directories in front; the dialog shows its last part.
    EXPECT_EQ(test::need<QLabel>(confirm, "attachConfirm.name")->text(), "report 2026.bin");
    // The size is counted in binary units: 5 * 1048576 = 5242880 bytes reads as 5.0, where decimal
    // units would give 5.2.
    EXPECT_EQ(test::need<QLabel>(confirm, "attachConfirm.size")->text(), "5.0 MB");
    // A text send waits for the file send.
    a.composer().setText("meanwhile");
    runTask(a.send());
    // The text is still in the field, so the send came back without taking it and nothing typed is
    // lost.
    EXPECT_EQ(a.composer().composer(), "meanwhile");
    test::click(test::find(confirm, "attachConfirm.send"));
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }, 20000));
    EXPECT_FALSE(a.composer().sending());
    ASSERT_TRUE(a.openConversation().revealId().has_value());
    // The cycle the send started uploads and posts it.
    ASSERT_TRUE(waitUntil([&] { return outboxSize(alice) == 0u && idle(a); }, 20000));
    // Guards the begin() below, which must not be read on an empty map.
    ASSERT_EQ(server_.state().attachments.size(), 1u);
    const auto& stored = server_.state().attachments.begin()->second;
    EXPECT_TRUE(stored.encrypted);
    // The stored form is 16 bytes longer than the file: 5242896 for 5242880.
    EXPECT_EQ(stored.size, static_cast<std::int64_t>(plain.size() + 16));
    // Looks for the first 64 plain bytes anywhere in the stored data; getting the end iterator
    // back means they do not occur.
    EXPECT_EQ(std::search(stored.data.begin(), stored.data.end(), plain.begin(), plain.begin() + 64),
              stored.data.end());

    ChatScreen& b = *bob.screen();
    // Bob runs a cycle before opening the chat, as his side learns of it and of the message from
    // the server.
    cycle(b);
    b.openPeer(key);
    FileBubble* bubble = nullptr;
    // The bubble is looked up anew on each try, because it may not exist yet or may not have
    // reached its file view.
    ASSERT_TRUE(waitUntil([&] {
        bubble = bob.window->findChild<FileBubble*>();
        return bubble != nullptr && bubble->view() == FileBubble::View::File;
    }));
    const QString target = folder.filePath("received.bin");
    fakes.filePickers->saveAnswer = target.toStdString();
    test::click(test::find(bubble, "file.save"));
    // Saving asks first: nothing is written until the export warning is accepted.
    ASSERT_TRUE(waitUntil([&] { return dialogOf(bob) != nullptr; }));
    test::click(test::find(dialogOf(bob), "exportWarning.accept"));
    ASSERT_TRUE(waitUntil([&] { return !bubble->loading(); }, 20000));
    EXPECT_FALSE(bubble->error());
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    // The sizes are compared first, because std::equal reads as many saved bytes as the plain file
    // has.
    ASSERT_EQ(static_cast<std::size_t>(bytes.size()), plain.size());
    EXPECT_TRUE(
        std::equal(plain.begin(), plain.end(), reinterpret_cast<const std::uint8_t*>(bytes.constData())));

    // Nobody else can fetch it from the server.
    open("carol");
    // Carol asks with the true id, so the refusal is about who she is and not about a wrong id.
    // Her account was opened last, which makes it the one at the back of accounts.
    const std::string id = server_.state().attachments.begin()->first;
    auto* carol = accounts.back()->transport.get();
    EXPECT_THROW(runTask(carol->request("GET", "/api/v1/attachments?id=" + id)), ApiException);
}

TEST_F(ChatAttachTest, FilesOutsideTheLimitsOrChatsAreRefusedBeforeAnythingIsQueued) {
    Account& alice = open("alice");
    open("bob");
    ChatScreen& a = *alice.screen();
    struct Case {
        const char* name;
        const char* mode;
        std::size_t size;
        const char* snack;  // empty: the confirmation comes up (and is cancelled)
        bool picked;        // whether the picker was asked
    };
    // The limit is 10 * 1048576 = 10485760 bytes and is itself allowed; one byte more is refused,
    // and so is an empty file. An otp chat is turned down before the picker is even shown.
    const Case cases[] = {
        {"otp chat", "otp", 10, "file_mode", false},
        {"empty file", "cloud", 0, "file_size_limit", true},
        {"one byte over", "cloud", 10485761, "file_size_limit", true},
        {"exactly 10 MiB", "cloud", 10485760, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the count below belongs to this case alone.
        fakes.filePickers->openRequests.clear();
        openChat(alice, c.mode);
        // The same name is used again; opening for writing truncates the file, so its length is
        // that of this case.
        fakes.filePickers->openAnswer = {writeFile("f.bin", pattern(c.size)).toStdString()};
        std::shared_ptr<test::Watched<void>> outcome;
        ui::AdaptiveDialog* confirm = startSend(alice, outcome);
        EXPECT_EQ(fakes.filePickers->openRequests.size(), c.picked ? 1u : 0u);
        if (std::string(c.snack).empty()) {
            ASSERT_NE(confirm, nullptr);
            test::click(test::find(confirm, "attachConfirm.cancel"));
        } else {
            EXPECT_EQ(confirm, nullptr);
        }
        // Waited for in both branches: a cancelled send must have finished too before the next
        // case starts another.
        ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
        if (!std::string(c.snack).empty()) {
            EXPECT_EQ(alice.snack(), l10n::tr(c.snack));
            // Two cases in a row expect the same message, so one left standing would let the
            // second pass without showing its own.
            ui::SnackBar::of(alice.window.get())->dismissCurrent();
        }
        EXPECT_FALSE(a.composer().sending());
        EXPECT_EQ(outboxSize(alice), 0u);
    }
    // Covers the cases together: neither a refusal nor a cancelled question left anything on the
    // server.
    EXPECT_TRUE(server_.state().attachments.empty());
}

TEST_F(ChatAttachTest, ACloudFileGoesOutPlainAndAChatChangedDuringTheQuestionSendsNothing) {
    Account& alice = open("alice");
    open("bob");
    openChat(alice, "cloud");
    fakes.filePickers->openAnswer = {writeFile("notes.txt", pattern(1000)).toStdString()};

    std::shared_ptr<test::Watched<void>> outcome;
    ui::AdaptiveDialog* confirm = startSend(alice, outcome);
    ASSERT_NE(confirm, nullptr);
    // Another conversation comes to the front while the question is open.
    openChat(alice, "cloud");
    test::click(test::find(confirm, "attachConfirm.send"));
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    EXPECT_EQ(alice.snack(), l10n::tr("action_chat_changed"));
    ui::SnackBar::of(alice.window.get())->dismissCurrent();
    EXPECT_EQ(outboxSize(alice), 0u);

    // The picker still gives the same file. This time the chat in front stays the same until the
    // answer, so the file goes out.
    confirm = startSend(alice, outcome);
    ASSERT_NE(confirm, nullptr);
    test::click(test::find(confirm, "attachConfirm.send"));
    // The task is done as soon as the file is queued; the empty outbox is what shows that it was
    // uploaded and posted.
    ASSERT_TRUE(waitUntil([&] { return outcome->done && outboxSize(alice) == 0u; }));
    ASSERT_EQ(server_.state().attachments.size(), 1u);
    const auto& stored = server_.state().attachments.begin()->second;
    EXPECT_FALSE(stored.encrypted);
    // In a cloud chat the server holds the bytes as they are, the opposite of the dh case above.
    EXPECT_EQ(stored.data, pattern(1000));
}

// The composer is free again once the file is queued: the upload runs in the poll cycle the send started,
// however long it takes (here a server that never answers a chunk).
TEST_F(ChatAttachTest, TheComposerIsFreeWhileTheQueuedFileUploads) {
    Account& alice = open("alice");
    open("bob");
    ChatScreen& a = *alice.screen();
    openChat(alice, "cloud");
    fakes.filePickers->openAnswer = {writeFile("big.bin", pattern(200'000)).toStdString()};
    // Set before the send, so the first chunk already gets no answer and the upload stays stuck
    // for the checks below.
    server_.injectFault("/api/v1/attachments/chunk", devserver::Fault::silence());

    std::shared_ptr<test::Watched<void>> outcome;
    ui::AdaptiveDialog* confirm = startSend(alice, outcome);
    ASSERT_NE(confirm, nullptr);
    test::click(test::find(confirm, "attachConfirm.send"));
    // The task ends although the upload cannot, which is the point of the test.
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }, 5000));
    EXPECT_FALSE(a.composer().sending());
    EXPECT_TRUE(a.session().refreshRunning());
    // The file stays in the outbox while its upload is unfinished.
    EXPECT_EQ(outboxSize(alice), 1u);
    // Makes sure the upload has really begun, so the buttons are checked during it and not before
    // it.
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/api/v1/attachments/chunk") > 0; }));
    for (const char* name : {"composer.send", "composer.options"}) {
        auto* button = test::find<QWidget>(alice.window.get(), name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_TRUE(button->isEnabled()) << name;
    }
}

// The right to write is asked again after the question: an admin made a plain member of the channel while
// it was open sends nothing.
TEST_F(ChatAttachTest, AChannelThatCannotBeWrittenAnyMoreAfterTheQuestionGetsNoFile) {
    namespace bj = boost::json;
    Account& alice = open("alice");
    Account& bob = open("bob");
    const std::string id = DirectoryController::newId();
    // Bob creates the channel, and that gives him the right to change Alice's role further down.
    runTask(bob.transport->request("POST", "/api/v1/communities/create",
                                   bj::value(bj::object{{"id", id},
                                                        {"type", "channel"},
                                                        {"title", "News"},
                                                        {"description", ""},
                                                        {"visibility", "public"}})));
    runTask(alice.transport->request("POST", "/api/v1/communities/join", bj::value(bj::object{{"id", id}})));
    const std::string key = "@" + id;
    DirectoryController& directory = alice.screen()->directory();
    // Changes the role on the server and then reloads Alice's chats. Without the reload her
    // directory would go on answering canWrite from the old role.
    const auto makeAlice = [&](const char* role) {
        runTask(
            bob.transport->request("POST", "/api/v1/communities/role",
                                   bj::value(bj::object{{"id", id}, {"user_id", "alice"}, {"role", role}})));
        runTask(directory.fetchChats());
    };
    makeAlice("admin");
    // Confirms the starting point, so the later refusal can only come from the changed role.
    ASSERT_TRUE(directory.entry(key).canWrite());
    alice.screen()->openPeer(key);
    fakes.filePickers->openAnswer = {writeFile("notes.txt", pattern(1000)).toStdString()};

    std::shared_ptr<test::Watched<void>> outcome;
    ui::AdaptiveDialog* confirm = startSend(alice, outcome);
    ASSERT_NE(confirm, nullptr);
    // The dialog is still open here, so the first check of the right has already passed.
    makeAlice("member");
    ASSERT_FALSE(directory.entry(key).canWrite());
    test::click(test::need(confirm, "attachConfirm.send"));
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    // The same message as for a switched chat, although the channel never left the front.
    EXPECT_EQ(alice.snack(), l10n::tr("action_chat_changed"));
    EXPECT_EQ(outboxSize(alice), 0u);
    EXPECT_TRUE(server_.state().attachments.empty());
}

TEST_F(ChatAttachTest, PasteTakesTheClipboardsImageOrSaysTheClipboardIsEmpty) {
    Account& alice = open("alice");
    open("bob");
    ChatScreen& a = *alice.screen();
    openChat(alice, "cloud");

    std::shared_ptr<test::Watched<void>> outcome;
    // clip has not been set yet, so the send ends without a dialog.
    EXPECT_EQ(startSend(alice, outcome, true), nullptr);
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    EXPECT_EQ(alice.snack(), l10n::tr("file_clipboard_empty"));
    ui::SnackBar::of(alice.window.get())->dismissCurrent();

    // A pasted image is named after its type, as the receiver needs to show it; other bytes keep the
    // plain name.
    const auto encodedAs = [](const char* format) {
        QImage image(32, 16, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return bytes;
    };
    const std::pair<QByteArray, QString> cases[] = {
        {encodedAs("PNG"), "clipboard.png"},
        {encodedAs("JPEG"), "clipboard.jpg"},
        {QByteArray("GIF89a not an image we show"), "attachment"},
    };
    for (const auto& [bytes, name] : cases) {
        SCOPED_TRACE(name.toStdString());
        // An in-memory file comes without a path, so the name has to be worked out from its bytes.
        clipHost->clip = DesktopFile::inMemory(Bytes(bytes.begin(), bytes.end()));
        auto pasting = test::watch(a.pasteDesktop());
        ASSERT_TRUE(waitUntil([&] { return dialogOf(alice) != nullptr; }));
        EXPECT_EQ(test::need<QLabel>(dialogOf(alice), "attachConfirm.name")->text(), name);
        // The preview goes with the recognized type: PNG and JPEG show one, while the third sample
        // begins like a GIF but is treated as plain bytes.
        EXPECT_EQ(dialogOf(alice)->findChild<QWidget*>("attachmentImage") != nullptr, name != "attachment");
        test::click(test::find(dialogOf(alice), "attachConfirm.cancel"));
        // Waits for the dialog to go as well, or the next round could take this one for its own.
        ASSERT_TRUE(waitUntil([&] { return pasting->done && dialogOf(alice) == nullptr; }));
    }
    EXPECT_FALSE(a.composer().sending());
    // Pasting must not fall back to the file picker, not even for the empty clipboard.
    EXPECT_EQ(fakes.filePickers->openRequests.size(), 0u);
}

// An image pasted into the composer field goes the file road under its inserted name.
TEST_F(ChatAttachTest, AnImageInsertedIntoTheComposerIsSentAsANamedFile) {
    Account& alice = open("alice");
    open("bob");
    openChat(alice, "cloud");
    auto* field = test::find<QPlainTextEdit>(alice.window.get(), "composer.input");
    ASSERT_NE(field, nullptr);
    // Not a real WebP image: on this road the name comes from the MIME type on the clipboard, and
    // the bytes are passed on unread.
    const Bytes webp = pattern(700);
    auto* data = new QMimeData;
    data->setData("image/webp", QByteArray(reinterpret_cast<const char*>(webp.data()),
                                           static_cast<qsizetype>(webp.size())));
    // Offered next to the image, to show that the image wins and no text lands in the field.
    data->setText("not pasted");
    // The clipboard takes ownership of data, so it is not deleted here.
    QApplication::clipboard()->setMimeData(data);
    field->paste();
    ASSERT_TRUE(waitUntil([&] { return dialogOf(alice) != nullptr; }));
    EXPECT_EQ(test::find<QLabel>(dialogOf(alice), "attachConfirm.name")->text(), "clipboard.webp");
    EXPECT_EQ(field->toPlainText(), "");
    test::click(test::find(dialogOf(alice), "attachConfirm.send"));
    // The send returns once the file is queued; the upload itself runs in the poll cycle.
    ASSERT_TRUE(waitUntil([&] {
        const auto& stored = server_.state().attachments;
        // Waits for the full 700 bytes, not just for the attachment to be listed.
        return stored.size() == 1u && stored.begin()->second.data.size() == webp.size();
    }));
    EXPECT_EQ(server_.state().attachments.begin()->second.data, webp);
}

TEST_F(ChatAttachTest, ConfirmationScreenshots) {
    Account& alice = open("alice");
    open("bob");
    openChat(alice, "cloud");
    QImage image(480, 270, QImage::Format_RGB32);
    image.fill(QColor(0x3056D3));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    for (const std::string lang : {"en", "hi"}) {
        runTask(l10n::selectLanguage(lang));
        // The picture is encoded once, and each language gets its own copy of it.
        clipHost->clip = DesktopFile::inMemory(Bytes(png.begin(), png.end()));
        std::shared_ptr<test::Watched<void>> outcome;
        ui::AdaptiveDialog* confirm = startSend(alice, outcome, true);
        ASSERT_NE(confirm, nullptr);
        EXPECT_EQ(confirm->windowTitle().isEmpty(), false);
        // Gives the dialog a moment to finish its layout and painting before the picture is taken.
        test::settle(30);
        test::screenshot(confirm, QString::fromStdString("attach-confirm-" + lang));
        test::click(test::find(confirm, "attachConfirm.cancel"));
        // The send must be over before the next language is selected and opens its own dialog.
        ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    }
}

}  // namespace
}  // namespace tavik
