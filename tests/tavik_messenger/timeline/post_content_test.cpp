#include <QHBoxLayout>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <QTextBlock>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

#include "support/dialog_window.h"
#include "tavik_messenger/actions/action_link.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/timeline/post_content.h"
#include "tavik_messenger/timeline/post_document_cache.h"
#include "tavik_messenger/timeline/post_text_view.h"
#include "tavik_messenger/ui/snack_bar.h"

namespace tavik {
namespace {

using test::find;

// Keeps every thread of the global pool busy until released: work handed to a worker meanwhile waits, so a
// test sees a post while it is parsed however fast the machine is.
class WorkersHeld {
public:
    WorkersHeld() : count_(QThreadPool::globalInstance()->maxThreadCount()) {
        for (int i = 0; i < count_; ++i) {
            QThreadPool::globalInstance()->start([this] {
                started_.release();
                gate_.acquire();
            });
        }
        started_.acquire(count_);
    }
    ~WorkersHeld() { release(); }
    void release() {
        if (released_) return;
        released_ = true;
        gate_.release(count_);
    }

private:
    const int count_;
    QSemaphore started_;
    QSemaphore gate_;
    bool released_ = false;
};

class PostContentTest : public test::DialogWindowTest {
public:
    void SetUp() override {
        platform.registerIn(registry);
        usePlatformServices(&registry);
        open(800, 700);
    }
    void TearDown() override {
        test::DialogWindowTest::TearDown();
        usePlatformServices(nullptr);
    }

    // Shows the post on a page of the window.
    PostContent* show(PostContentParams params) {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        auto* post = new PostContent(std::move(params));
        column->addWidget(post);
        column->addStretch(1);
        navigator->push(page);
        EXPECT_TRUE(test::waitUntil([&] { return !post->isPending(); }));
        test::settle(20);
        return post;
    }

    // Puts posts already made on a page of the window, one under the other, without waiting for them.
    void onPage(std::initializer_list<PostContent*> posts) {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        for (PostContent* post : posts) column->addWidget(post);
        column->addStretch(1);
        navigator->replace(page);
    }

    void clickSpan(PostContent* post, int index) {
        const QRect box = post->textView()->anchorRect(index);
        ASSERT_FALSE(box.isNull()) << "span " << index << " is no link on screen";
        QTest::mouseClick(post->textView(), Qt::LeftButton, {}, box.center());
    }

    int spanOf(PostContent* post, PostSpan::Kind kind) {
        const auto& spans = post->textView()->spans();
        for (std::size_t i = 0; i < spans.size(); ++i) {
            if (spans[i].kind == kind) return static_cast<int>(i);
        }
        return -1;
    }

    QString snack() { return ui::SnackBar::of(window.get())->currentText(); }

    platform::PlatformRegistry registry;
    test::FakePlatform platform;
};

TEST_F(PostContentTest, LinksOpenOnlyThroughTheirChecksAndReportAFailedBrowser) {
    std::vector<std::int64_t> jumps;
    std::vector<std::string> actions;
    const std::string contact = "https://" + action_link::publicLinkHost() + "/action/contact?username=alice";
    PostContentParams params;
    params.isMarkdown = true;
    params.text = QString::fromStdString("[site](https://example.com/a) [quote](#tavik-message-7) [add](" + contact + ")");
    params.onJump = [&](std::int64_t s) { jumps.push_back(s); };
    params.onAction = [&](std::string link) { actions.push_back(std::move(link)); };
    PostContent* post = show(params);

    clickSpan(post, spanOf(post, PostSpan::Kind::Link));
    ASSERT_TRUE(test::waitUntil([&] { return !platform.urlLauncher->urls.empty(); }));
    EXPECT_EQ(platform.urlLauncher->urls, std::vector<std::string>{"https://example.com/a"});
    clickSpan(post, spanOf(post, PostSpan::Kind::Jump));
    EXPECT_EQ(jumps, std::vector<std::int64_t>{7});
    clickSpan(post, spanOf(post, PostSpan::Kind::Action));
    EXPECT_EQ(actions, std::vector<std::string>{contact});
    EXPECT_EQ(platform.urlLauncher->urls.size(), 1u) << "anchors and action links never reach the browser";

    platform.urlLauncher->succeed = false;
    clickSpan(post, spanOf(post, PostSpan::Kind::Link));
    EXPECT_TRUE(test::waitUntil([&] { return snack() == l10n::tr("post_link_failed"); }));
}

TEST_F(PostContentTest, CopyTakesTheRenderedTextShareTheSourceWithTheLink) {
    PostContentParams params;
    params.isMarkdown = true;
    params.text = QStringLiteral("**Hello** _world_");
    params.shareLink = QStringLiteral("https://tavik.example/action/community?id=x");
    PostContent* post = show(params);

    test::click(find(post, "postContent.copy"));
    ASSERT_TRUE(test::waitUntil([&] { return snack() == l10n::tr("s174"); }));
    EXPECT_EQ(platform.clipboard->text, "Hello world");
    ui::SnackBar::of(window.get())->dismissCurrent();

    test::click(find(post, "postContent.share"));
    ASSERT_TRUE(test::waitUntil([&] { return snack() == l10n::tr("share_message_copied"); }));
    EXPECT_EQ(platform.clipboard->text, "**Hello** _world_\n\nhttps://tavik.example/action/community?id=x");
    ui::SnackBar::of(window.get())->dismissCurrent();

    platform.clipboard->fail = true;
    test::click(find(post, "postContent.copy"));
    EXPECT_TRUE(test::waitUntil([&] { return snack() == l10n::tr("s175"); }));
}

TEST_F(PostContentTest, PlainPostShowsItsTextAsWrittenWithButtonsForActionLinksOnly) {
    std::vector<std::string> actions;
    const std::string contact = "https://" + action_link::publicLinkHost() + "/action/contact?username=bob";
    PostContentParams params;
    params.text = QString::fromStdString("<b>not bold</b> **nor this** [x](https://example.com) " + contact);
    params.onAction = [&](std::string link) { actions.push_back(std::move(link)); };
    PostContent* post = show(params);

    EXPECT_EQ(post->textView()->shownText(), params.text);
    EXPECT_EQ(post->textView()->anchorRect(0), QRect());
    const auto buttons = post->findChildren<QPushButton*>("postContent.action");
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), l10n::tr("action_contact"));
    test::click(buttons[0]);
    EXPECT_EQ(actions, std::vector<std::string>{contact});

    test::click(find(post, "postContent.copy"));
    ASSERT_TRUE(test::waitUntil([&] { return platform.clipboard->text.has_value(); }));
    EXPECT_EQ(*platform.clipboard->text, params.text.toStdString());
}

// No text run ever becomes an image or other resource of the laid-out document, whatever the post holds.
TEST_F(PostContentTest, LaidOutPostsHoldNoResources) {
    for (const QString& text : {QStringLiteral("![x](file:///etc/passwd) <img src=file:///etc/shadow> "
                                               "<img src=\"https://img.example.com/a.png\">"),
                                QStringLiteral("![a](https://img.example.com/a.png)\n\n<style>*{}</style>"),
                                QString(65536, QLatin1Char('['))}) {
        PostTextView view(PostDocument::parse(text, true, false).spans);
        view.resize(340, 100);
        int fragments = 0;
        for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                ++fragments;
                EXPECT_FALSE(it.fragment().charFormat().isImageFormat()) << text.left(40).toStdString();
            }
        }
        EXPECT_GT(fragments, 0);
        EXPECT_TRUE(view.document()->allFormats().size() > 0);
        for (const QTextFormat& format : view.document()->allFormats()) EXPECT_FALSE(format.isImageFormat());
    }
    // The images show their alt text for now.
    PostTextView view(PostDocument::parse("![logo](https://img.example.com/a.png)", true, false).spans);
    EXPECT_TRUE(view.shownText().contains(QStringLiteral("logo")));
}

TEST_F(PostContentTest, ALinkThatOpensAfterThePostIsGoneTouchesNothing) {
    PostContentParams params;
    params.isMarkdown = true;
    params.text = QStringLiteral("[site](https://example.com/a)");
    PostContent* post = show(params);
    platform.urlLauncher->succeed = false;
    platform.urlLauncher->gate.close();
    clickSpan(post, spanOf(post, PostSpan::Kind::Link));
    navigator->pop();
    test::settle(30);
    platform.urlLauncher->gate.open();
    test::settle(30);
    EXPECT_EQ(platform.urlLauncher->urls, std::vector<std::string>{"https://example.com/a"});
    EXPECT_EQ(snack(), QString()) << "no notice for a post that left the screen";
}

// Markdown built to be slow parses for tens of milliseconds: a long post is parsed on a worker, shown when
// it is back, and kept, so that a bubble made again (scrolled away and back) shows at once.
TEST_F(PostContentTest, ALongMarkdownPostIsParsedOffTheEventLoopAndKept) {
    PostDocumentCache::shared().clear();
    const QString text = QStringLiteral("**Long** post [](/action/location)\n\n") + QStringLiteral("a_b_c").repeated(4000);
    ASSERT_GE(text.size(), PostDocumentCache::kFrom);
    const PostDocument expected = PostDocument::parse(text, false, false);
    ASSERT_EQ(expected.spans.size(), 4u);
    ASSERT_EQ(expected.spans[2].text, l10n::tr("action_location"));
    const auto shown = [](const PostContent& post) {
        QString out;
        for (const PostTextView* view : post.textViews()) out += view->shownText();
        return out;
    };

    PostContentParams params;
    params.isMarkdown = true;
    params.text = text;
    WorkersHeld workers;
    auto* first = new PostContent(params);
    EXPECT_TRUE(first->isPending());
    ASSERT_EQ(first->textViews().size(), 1u);
    EXPECT_EQ(first->textView()->shownText(), QString());
    // Copy in that moment still takes the whole rendered text.
    EXPECT_EQ(first->copyText(), expected.plainText);
    workers.release();
    // Its text waits for the post to be on screen, where it can be laid out at the width it is shown at.
    ASSERT_TRUE(test::waitUntil([] { return PostDocumentCache::shared().heldUnits() > 0; }));
    test::settle(20);
    EXPECT_TRUE(first->isPending());
    onPage({first});
    ASSERT_TRUE(test::waitUntil([&] { return !first->isPending(); }));
    ASSERT_EQ(first->document().spans.size(), expected.spans.size());
    for (std::size_t i = 0; i < expected.spans.size(); ++i)
        EXPECT_EQ(first->document().spans[i].text, expected.spans[i].text) << "span " << i;
    const QString whole = shown(*first);
    EXPECT_TRUE(whole.startsWith(QStringLiteral("Long post "))) << whole.left(40).toStdString();
    EXPECT_TRUE(whole.contains(l10n::tr("action_location"))) << whole.left(40).toStdString();
    EXPECT_EQ(first->copyText(), expected.plainText);

    // Made again, it is shown at once, action labels and all.
    PostContent again(params);
    EXPECT_FALSE(again.isPending());
    EXPECT_EQ(shown(again), whole);

    // A short post never waits.
    params.text = QStringLiteral("**short**");
    EXPECT_FALSE(PostContent(params).isPending());
}

// Until it is shown, a long post stands as tall as it will be, about: a timeline that took it for a short
// one would make and lay out every bubble above it at once when they are shown.
TEST_F(PostContentTest, ALongPostStandsAboutAsTallAsItWillBeUntilItIsShown) {
    const struct {
        const char* name;
        QString text;
        bool markdown = true;
    } cases[] = {
        {"plain prose", QStringLiteral("A sentence of an ordinary long post, with words. ").repeated(400), false},
        {"plain lines", QStringLiteral("one line\n").repeated(1500), false},
        {"plain unbroken text", QString(20000, QLatin1Char('x')), false},
        {"prose", QStringLiteral("A sentence of an ordinary long post, with words. ").repeated(400)},
        {"paragraphs", QStringLiteral("A short paragraph of a few words.\n\n").repeated(400)},
        {"underscores in words", QStringLiteral("a_b_c").repeated(12000)},
        {"a list", QStringLiteral("- an item\n").repeated(1500)},
        // Wide characters, and ones that cost far more than a letter, so that less of the post is shown.
        {"CJK, every character new", [] {
             QString out;
             for (int i = 0; i < 20000; ++i) out += QChar(0x4E00 + (i * 7) % 20000);
             return out;
         }()},
        {"CJK prose", [] {
             QString out;
             for (int i = 0; i < 9000; ++i) out += QChar(0x4E00 + (i * 7) % 150);
             return out;
         }()},
        {"emoji", [] {
             QString out;
             for (int i = 0; i < 6000; ++i) out += QString::fromUcs4(std::u32string(1, char32_t(0x1F400 + i % 250)).data(), 1);
             return out;
         }()},
        {"combining marks", QStringLiteral("a") + QString(30000, QChar(0x0301))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PostDocumentCache::shared().clear();
        PostContentParams params;
        params.isMarkdown = c.markdown;
        params.text = c.text;
        WorkersHeld workers;
        auto* post = new PostContent(params);
        ASSERT_TRUE(post->isPending());
        const int standing = post->textView()->heightForWidth(336);
        workers.release();
        onPage({post});
        ASSERT_TRUE(test::waitUntil([&] { return !post->isPending(); }));
        int shown = 0;
        for (const PostTextView* view : post->textViews()) shown += view->heightForWidth(336);
        EXPECT_GT(standing, shown / 2) << standing << " px for " << shown;
        EXPECT_LT(standing, shown * 2) << standing << " px for " << shown;
    }
}

// The turn that makes a bubble also lays it out and draws it; a long plain post is cut into its first part and
// shown after that turn instead, which may have to load a font first. Several wait their turns, a frame apart.
TEST_F(PostContentTest, LongPlainPostsAreShownAfterTheTurnThatMakesThemOneAtATime) {
    PostContentParams params;
    // Long enough to wait, short enough to be shown whole.
    params.text = QStringLiteral("A sentence of an ordinary long post, with words.\n").repeated(180);
    const auto shown = [](const PostContent& post) {
        return post.textView()->shownText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    };
    auto* post = new PostContent(params);
    auto* gone = new PostContent(params);
    auto* last = new PostContent(params);
    for (const PostContent* each : {post, gone, last}) {
        EXPECT_TRUE(each->isPending());
        EXPECT_EQ(each->textView()->shownText(), QString());
    }
    EXPECT_EQ(post->copyText(), params.text);
    onPage({post, gone, last});
    ASSERT_TRUE(test::waitUntil([&] { return !post->isPending(); }));
    EXPECT_EQ(shown(*post).trimmed(), params.text.trimmed());
    EXPECT_TRUE(last->isPending()) << "shown in the same turn as the first";
    // One that goes before its turn is passed over.
    delete gone;
    ASSERT_TRUE(test::waitUntil([&] { return !last->isPending(); }));
    EXPECT_EQ(shown(*last).trimmed(), params.text.trimmed());

    params.text = QStringLiteral("A short line");
    EXPECT_FALSE(PostContent(params).isPending());
}

// The text that takes the stand-in's place is laid out once, at the width it is shown at, and a frame before it
// is drawn: the post around it may not have been sized for it yet, and a layout at any other width costs as
// much as the right one.
TEST_F(PostContentTest, ALongPostTakingItsStandInsPlaceIsLaidOutOnceAtItsWidth) {
    const struct {
        const char* name;
        QString text;
        bool markdown;
    } cases[] = {
        {"plain prose", QStringLiteral("A sentence of an ordinary long post, with words. ").repeated(400), false},
        {"plain unbroken text", QString(20000, QLatin1Char('x')), false},
        {"markdown prose", QStringLiteral("A sentence of a *long* post. ").repeated(400), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PostDocumentCache::shared().clear();
        // As a bubble holds it: at the start of a column aligned to the top, in a card of bounded width at the
        // start of a row.
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        auto* row = new QHBoxLayout;
        auto* card = new QWidget;
        card->setMaximumWidth(360);
        auto* inner = new QVBoxLayout(card);
        inner->setContentsMargins(12, 12, 12, 12);
        inner->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        row->addWidget(card);
        row->addStretch(1);
        column->addLayout(row);
        column->addStretch(1);
        navigator->replace(page);
        test::settle(20);
        PostContentParams params;
        params.isMarkdown = c.markdown;
        params.text = c.text;
        params.tools = false;
        auto* post = new PostContent(params);
        inner->addWidget(post, 0, Qt::AlignLeading);
        // Laid out in a frame of its own, before the one that shows it and draws it.
        bool laidOutAhead = false;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                for (const PostTextView* made : post->findChildren<PostTextView*>()) {
                    if (made != post->textView() && made->isHidden() && made->layoutCount() == 1) laidOutAhead = true;
                }
                return !post->isPending();
            },
            5000));
        EXPECT_TRUE(laidOutAhead);
        test::settle(20);
        const PostTextView* view = post->textView();
        ASSERT_TRUE(view->isVisible());
        EXPECT_EQ(view->layoutCount(), 1);
        EXPECT_EQ(view->document()->textWidth(), view->width());
        EXPECT_EQ(view->width(), 336);
    }
}

TEST_F(PostContentTest, APostThatGoesWhileItIsParsedTouchesNothing) {
    PostDocumentCache::shared().clear();
    PostContentParams params;
    params.isMarkdown = true;
    params.text = QStringLiteral("[").repeated(30000) + QStringLiteral("]").repeated(30000);
    WorkersHeld workers;
    auto* post = new PostContent(params);
    ASSERT_TRUE(post->isPending());
    delete post;
    workers.release();
    // The parse still lands where a later bubble finds it.
    ASSERT_TRUE(test::waitUntil([] { return PostDocumentCache::shared().heldUnits() > 0; }));
    EXPECT_FALSE(PostContent(params).isPending());
}

TEST_F(PostContentTest, HeightFollowsTheWidth) {
    PostTextView view(PostDocument::parse(QStringLiteral("word ").repeated(200), false, false).spans);
    EXPECT_GT(view.heightForWidth(200), view.heightForWidth(600));
    EXPECT_GT(view.heightForWidth(600), 0);
}

}  // namespace
}  // namespace tavik
