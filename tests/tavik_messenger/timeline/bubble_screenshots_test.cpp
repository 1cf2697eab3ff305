// Screenshots (TAVIK_SCREENSHOTS) of every bubble kind, a long formatted post and the emoji picker, in English
// and Hindi.
#include <QScrollArea>

#include <gtest/gtest.h>

#include <algorithm>

#include "tavik_messenger/actions/device_location.h"
#include "tavik_messenger/timeline/bubble_fixture.h"
#include "tavik_messenger/timeline/message_emoji_picker.h"
#include "tavik_messenger/timeline/post_content.h"

namespace tavik {
namespace {

using test::kCloudChat;
using test::kDhChat;
namespace bj = boost::json;

// Renders pages of message bubbles and the emoji picker to image files, once per language. Records
// come from the fixture's sent(), become BubbleParams through received(), and are laid out by
// column(), whose page is then captured. Some records are edited after sent() returns, to reach
// states that a normal send does not produce. The pages share the fixture's single holder, so each
// one has to be captured before the next is built.
class BubbleScreenshots : public test::BubbleTest {
public:
    // A skip in SetUp keeps the test body from running, but TearDown still runs; holder is null
    // then, and resetting it does nothing.
    void SetUp() override {
        if (!test::screenshotsEnabled()) GTEST_SKIP() << "TAVIK_SCREENSHOTS is not set";
    }

    // Assigning holder deletes the previous page with its bubbles, so a pointer returned by an
    // earlier call dangles after the next one. Callers overwrite their page variable each time.
    // This waits a fixed 50 ms and does not check that the bodies have decoded.
    QWidget* column(std::vector<BubbleParams> bubbles, int width, int height) {
        holder = std::make_unique<QWidget>();
        ui::setSurface(holder.get(), "page");
        auto* layout = new QVBoxLayout(holder.get());
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(0);
        for (auto& p : bubbles) layout->addWidget(new MessageBubble(std::move(p)));
        // The stretch takes up the spare height, so the bubbles stay together at the top instead
        // of being spread over the page.
        layout->addStretch(1);
        test::showAt(holder.get(), width, height);
        test::settle(50);
        return holder.get();
    }
};

TEST_F(BubbleScreenshots, EveryKindALongPostAndThePicker) {
    // Must come before the first sent() in kDhChat, which needs each side to trust the other's
    // key. Once is enough, as the accounts outlive both language passes.
    pair();
    const std::string location = DeviceLocation::kContentType;
    for (const char* code : {"en", "hi"}) {
        // Set before any params are built, because l10n::tr() below is resolved at the moment it
        // is called.
        language(code);
        std::vector<BubbleParams> kinds;
        // Starts each bubble as a received message with all three actions, then lets `change` run
        // last so that it can override any of these defaults.
        auto add = [&](bj::object message, std::function<void(BubbleParams&)> change = {}) {
            BubbleParams p = received(std::move(message));
            p.onReply = [] {};
            p.onReport = [] {};
            p.onBlock = [] {};
            if (change) change(p);
            kinds.push_back(std::move(p));
        };
        // Mixes joined sequences, a skin tone and flags made of two code points each, some with no
        // space between them, to show whether clusters are split or merged wrongly.
        add(sent(alice, bob, kCloudChat, "Hi Bob, are we still on for lunch tomorrow? ❤️ 🧑‍💻 👍🏽 🇩🇪 🏳️‍🌈 c 🙂🇮🇳"));
        add(sent(bob, alice, kCloudChat, "Yes! **12:30** at the usual place, see [the menu](https://example.com/menu).",
                 "text/markdown"),
            [](BubbleParams& p) {
                // One's own message: reporting or blocking its sender makes no sense, while
                // replying stays possible.
                p.outgoing = true;
                p.onBlock = nullptr;
                p.onReport = nullptr;
            });
        add(sent(alice, bob, kCloudChat, "नमस्ते 👍🏽 🇮🇳 🏳️‍🌈 नमस्ते 🏳️‍🌈👩‍👩‍👧🇮🇳 — पढ़ें https://hi.wikipedia.org/wiki/भारत",
                 "text/markdown"));
        add(sent(alice, bob, kCloudChat,
                 R"({"latitude":52.520008,"longitude":13.404954,"accuracy_m":12.7,"captured_at":"2026-12-16T10:00:00.123Z"})",
                 location));
        // Only the content type of the finished record is changed, so the body is still "x" and
        // not a file description. add() takes its message by value, which leaves `file` intact to
        // be copied for the voice record.
        bj::object file = sent(alice, bob, kCloudChat, "x");
        file["content"].as_object()["content_type"] = "application/vnd.tavik.file+json";
        add(file);
        bj::object voice = file;
        voice["content"].as_object()["content_type"] = "application/vnd.tavik.voice+json";
        add(voice);
        // The flag is set on an otherwise ordinary record. Reply is removed, but report and block
        // remain.
        bj::object removed = sent(alice, bob, kCloudChat, "x");
        removed["moderated"] = true;
        add(removed, [](BubbleParams& p) { p.onReply = nullptr; });
        bj::object bot = sent(alice, bob, kCloudChat, "Summary: 3 new issues, 1 closed.");
        bot["bot_id"] = "helper";
        add(bot, [](BubbleParams& p) { p.senderLabel = QStringLiteral("Release bot"); });
        add(sent(alice, bob, kCloudChat, "I left the group."),
            [](BubbleParams& p) { p.senderLabel = l10n::tr("safety_deleted_user"); });
        add(sent(alice, bob, kCloudChat, R"({"type":"offer","sdp":"v=0"})", "application/vnd.tavik.call+json"));
        add(sent(alice, bob, kDhChat, "This one is end-to-end encrypted."));
        // Same length, one character different: in a body of 40 characters, index 20 becomes 'A',
        // or 'B' if it was 'A' already.
        bj::object tampered = sent(alice, bob, kDhChat, "tampered");
        std::string body(tampered.at("content").at("body").as_string());
        body[body.size() / 2] = body[body.size() / 2] == 'A' ? 'B' : 'A';
        tampered["content"].as_object()["body"] = body;
        add(tampered);
        // Prepared by the cloud chat's pipeline and then relabelled with the protected chat's id,
        // so the record claims a "dh" chat without having been sealed for it.
        bj::object unsealed = sent(alice, bob, kCloudChat, "plain text in a protected chat");
        unsealed["chat_id"] = kDhChat;
        add(unsealed);
        add(sent(bob, alice, kCloudChat, "On its way…"), [](BubbleParams& p) {
            p.outgoing = true;
            p.pending = true;
            // Taken from the current clock, unlike the fixed created_at that sent() writes into
            // the record.
            p.sentAt = QDateTime::currentDateTimeUtc().addSecs(-5);
            p.onReply = p.onReport = p.onBlock = nullptr;
        });
        add(sent(bob, alice, kCloudChat, "This one failed to send."), [](BubbleParams& p) {
            p.outgoing = true;
            p.pending = true;
            p.sentAt = QDateTime::currentDateTimeUtc().addSecs(-5);
            p.onReply = p.onReport = p.onBlock = nullptr;
            // Still pending as in the bubble before, but with a failed state: the reason is held
            // as a key rather than finished text, and three empty handlers stand for the choices
            // offered.
            p.pendingView.kind = PendingView::Kind::NotSent;
            p.pendingView.reason = l10n::LocalizedText::ofKey("s081");
            p.pendingView.onSendAgain = [] {};
            p.pendingView.onEdit = [] {};
            p.pendingView.onDelete = [] {};
        });
        QWidget* page = column(std::move(kinds), 640, 2300);
        test::screenshot(page, QStringLiteral("bubbles-every-kind-") + code);

        // One post covering headings, inline styles, both list forms, a quote with an internal
        // link, a table, a code block, raw HTML, an image and an action link whose id is 32
        // letters. The long article below repeats it.
        const std::string post =
            "# Release notes\n\n"
            "The **new version** brings _faster sync_, ~~old menus~~ and `inline code`.\n\n"
            "## Changes\n\n"
            "1. Message search\n2. Emoji picker\n3. Read marks\n\n"
            "- [x] done item\n- [ ] open item\n\n"
            "> [↪ Alice](#tavik-message-42)\n> Will it have dark mode?\n\n"
            "| Platform | Status |\n|---|---|\n| Linux | ready |\n\n"
            "```\nfor (auto& m : messages) show(m);\n```\n\n"
            "Details at https://example.com/notes and <b>raw HTML</b> stays text.\n\n"
            "![diagram](https://img.example.com/d.png)\n\n"
            "[Join us](https://tavik.example/action/community?id=" +
            std::string(32, 'c') + ")";
        BubbleParams longPost = received(sent(alice, bob, kCloudChat, post, "text/markdown"));
        longPost.senderLabel = QStringLiteral("Project news");
        longPost.channel = true;
        longPost.onReply = [] {};
        longPost.onReport = [] {};
        std::vector<BubbleParams> one;
        one.push_back(std::move(longPost));
        page = column(std::move(one), 640, 1100);
        test::screenshot(page, QStringLiteral("bubble-long-post-") + code);

        // Long enough to be parsed on a worker: shown once the parse is back, the first part of it.
        std::string article;
        while (article.size() < 9000) article += post + "\n\n";
        // The loop adds whole posts, so the article ends at 9000 bytes or more, past that by less
        // than one post and its blank line.
        BubbleParams longArticle = received(sent(alice, bob, kCloudChat, article, "text/markdown"));
        longArticle.senderLabel = QStringLiteral("Project news");
        longArticle.channel = true;
        std::vector<BubbleParams> article1;
        article1.push_back(std::move(longArticle));
        page = column(std::move(article1), 640, 1100);
        // Finding no PostContent counts as still parsing; otherwise a page whose content has not
        // been created yet would pass as finished. The children are looked up afresh on each call.
        const auto parsing = [&] {
            const auto posts = page->findChildren<PostContent*>();
            return posts.isEmpty() ||
                   std::any_of(posts.begin(), posts.end(), [](PostContent* p) { return p->isPending(); });
        };
        // At most 250 rounds of 20 ms. The loop also ends when time runs out, so the assertion
        // after it tells a finished parse from a timeout.
        for (int waited = 0; parsing() && waited < 5000; waited += 20) test::settle(20);
        ASSERT_FALSE(parsing());
        test::settle(50);
        test::screenshot(page, QStringLiteral("bubble-long-article-") + code);

        open(600, 900);
        MessageEmojiPicker::pick(window.get());
        // The grid may appear some time after pick() returns. Asserting here stops the test before
        // a picture without the picker is taken, and before a null grid is given the key press.
        ASSERT_TRUE(test::waitUntil([&] { return test::find(window.get(), "emojiPicker.grid") != nullptr; }, 5000));
        shot("emoji-picker");
        // Sends Escape to the grid so that the picker is dismissed before the next language pass
        // opens its own window.
        test::press(test::find(window.get(), "emojiPicker.grid"), Qt::Key_Escape);
        test::settle(30);
    }
}

}  // namespace
}  // namespace tavik
