// Bob's bubble of Alice's file messages: every state it shows, the downloads it starts (and those it must
// not), the export warning in front of every save or open of protected content, and what it keeps.
#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include "support/fake_desktop_host.h"
#include "tavik_messenger/attachments/attachment_image.h"
#include "tavik_messenger/attachments/file_bubble_fixture.h"
#include "tavik_messenger/ui/clamped_label.h"

namespace tavik {
namespace {

namespace bj = boost::json;
using test::find;
using test::need;
using test::runTask;
using test::watch;

// Returns false when the five seconds run out, so the tests wrap it in ASSERT_TRUE to stop there.
bool waitFor(const std::function<bool()>& done) {
    return test::waitUntil(done, 5000);
}

// Encodes in memory; the buffer writes straight into out.
Bytes png(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x3056D3));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(out.begin(), out.end());
}

// A file that cannot be opened reads as empty, which then fails the comparison with the expected
// contents.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class FileBubbleStates : public test::FileBubbleTest {};

// Three saves of one bubble: dismissed at the warning, carried through, and cancelled in the
// picker. The request log shows at each step whether the network was used.
TEST_F(FileBubbleStates, SaveAsksTheWarningThenDownloadsOnceAndWritesThePlainBytes) {
    pair();
    QTemporaryDir dir;
    // Three full chunks and 1000 bytes more. The tag fits into the fourth chunk, so a whole
    // download takes one description and four chunks.
    const Bytes plain = test::FileBubbleTest::pattern(3 * 49152 + 1000);
    FileBubble* bubble = show(sendFile(test::kDhChat, plain, "report.pdf"));
    ASSERT_EQ(bubble->view(), FileBubble::View::File);
    EXPECT_EQ(need<ui::ClampedLabel>(bubble, "file.name")->text(), "report.pdf");
    // The stored size less the tag.
    EXPECT_EQ(need<QLabel>(bubble, "file.size")->text(), "145.0 KB");
    // No desktop host, no opening elsewhere; not an image, no view button.
    EXPECT_EQ(bubble->findChild<QPushButton*>("file.open"), nullptr);
    EXPECT_EQ(bubble->findChild<QPushButton*>("file.viewImage"), nullptr);

    // Dismissing the warning leaves everything as it was: nothing downloaded, nothing saved, no error.
    test::click(find(bubble, "file.save"));
    ASSERT_TRUE(waitFor([&] { return dialog() != nullptr; }));
    test::press(dialog(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !bubble->loading(); }));
    // The warning comes ahead of the first request, so declining costs no download.
    EXPECT_TRUE(serving->attachmentRequests.empty());
    EXPECT_TRUE(fakes.filePickers->saveRequests.empty());
    EXPECT_FALSE(bubble->error());

    const QString target = dir.filePath("saved.pdf");
    fakes.filePickers->saveAnswer = target.toStdString();
    test::click(find(bubble, "file.save"));
    ASSERT_TRUE(waitFor([&] { return dialog() != nullptr; }));
    test::click(find(dialog(), "exportWarning.accept"));
    // The bubble may not be loading yet just after the click, so the end of loading is only
    // trusted together with the file's presence.
    ASSERT_TRUE(waitFor([&] { return !bubble->loading() && QFile::exists(target); }));
    EXPECT_EQ(readAll(target), QByteArray(reinterpret_cast<const char*>(plain.data()), plain.size()));
    EXPECT_EQ(serving->attachmentRequests.size(), 5u);  // the description and four chunks
    // Save was clicked twice by now, but the dismissed attempt never got as far as the picker.
    ASSERT_EQ(fakes.filePickers->saveRequests.size(), 1u);
    EXPECT_EQ(fakes.filePickers->saveRequests[0].suggestedName, "report.pdf");

    // A second save asks again but serves the bytes it holds; a cancelled picker is no failure.
    fakes.filePickers->saveAnswer = std::nullopt;
    test::click(find(bubble, "file.save"));
    ASSERT_TRUE(waitFor([&] { return dialog() != nullptr; }));
    test::click(find(dialog(), "exportWarning.accept"));
    // Nothing is downloaded this time, so loading() alone could not show that the save ran. The
    // second picker request does.
    ASSERT_TRUE(waitFor([&] { return !bubble->loading() && fakes.filePickers->saveRequests.size() == 2; }));
    EXPECT_EQ(serving->attachmentRequests.size(), 5u);
    EXPECT_FALSE(bubble->error());
}

TEST_F(FileBubbleStates, CloudFileOpensWithoutAWarningThroughTheDesktopHost) {
    struct Opening : test::FakeDesktopHost {
        std::vector<std::pair<Bytes, std::string>> opened;
        QCoro::Task<void> openAttachment(SecureBytes bytes, std::string name) override {
            opened.emplace_back(bytes.toBytes(), name);
            co_return;
        }
    };
    // Installed before the bubble is built: without a host, as in the save test above, there is no
    // open button to click.
    auto host = std::make_unique<Opening>();
    Opening* opening = host.get();
    setDesktopHost(std::move(host));
    const Bytes plain = test::FileBubbleTest::pattern(2000);
    FileBubble* bubble = show(sendFile(test::kCloudChat, plain, "notes.txt"));
    ASSERT_EQ(bubble->view(), FileBubble::View::File);
    test::click(find(bubble, "file.open"));
    // The test waits on the host's record because the click only starts the opening.
    ASSERT_TRUE(waitFor([&] { return !opening->opened.empty(); }));
    // A plain file in a cloud chat has no protection to lose, so nothing is asked on the way.
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(opening->opened[0].first, plain);
    EXPECT_EQ(opening->opened[0].second, "notes.txt");
}

// Each case is a message whose parts disagree or are missing. The body is on the server every
// time, so the failure comes from the message alone and no request is made to find it out.
TEST_F(FileBubbleStates, DescriptorsThatCannotShowAFile) {
    pair();
    struct Case {
        const char* name;
        // A function rather than a ready message, because sendFile needs the running fixture and
        // the message should be sent in its own turn of the loop.
        std::function<bj::object(test::FileBubbleTest&)> message;
    };
    const Case cases[] = {
        {"no chat id",
         [](test::FileBubbleTest& t) {
             bj::object m = t.sendFile(test::kCloudChat, test::FileBubbleTest::pattern(10), "a.txt");
             m.erase("chat_id");
             return m;
         }},
        {"dh descriptor that says plain",
         [](test::FileBubbleTest& t) {
             // The override makes body, description and descriptor all plain, so the only
             // contradiction left is with the chat, which requires encryption.
             return t.sendFile(test::kDhChat, test::FileBubbleTest::pattern(10), "a.txt", false);
         }},
        {"cloud descriptor that says encrypted",
         [](test::FileBubbleTest& t) {
             return t.sendFile(test::kCloudChat, test::FileBubbleTest::pattern(10), "a.txt", true);
         }},
        {"attachment id of another message",
         [](test::FileBubbleTest& t) {
             bj::object m = t.sendFile(test::kCloudChat, test::FileBubbleTest::pattern(10), "a.txt");
             // Well formed at 32 characters, but not the id that the descriptor inside the message
             // names.
             m["attachment_id"] = std::string(32, 'f');
             return m;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileBubble* bubble = show(c.message(*this));
        EXPECT_EQ(bubble->view(), FileBubble::View::Failed);
        EXPECT_EQ(need<QLabel>(bubble, "file.failed")->text(), l10n::tr("file_error"));
        EXPECT_TRUE(serving->attachmentRequests.empty());
    }
}

TEST_F(FileBubbleStates, LockedKeysShowTheKeyButtonAndAnUnlockDecodes) {
    pair();
    const bj::object message = sendFile(test::kDhChat, test::FileBubbleTest::pattern(100), "a.txt");
    // Without a password the new session stays locked, although Bob's keys are still in his
    // storage.
    reconnectBob();
    FileBubble* bubble = show(message);
    ASSERT_EQ(bubble->view(), FileBubble::View::KeyError);
    test::click(find(bubble, "file.keys"));
    ASSERT_EQ(keyActions.size(), 1u);
    EXPECT_FALSE(keyActions[0].empty());

    runTask(bob.dh->unlock(test::kPassword));
    // The unlock was done on the same controller the bubble was given, so a refresh is enough and
    // no new bubble is needed.
    bubble->refresh();
    ASSERT_TRUE(waitFor([&] { return bubble->view() == FileBubble::View::File; }));
}

// The name decides whether the bytes are fetched, and the bytes decide whether they are previewed.
// photo.gif holds a real PNG and is still not fetched; strip.png is fetched, but at 9000 pixels
// wide it gets no preview.
TEST_F(FileBubbleStates, ImagesLoadByThemselvesOnceAndOnlyWhenPreviewable) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool autoLoads;
        bool preview;
    };
    const Case cases[] = {
        {"photo.JPG", png(64, 48), true, true},
        {"photo.gif", png(64, 48), false, false},
        {"strip.png", png(9000, 100), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serving->attachmentRequests.clear();
        FileBubble* bubble = show(sendFile(test::kCloudChat, c.bytes, c.name), true);
        if (c.autoLoads) {
            ASSERT_TRUE(waitFor([&] { return bubble->loaded(); }));
        } else {
            // There is no event to wait for when nothing should happen, so the bubble gets a fixed
            // time in which it could have started.
            test::settle(50);
            EXPECT_FALSE(bubble->loaded());
        }
        const std::size_t requests = serving->attachmentRequests.size();
        // A refresh must not start the download again; if it did, the count taken just before
        // would grow.
        bubble->refresh();
        test::settle(50);
        EXPECT_EQ(serving->attachmentRequests.size(), requests);
        EXPECT_EQ(bubble->findChild<AttachmentImage*>() != nullptr, c.preview);
        // Loaded bytes take the view button away; a gif never had one.
        EXPECT_EQ(bubble->findChild<QPushButton*>("file.viewImage"), nullptr);
    }
}

// An image of a message still on its way is never fetched by itself, whatever the chat's setting.
TEST_F(FileBubbleStates, APendingImageWaitsForATap) {
    serving->attachmentRequests.clear();
    // Both flags are set, and the pending one has to win over the automatic loading.
    FileBubble* bubble = show(sendFile(test::kCloudChat, png(64, 48), "photo.jpg"), true, true);
    ASSERT_NE(bubble, nullptr);
    test::settle(100);
    EXPECT_FALSE(bubble->loaded());
    EXPECT_FALSE(bubble->loading());
    EXPECT_TRUE(serving->attachmentRequests.empty());
}

TEST_F(FileBubbleStates, FailedDownloadShowsTheErrorAndTheNextTryClearsIt) {
    const bj::object message = sendFile(test::kCloudChat, test::FileBubbleTest::pattern(100), "a.png");
    const std::string id = json::stringOf(message, "attachment_id");
    // The server's checksum no longer matches the one in the message, so the download is refused.
    // The .png name is there for the view button; the bytes are no image.
    serving->files[id].meta["sha256"] = std::string(64, '0');
    FileBubble* bubble = show(message);
    test::click(find(bubble, "file.viewImage"));
    ASSERT_TRUE(waitFor([&] { return !bubble->loading(); }));
    ASSERT_EQ(need<QLabel>(bubble, "file.error")->text(), l10n::tr("file_error"));
    // The button has to be usable again after a failure, or there would be no second try.
    EXPECT_TRUE(need<QPushButton>(bubble, "file.viewImage")->isEnabled());

    // Holds back the second try, so that the state in the middle of a download can be examined.
    serving->gate = test::Gate::closedShared();
    test::click(find(bubble, "file.viewImage"));
    ASSERT_TRUE(waitFor([&] { return bubble->loading(); }));
    EXPECT_EQ(bubble->findChild<QLabel*>("file.error"), nullptr);
    EXPECT_NE(bubble->findChild<QProgressBar*>("file.progress"), nullptr);
    EXPECT_FALSE(need<QPushButton>(bubble, "file.viewImage")->isEnabled());
    serving->gate->open();
    // The checksum is still wrong, so this try is not expected to succeed. The wait only lets the
    // download end before the fixture is taken down.
    ASSERT_TRUE(waitFor([&] { return !bubble->loading(); }));
}

TEST_F(FileBubbleStates, BytesOfALoadStartedUnderOlderKeysAreDropped) {
    pair();
    const bj::object message = sendFile(test::kDhChat, test::FileBubbleTest::pattern(5000), "a.png");
    FileBubble* bubble = show(message);
    serving->gate = test::Gate::closedShared();
    test::click(find(bubble, "file.viewImage"));
    // Makes sure that the load began under the old keys; it is now held at the gate.
    ASSERT_TRUE(waitFor([&] { return !serving->attachmentRequests.empty(); }));
    const auto revision = bob.dh->revision();
    // Trusting the same key again is enough to change the revision. The assertion below guards
    // that, since without a new revision the rest would test nothing.
    runTask(bob.dh->trust("alice", keys->keys["alice"]));
    ASSERT_NE(bob.dh->revision(), revision);
    // The bubble has to learn of the new revision while the answer is still held, so the refresh
    // comes before the gate opens.
    bubble->refresh();
    serving->gate->open();
    ASSERT_TRUE(waitFor([&] { return !bubble->loading(); }));
    EXPECT_FALSE(bubble->loaded());
    // The drop is silent: the file is simply not loaded and can be asked for again.
    EXPECT_FALSE(bubble->error());
}

// Four full chunks would take five requests in all, so a download that carried on after the view
// had gone would stand out clearly.
TEST_F(FileBubbleStates, LeavingTheScreenStopsBeforeTheNextChunk) {
    const bj::object message = sendFile(test::kCloudChat, test::FileBubbleTest::pattern(4 * 49152), "a.png");
    FileBubble* bubble = show(message);
    serving->gate = test::Gate::closedShared();
    test::click(find(bubble, "file.viewImage"));
    ASSERT_TRUE(waitFor([&] { return serving->attachmentRequests.size() == 1; }));
    navigator->replace(new QLabel("elsewhere"));
    test::settle(20);
    // Shows that the page was destroyed and not just hidden; otherwise the request count would say
    // nothing about a view that is gone.
    ASSERT_TRUE(holder.isNull());
    serving->gate->open();
    test::settle(100);
    // The description, then the first chunk that was asked for before the view went; no more.
    EXPECT_LE(serving->attachmentRequests.size(), 2u);
}

TEST_F(FileBubbleStates, Screenshots) {
    pair();
    // Nothing is opened here. The host is installed so that the pictures include the open button.
    struct Desktop : test::FakeDesktopHost {};
    open(480, 460);
    for (const std::string lang : {"en", "hi"}) {
        language(lang);
        setDesktopHost(std::make_unique<Desktop>());
        const auto shoot = [&](const QString& name) {
            test::settle(40);
            test::screenshot(window.get(), "file-bubble-" + name + "-" + QString::fromStdString(lang));
        };
        FileBubble* bubble = show(sendFile(test::kDhChat, test::FileBubbleTest::pattern(2 * 1048576 + 5000),
                                           "Quarterly report with a long name, final.pdf"));
        shoot("idle");
        serving->gate = test::Gate::closedShared();
        // Called directly instead of through a button, which avoids the export warning in front of
        // the picture.
        bubble->load();
        ASSERT_TRUE(waitFor([&] { return bubble->loading(); }));
        shoot("loading");
        serving->gate->open();
        ASSERT_TRUE(waitFor([&] { return !bubble->loading(); }));
        // Removed so that the image below, which loads by itself, is answered without a gate.
        serving->gate.reset();

        bubble = show(sendFile(test::kCloudChat, png(640, 360), "photo.png"), true);
        ASSERT_TRUE(waitFor([&] { return bubble->findChild<AttachmentImage*>() != nullptr; }));
        shoot("image");

        const bj::object broken = sendFile(test::kCloudChat, test::FileBubbleTest::pattern(100), "notes.txt");
        // With the body gone the transport answers 404, which gives the error state, while the
        // descriptor itself is still valid.
        serving->files.erase(json::stringOf(broken, "attachment_id"));
        bubble = show(broken);
        bubble->load();
        ASSERT_TRUE(waitFor([&] { return bubble->error().has_value(); }));
        shoot("error");

        bj::object otp = sendFile(test::kCloudChat, test::FileBubbleTest::pattern(10), "a.txt");
        // A cloud message without its chat id cannot be shown as a file, which gives the failed
        // state.
        otp.erase("chat_id");
        show(otp);
        shoot("failed");

        const bj::object sealed = sendFile(test::kDhChat, test::FileBubbleTest::pattern(10), "a.txt");
        // Locks Bob's keys after the message has been sent, for the picture with the key button.
        reconnectBob();
        show(sealed);
        shoot("keys");
        // Unlocked again for the next language, whose first picture needs a DH message that can be
        // decoded.
        reconnectBob(test::kPassword);
        setDesktopHost(nullptr);
    }
}

}  // namespace
}  // namespace tavik
