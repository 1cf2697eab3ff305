// Post images, post videos and the image viewer on real widgets. Images come from data URIs here: the
// address gate lets only public https hosts through, and those are out of reach of a test.
#include <QBuffer>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "message_pipeline/core/base64.h"
#include "support/dialog_window.h"
#include "support/gate.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/media/image_frame.h"
#include "tavik_messenger/media/image_viewer.h"
#include "tavik_messenger/media/post_image.h"
#include "tavik_messenger/media/post_video.h"
#include "tavik_messenger/media/raster_image.h"
#include "tavik_messenger/media/remote_fetch.h"
#include "tavik_messenger/media/video_handoff.h"
#include "tavik_messenger/timeline/post_content.h"
#include "tavik_messenger/timeline/post_text_view.h"

namespace tavik {
namespace {

using test::find;
using test::need;

// A small landscape, so screenshots show a real picture.
QByteArray landscape(const char* format, int w = 640, int h = 400) {
    // The quality of 80 applies to whichever format the caller names, so the jpeg, png and webp
    // test pictures all come from this one drawing.
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(0x2c, 0x53, 0xd0));
    sky.setColorAt(1, QColor(0xf6, 0xc1, 0x77));
    p.fillRect(image.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0xff, 0xe0, 0x82));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(w * 0.7, h * 0.45), h * 0.12, h * 0.12);
    p.setBrush(QColor(0x3b, 0x6e, 0x3b));
    p.drawEllipse(QPointF(w * 0.25, h * 1.1), w * 0.6, h * 0.45);
    p.setBrush(QColor(0x24, 0x4d, 0x2a));
    p.drawEllipse(QPointF(w * 0.85, h * 1.15), w * 0.5, h * 0.4);
    // The painter has to let go of the image before it is saved; until then drawing may still be
    // pending on it.
    p.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 80);
    return out;
}

// The parameters go between the type and the base64 mark, so ";xyz=1" with image/png gives
// "data:image/png;xyz=1;base64,". DataUriRules uses this to stretch a source by single characters,
// which the payload cannot do because base64 grows in steps of four.
QString dataUri(const QByteArray& bytes, const char* mime, const char* params = "") {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    return QStringLiteral("data:%1%2;base64,").arg(QLatin1String(mime), QLatin1String(params)) +
           QString::fromStdString(base64::encode(ByteView(data, static_cast<std::size_t>(bytes.size()))));
}

// Signature, length 13, IHDR, then width and height with the high byte first: 9000 is written as
// 00 00 23 28. Five filler bytes complete the header's 13. There is no checksum and no pixel data,
// so a size can be read from it but no picture decoded.
QByteArray pngHeader(quint32 w, quint32 h) {
    QByteArray b("\x89PNG\r\n\x1a\n", 8);
    // The explicit length is needed because the text starts with zero bytes; without it the array
    // would end at the first one and be empty.
    b += QByteArray("\x00\x00\x00\x0dIHDR", 8);
    for (quint32 v : {w, h}) {
        for (int i = 3; i >= 0; --i) b += char((v >> (8 * i)) & 0xFF);
    }
    return b + QByteArray(5, '\x08');
}

// A QCoro task starts running at once, so this one is already finished when the hook returns it.
// The answer is a copy in the coroutine's frame and does not depend on the caller's variable.
QCoro::Task<bool> answerWith(bool answer) {
    co_return answer;
}

QCoro::Task<void> done() {
    co_return;
}

// A missing widget and a hidden one both count as not shown. Visibility includes the parents, so
// the page has to be on screen for this to be true.
bool shown(QWidget* root, const char* name) {
    QWidget* w = find(root, QString::fromLatin1(name));
    return w != nullptr && w->isVisible();
}

// A missing label reads as empty text, which makes an expected text fail instead of crashing. It
// does not look at visibility, so a hidden label still gives its text.
QString textOf(QWidget* root, const char* name) {
    auto* label = find<QLabel>(root, QString::fromLatin1(name));
    return label ? label->text() : QString();
}

// Opens a window on fake platform services for each test. The services are registered and made
// current before the window opens, and they stay current until the base class has torn down.
class PostMediaTest : public test::DialogWindowTest {
public:
    void SetUp() override {
        platform.registerIn(registry);
        usePlatformServices(&registry);
        open(800, 700);
    }
    void TearDown() override {
        // The hooks a test installed capture its local variables by reference, and those are gone
        // once the body has returned. Empty hooks replace them before anything in the teardown can
        // call them.
        video_handoff::install({});
        test::DialogWindowTest::TearDown();
        // Comes last because the registry is a member of this fixture: the global pointer must not
        // outlive it, yet the base teardown still runs with services in place.
        usePlatformServices(nullptr);
    }

    // Shows `content` on a page of the window, in a column as wide as a bubble.
    template <typename W>
    W* show(W* content, int width = 360) {
        // The layouts make the content a child of the card and the card a child of the page. The
        // returned pointer is therefore good only as long as the page lives, and tests must not
        // use it after popping.
        auto* page = new QWidget;
        ui::setSurface(page, "page");
        auto* column = new QVBoxLayout(page);
        auto* card = new QWidget;
        ui::setSurface(card, "card");
        // With margins of 12 on both sides, the default width of 360 leaves 336 for the content.
        card->setFixedWidth(width);
        auto* inner = new QVBoxLayout(card);
        inner->setContentsMargins(12, 12, 12, 12);
        inner->addWidget(content);
        column->addWidget(card, 0, Qt::AlignLeft | Qt::AlignTop);
        // The stretch takes up the spare height, so the card keeps its natural height at the top
        // of the page.
        column->addStretch(1);
        navigator->push(page);
        test::settle(20);
        return content;
    }

    // Declared before the registry and so destroyed after it, which keeps the registered fakes
    // alive as long as the registry.
    test::FakePlatform platform;
    platform::PlatformRegistry registry;
};

TEST_F(PostMediaTest, AnImageLoadsByItselfAndOpensInTheViewer) {
    const QByteArray jpeg = landscape("jpeg", 1600, 1000);
    auto* image = show(new PostImage({dataUri(jpeg, "image/jpeg"), QStringLiteral("Evening"), true, {}}));
    // The frame is null until the bytes have arrived, and decoding finishes later still, so both
    // are tested in that order.
    ASSERT_TRUE(test::waitUntil([&] { return image->frame() && image->frame()->decoded(); }));
    EXPECT_EQ(*image->bytes(), jpeg);
    EXPECT_FALSE(image->loading());
    EXPECT_FALSE(image->error());
    // Decoded no wider than a preview, shown in the header's aspect ratio at the width it is given.
    EXPECT_LE(image->frame()->pixmap().width(), kPreviewWidth);
    // A lower bound as well, so that a tiny decode scaled up on screen would fail. The source is
    // 1600 wide, more than the preview width.
    EXPECT_GE(image->frame()->pixmap().width(), kPreviewWidth / 2);
    // At a width of 336 the height should be 336 * 1000 / 1600 = 210. One pixel of slack covers
    // rounding.
    EXPECT_NEAR(image->frame()->height(), image->frame()->width() * 1000 / 1600, 1);
    EXPECT_EQ(textOf(image, "postImage.caption"), "Evening");
    EXPECT_FALSE(shown(image, "postImage.load"));

    test::click(image->frame());
    auto* viewer = qobject_cast<ImageViewer*>(navigator->top());
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(textOf(viewer, "imageViewer.title"), "Evening");
    ASSERT_TRUE(test::waitUntil([&] { return viewer->settled(); }));
    ImageViewerCanvas* canvas = viewer->canvas();
    EXPECT_EQ(canvas->pixmap().size(), QSize(1600, 1000)) << "the viewer decodes the full picture";
    const QRectF fitted = canvas->imageRect();
    // The fitted rectangle has fractional edges, so half a pixel is allowed on each side.
    EXPECT_TRUE(QRectF(canvas->rect()).adjusted(-0.5, -0.5, 0.5, 0.5).contains(fitted));
    test::click(find(viewer, "imageViewer.zoomIn"));
    EXPECT_GT(canvas->zoom(), 1.0);
    EXPECT_GT(canvas->imageRect().width(), fitted.width());
    // Thirty doublings would be a factor of about a billion; the zoom must stop exactly at its
    // maximum and not merely near it.
    for (int i = 0; i < 30; ++i) canvas->zoomBy(2.0);
    EXPECT_EQ(canvas->zoom(), ImageViewerCanvas::kMaxZoom);
    // Key 0 has to undo the button's step and all the doublings and bring back the very rectangle
    // the viewer started with.
    test::press(canvas, Qt::Key_0);
    EXPECT_EQ(canvas->imageRect(), fitted);
    test::click(find(viewer, "imageViewer.back"));
    // Only the pointer's value is compared, because the viewer may already be deleted when it
    // leaves the top.
    EXPECT_TRUE(test::waitUntil([&] { return navigator->top() != viewer; }));
}

TEST_F(PostMediaTest, WhatEachKindOfSourceShowsBeforeLoading) {
    // In each row exactly one of the load button and the not-allowed line is expected. The gif row
    // keeps its button although the load fails: its address form is acceptable, and the type is
    // turned down only when the load is tried.
    const struct {
        const char* src;
        bool autoLoad;
        bool button;   // a load button is offered
        bool blocked;  // the not-allowed line
        const char* host;
        bool error;  // s176 after the automatic attempt
    } cases[] = {
        {"https://img.example.com/a.png", false, true, false, "Image from img.example.com", false},
        {"data:image/png;base64,AAAA", false, true, false, "", false},
        {"http://img.example.com/a.png", false, false, true, "", false},
        {"javascript:alert(1)", false, false, true, "", false},
        // Automatic loads are tried for every source and fail at once for these.
        {"http://img.example.com/a.png", true, false, true, "", true},
        {"https://0x7f.1/a.png", true, false, true, "", true},
        {"https://[::1]/a.png", true, false, true, "", true},
        {"data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==", true, true,
         false, "", true},
    };
    for (const auto& c : cases) {
        auto* image =
            show(new PostImage({QString::fromLatin1(c.src), QStringLiteral("alt"), c.autoLoad, {}}));
        // Several rows expect that nothing happens, which cannot be waited for. A fixed pause
        // gives an automatic attempt time to fail before the checks.
        test::settle(30);
        EXPECT_EQ(shown(image, "postImage.load"), c.button) << c.src;
        EXPECT_EQ(shown(image, "postImage.blocked"), c.blocked) << c.src;
        // A hidden label may still hold text, so it counts as empty unless it is visible.
        EXPECT_EQ(shown(image, "postImage.host") ? textOf(image, "postImage.host") : QString(),
                  QString::fromLatin1(c.host))
            << c.src;
        EXPECT_EQ(image->error().has_value(), c.error) << c.src;
        if (c.error) {
            EXPECT_EQ(textOf(image, "postImage.error"), l10n::tr("s176")) << c.src;
        }
        EXPECT_FALSE(image->bytes()) << c.src;
        // Each case gets a page of its own, and the image must not be touched after this.
        navigator->pop();
    }
}

TEST_F(PostMediaTest, DataUriRules) {
    // 28 and 29 characters of prefix put the whole source at exactly 90,000 and 90,001.
    const QByteArray png = landscape("png", 16, 16);
    // 90,000 less 28 leaves 89,972 characters, or 22,493 groups of four, which carry 67,479 bytes.
    // That is a multiple of three, so base64 adds no padding and the length comes out exact.
    const int payload = (PostImage::kMaxDataUri - 28) / 4 * 3;
    // A real picture followed by zeros: the source reaches the size limit while its header still
    // describes a small 16 by 16 image.
    const QByteArray padded = png + QByteArray(payload - png.size(), '\0');
    const QString exact = dataUri(padded, "image/png", ";xyz=1");
    const QString over = dataUri(padded, "image/png", ";xyzw=1");
    // These stop the test if the prefix arithmetic is off; otherwise the two boundary rows would
    // pass or fail for the wrong reason.
    ASSERT_EQ(exact.size(), PostImage::kMaxDataUri);
    ASSERT_EQ(over.size(), PostImage::kMaxDataUri + 1);
    const QByteArray jpeg = landscape("jpeg", 20, 10);
    const struct {
        QString src;
        bool ok;
    } cases[] = {
        {exact, true},
        {over, false},
        {dataUri(jpeg, "image/jpeg"), true},
        {dataUri(landscape("webp", 20, 10), "image/webp"), true},
        {dataUri(jpeg, "image/png"), true},  // the bytes decide what they are, within the three kinds
        {dataUri(jpeg, "image/gif"), false},
        {dataUri(jpeg, "image/svg+xml"), false},
        {QStringLiteral("data:image/png,%89PNG%0D%0A"), false},
        {QStringLiteral("data:image/png;base64,not base64!"), false},
        {QStringLiteral("data:image/png;base64"), false},
        {dataUri(pngHeader(9000, 10), "image/png"), false},
    };
    // A refusal arrives as an exception out of the task, so a case counts as accepted when none is
    // thrown. The last row has only 90,000 pixels, but its side of 9000 is over the 8192 that the
    // raster tests allow.
    for (const auto& c : cases) {
        auto fetching = PostImage::fetch(std::make_shared<RemoteFetch>(), c.src);
        bool ok = true;
        try {
            test::runTask(std::move(fetching));
        } catch (const std::exception&) {
            ok = false;
        }
        // The source is cut to 60 characters because the boundary rows would otherwise print
        // 90,000 of them.
        EXPECT_EQ(ok, c.ok) << c.src.left(60).toStdString() << " (" << c.src.size() << ")";
    }
}

TEST_F(PostMediaTest, AnImageTheToolkitCannotDecodeSaysSo) {
    // The header names a size well within the limits, so the fetch accepts it, and the 300 bytes
    // of junk behind it make the decoder fail.
    const QString corrupt = dataUri(pngHeader(64, 64) + QByteArray(300, '\x5a'), "image/png");
    auto* image = show(new PostImage({corrupt, QStringLiteral("broken"), true, {}}));
    ASSERT_TRUE(test::waitUntil([&] { return shown(image, "postImage.undecodable"); }));
    EXPECT_EQ(textOf(image, "postImage.undecodable"), l10n::tr("s177"));
    EXPECT_FALSE(image->frame()->isVisible());
    EXPECT_FALSE(image->error()) << "the bytes passed every check; only the toolkit failed";
    // The viewer says the same.
    auto* viewer = show(new ImageViewer(*image->bytes(), QStringLiteral("broken")), 600);
    // Settled covers failure as well as success: the viewer reaches it here without a picture, and
    // with one in the first test.
    ASSERT_TRUE(test::waitUntil([&] { return viewer->settled(); }));
    EXPECT_TRUE(shown(viewer, "imageViewer.undecodable"));
}

TEST_F(PostMediaTest, ANewSourceDropsTheOldImage) {
    auto* image =
        show(new PostImage({dataUri(landscape("png", 30, 20), "image/png"), QStringLiteral("a"), true, {}}));
    ASSERT_TRUE(test::waitUntil([&] { return image->bytes().has_value(); }));
    image->setParams({QStringLiteral("https://img.example.com/b.png"), QStringLiteral("b"), false, {}});
    // Checked without any waiting: the old bytes and frame must be gone by the time setParams
    // returns, or the old picture would stand under the new source's caption.
    EXPECT_FALSE(image->bytes());
    EXPECT_EQ(image->frame(), nullptr);
    EXPECT_TRUE(shown(image, "postImage.load"));
    // Switching automatic loading on loads the current source.
    const QByteArray next = landscape("png", 40, 20);
    image->setParams({dataUri(next, "image/png"), QStringLiteral("c"), true, {}});
    ASSERT_TRUE(test::waitUntil([&] { return image->bytes().has_value(); }));
    // The two pictures differ in size and so in bytes, which shows that these belong to the
    // current source and not to the first.
    EXPECT_EQ(*image->bytes(), next);
}

TEST_F(PostMediaTest, AVideoAsksBeforeItLeavesAndRefusesAddressesOutsideTheGate) {
    std::vector<bool> asked;
    bool answer = false;
    int opened = 0;
    // The first hook answers the question whether to go on, the second receives the downloaded
    // file. Both read the locals by reference, so changing the answer later takes effect without
    // installing them again.
    video_handoff::install({
        [&](QWidget*, bool warn) {
            asked.push_back(warn);
            return answerWith(answer);
        },
        [&](QByteArray, std::string) {
            ++opened;
            return done();
        },
    });
    for (const bool warn : {true, false}) {
        asked.clear();
        auto* video = show(new PostVideo({QStringLiteral("https://videos.example.com/a.mp4"),
                                          QStringLiteral("clip"), std::nullopt, false, warn}));
        test::click(find(video, "postVideo.open"));
        ASSERT_TRUE(test::waitUntil([&] { return !video->opening(); }));
        // One question per click, carrying the flag the video was created with.
        EXPECT_EQ(asked, std::vector<bool>{warn});
        EXPECT_FALSE(video->error()) << "declining is no failure";
        navigator->pop();
    }
    // Confirmed, but the address is a loopback in disguise: nothing is fetched or opened.
    answer = true;
    auto* video =
        show(new PostVideo({QStringLiteral("https://127.1/a.mp4"), QString(), std::nullopt, false, false}));
    test::click(find(video, "postVideo.open"));
    ASSERT_TRUE(test::waitUntil([&] { return !video->opening(); }));
    EXPECT_EQ(video->error(), l10n::tr("file_error"));
    // Counts over the whole test: two declined opens and one refused address.
    EXPECT_EQ(opened, 0);
}

TEST_F(PostMediaTest, AProtectedVideoAsksTheExportWarningAndCancellingEndsIt) {
    // With empty hooks the video falls back to the real export warning, which the test then finds
    // as a dialog.
    video_handoff::install({});
    auto* video = show(new PostVideo({QStringLiteral("https://videos.example.com/a.mp4"),
                                      QStringLiteral("clip"), std::nullopt, false, true}));
    test::click(find(video, "postVideo.open"));
    ASSERT_TRUE(test::waitUntil([&] { return dialog() != nullptr; }));
    EXPECT_FALSE(need<QPushButton>(video, "postVideo.open")->isEnabled()) << "one open at a time";
    test::click(find(dialog(), "exportWarning.cancel"));
    // The dialog closing and the open coming to its end are separate steps, so both are awaited.
    ASSERT_TRUE(test::waitUntil([&] { return !video->opening() && dialog() == nullptr; }));
    EXPECT_FALSE(video->error());
    EXPECT_EQ(need<QPushButton>(video, "postVideo.open")->text(), l10n::tr("file_open_external"));
    // An unprotected one asks nothing; this address fails the gate at the download.
    auto* plain = show(
        new PostVideo({QStringLiteral("https://0177.0.0.1/a.mp4"), QString(), std::nullopt, false, false}));
    // 0177 is octal for 127, so this host is 127.0.0.1.
    test::click(find(plain, "postVideo.open"));
    ASSERT_TRUE(test::waitUntil([&] { return !plain->opening(); }));
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(plain->error(), l10n::tr("file_error"));
}

// The gate is taken by value, so the suspended coroutine holds its own share and can resume even
// after the hook that started it has been replaced.
QCoro::Task<bool> answerAfter(std::shared_ptr<test::Gate> gate) {
    auto waiting = gate->wait();
    co_await std::move(waiting);
    co_return true;
}

// Views that go away while their work is suspended touch nothing when it resumes (run under the asan preset).
TEST_F(PostMediaTest, ViewsThatLeaveMidOperationTouchNothing) {
    // A video closed while its export warning is open.
    auto gate = test::Gate::closedShared();
    int opened = 0;
    video_handoff::install({[gate](QWidget*, bool) { return answerAfter(gate); },
                            [&](QByteArray, std::string) {
                                ++opened;
                                return done();
                            }});
    auto* video =
        show(new PostVideo({QStringLiteral("https://127.1/a.mp4"), QString(), std::nullopt, false, true}));
    test::click(find(video, "postVideo.open"));
    // The gate is still closed, so the open must be hanging at its question here. If it had ended
    // already, the rest would prove nothing.
    ASSERT_TRUE(video->opening());
    navigator->pop();
    ASSERT_TRUE(test::waitUntil([&] { return navigator->depth() == 1; }));
    // Time for the popped page to be really deleted before the gate opens; the answer has to
    // arrive after the view is gone.
    test::settle(20);
    gate->open();
    test::settle(50);
    EXPECT_EQ(opened, 0);

    // A preview and the viewer deleted while their decode runs on a worker.
    const QByteArray big = landscape("jpeg", 4000, 3000);
    // Twelve million pixels keep a worker busy well past the short pause, so the delete lands in
    // the middle of the decode. Repeating it gives the timing more than one chance.
    for (int i = 0; i < 3; ++i) {
        auto* frame = new ImageFrame(big);
        test::settle(1);
        delete frame;
        auto* viewer = new ImageViewer(big, QStringLiteral("gone"));
        test::settle(1);
        delete viewer;
    }
    // Long enough for the workers to finish and deliver to views that no longer exist, while the
    // test is still running to notice it.
    test::settle(1500);
}

// One post with text, a picture, a line that links to a video, and a second picture, so it yields
// two images and one video. Only the first picture's source varies.
QString imagePost(const QString& src) {
    return QStringLiteral(
               "## Trip notes\n\nThe view from the ridge at sunset:\n\n![Evening over the valley](%1)\n\n"
               "And the [walk up](https://videos.example.com/walk.mp4), about two minutes.\n\n"
               "![Map](https://maps.example.com/route.png)")
        .arg(src);
}

TEST_F(PostMediaTest, APostPlacesItsImagesAndVideosBetweenItsText) {
    PostContentParams params;
    params.isMarkdown = true;
    params.autoImages = true;
    params.text = imagePost(dataUri(landscape("jpeg"), "image/jpeg"));
    auto* post = show(new PostContent(params));
    // The picture is inline data: a long post, parsed on a worker.
    ASSERT_TRUE(test::waitUntil([&] { return !post->isPending(); }));
    // Asserted and not merely expected, because the lines below index into both lists.
    ASSERT_EQ(post->images().size(), 2u);
    ASSERT_EQ(post->videos().size(), 1u);
    ASSERT_TRUE(
        test::waitUntil([&] { return post->images()[0]->frame() && post->images()[0]->frame()->decoded(); }));
    // Reading order on screen: heading and intro, the picture, the line with the video, the map.
    const auto top = [&](QWidget* w) { return w->mapTo(post, QPoint(0, 0)).y(); };
    EXPECT_TRUE(post->textView()->shownText().contains("The view from the ridge"));
    // All positions are measured from the top of the post, so they can be compared although the
    // widgets may have different parents.
    EXPECT_LT(top(post->textView()), top(post->images()[0]));
    EXPECT_LT(top(post->images()[0]), top(post->videos()[0]));
    EXPECT_LT(top(post->videos()[0]), top(post->images()[1]));
    EXPECT_EQ(post->videos()[0]->params().alt, "walk up");
    // The video link in the line opens the video as its button does: the warning is asked first.
    std::vector<bool> asked;
    video_handoff::install({[&](QWidget*, bool warn) {
                                asked.push_back(warn);
                                return answerWith(false);
                            },
                            {}});
    // Looks for the text view that holds the video link, since its place among the views depends
    // on how the post was split. The view and the span's index are kept together because the index
    // means nothing in another view.
    PostTextView* line = nullptr;
    int index = -1;
    for (PostTextView* view : post->textViews()) {
        for (std::size_t i = 0; i < view->spans().size(); ++i) {
            if (view->spans()[i].kind == PostSpan::Kind::Video) line = view, index = static_cast<int>(i);
        }
    }
    ASSERT_NE(line, nullptr);
    const QRect box = line->anchorRect(index);
    ASSERT_FALSE(box.isNull());
    QTest::mouseClick(line, Qt::LeftButton, {}, box.center());
    // Waits on the post's own video widget too, which shows that the link runs through it and has
    // finished.
    ASSERT_TRUE(test::waitUntil([&] { return !asked.empty() && !post->videos()[0]->opening(); }));
    EXPECT_EQ(asked, std::vector<bool>{false});
    // The copy text keeps every piece.
    EXPECT_TRUE(post->copyText().contains("[Evening over the valley]"));
    // The map was never waited for, so the copy text cannot depend on a picture having loaded.
    EXPECT_TRUE(post->copyText().contains("[Map]"));
}

class PostMediaScreenshots : public PostMediaTest {
public:
    void SetUp() override {
        // The skip returns from here before the window is opened. The test body is then left out,
        // but TearDown still runs on the fixture.
        if (!test::screenshotsEnabled()) GTEST_SKIP() << "TAVIK_SCREENSHOTS is not set";
        PostMediaTest::SetUp();
    }
};

TEST_F(PostMediaScreenshots, AnImagePostAndTheViewer) {
    const QString src = dataUri(landscape("jpeg"), "image/jpeg");
    for (const char* code : {"en", "hi"}) {
        // Set before the post is built, so its texts are created in this language.
        language(code);
        PostContentParams params;
        params.isMarkdown = true;
        params.autoImages = true;
        params.text = imagePost(src);
        auto* post = show(new PostContent(params), 380);
        ASSERT_TRUE(test::waitUntil([&] { return !post->isPending(); }));
        ASSERT_TRUE(test::waitUntil(
            [&] { return post->images()[0]->frame() && post->images()[0]->frame()->decoded(); }));
        shot("post-image");
        test::click(post->images()[0]->frame());
        auto* viewer = qobject_cast<ImageViewer*>(navigator->top());
        ASSERT_NE(viewer, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return viewer->settled(); }));
        shot("image-viewer");
        // Two pops, first the viewer and then the post, so the next language starts from the same
        // page.
        navigator->pop();
        navigator->pop();
        test::settle(20);
    }
}

}  // namespace
}  // namespace tavik
