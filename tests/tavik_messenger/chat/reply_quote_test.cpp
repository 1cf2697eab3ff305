// Reply quotes: the markdown they wrap around a reply, and that a plain-text reply inside one shows through
// the post renderer exactly as the same text shows as a plain post.
#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>

#include "tavik_messenger/conversation/quoted_text.h"
#include "tavik_messenger/conversation/reply_quote.h"
#include "tavik_messenger/timeline/post_document.h"
#include "tavik_messenger/timeline/post_text_view.h"
#include "tavik_messenger/timeline/reply_quote.h"

namespace tavik {
namespace {

const ReplyQuote kQuote{42, QStringLiteral("alice"), QStringLiteral("the quoted message")};

// A post as the bubble shows it.
QString shownMarkdown(const QString& text) {
    return PostTextView(PostDocument::parse(text, false, false).spans).shownText();
}
QString shownPlain(const QString& text) {
    PostSpan whole;
    whole.text = text;
    return PostTextView({whole}).shownText();
}

TEST(ReplyQuoteTest, WrapPutsALinkedTwoLineQuoteBeforeTheBody) {
    const ReplyQuote quote{42, QStringLiteral("a_b"),
                           QStringLiteral("  first\nsecond\u00a0third\u2028fourth  ")};
    EXPECT_EQ(
        quote.wrap(QStringLiteral("1. *plain*"), false),
        QStringLiteral("> [↪ a\\_b](#tavik-message-42)\n> first second third fourth\n\n1\\. \\*plain\\*"));
    // A markdown body is the sender's own markdown.
    EXPECT_EQ(quote.wrap(QStringLiteral("1. *md*"), true),
              QStringLiteral("> [↪ a\\_b](#tavik-message-42)\n> first second third fourth\n\n1. *md*"));

    // The link is a jump to the quoted message, named after its author.
    const PostDocument document = PostDocument::parse(quote.wrap(QStringLiteral("x"), false), false, false);
    const auto jump = std::find_if(document.spans.begin(), document.spans.end(),
                                   [](const PostSpan& span) { return span.kind == PostSpan::Kind::Jump; });
    ASSERT_NE(jump, document.spans.end());
    EXPECT_EQ(jump->sequence, 42);
    // The view draws the reply icon in front of it: the arrow of the quote's text is not shown a second time,
    // also when the quoted message was itself a reply. Copying keeps the text as sent.
    EXPECT_EQ(jump->text, QStringLiteral("a_b"));
    EXPECT_TRUE(document.plainText.startsWith(QStringLiteral("↪ a_b"))) << document.plainText.toStdString();
    const ReplyQuote nested{43, QStringLiteral("bob"), QStringLiteral("reply")};
    const QString shown = shownMarkdown(nested.wrap(quote.wrap(QStringLiteral("x"), false), true));
    EXPECT_EQ(shown.count(QStringLiteral("↪")), 0) << shown.toStdString();
    EXPECT_TRUE(shown.section(u'\n', 0, 0).endsWith(QStringLiteral(" bob"))) << shown.toStdString();
}

// Quoting a reply quotes its own words, as they read, not the quote it opens with.
TEST(ReplyQuoteTest, QuotingAReplyTakesOnlyItsOwnText) {
    const struct {
        const char* name;
        QString text;
        bool markdown;
        QString quoted;
    } cases[] = {
        {"plain reply", kQuote.wrap(QStringLiteral("1. *mine*"), false), true, QStringLiteral("1. *mine*")},
        {"markdown reply", kQuote.wrap(QStringLiteral("**mine**"), true), true, QStringLiteral("mine")},
        {"plain text message", QStringLiteral("> [↪ x](#tavik-message-1)\n> y\n\nz"), false,
         QStringLiteral("> [↪ x](#tavik-message-1)\n> y\n\nz")},
        // Only the quote a reply opens with goes: one the sender wrote stays, as the bubble reads it.
        {"a quote written by hand", QStringLiteral("> just a quote\n\nmine"), true,
         PostDocument::parse(QStringLiteral("> just a quote\n\nmine"), false, false).plainText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reply_quote::quotedText(c.text, c.markdown), c.quoted);
    }
}

TEST(ReplyQuoteTest, ExcerptKeepsThreeHundredCodePointsNotUtf16Units) {
    QString emoji;
    for (int i = 0; i < 301; ++i) emoji += QStringLiteral("😀");
    const ReplyQuote quote{7, QStringLiteral("bob"), emoji};
    const QString wrapped = quote.wrap({}, false);
    const QString excerpt = wrapped.section(u'\n', 1, 1).mid(2);
    EXPECT_EQ(excerpt, emoji.left(600));
    EXPECT_EQ(excerpt.toUcs4().size(), 300);
}

TEST(ReplyQuoteTest, AQuoteWhoseTextWouldMakeAHeadingStaysAQuote) {
    // "===" under the link line would otherwise turn the link into a heading.
    const ReplyQuote quote{3, QStringLiteral("bob"), QStringLiteral("===")};
    const QStringList lines = shownMarkdown(quote.wrap(QStringLiteral("ok"), false)).split(u'\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" bob"))) << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("==="));
}

TEST(ReplyQuoteTest, PlainTextRepliesShowAsTheSameTextThroughThePostRenderer) {
    const char* const texts[] = {
        // punctuation of every kind
        "a_b *c* **d** `e` ~f~ ~~g~~ [h](i) ![j](k) <l> {m} (n) \\o p! q# r+ s. t| u-",
        "back\\slash at the end\\\nnext",
        // headings, rules and quotes
        "# not a heading",
        "Title\n===",
        "Title\n---",
        "=== alone",
        "***",
        "___",
        "> not a quote",
        // lists and tasks
        "- one\n* two\n+ three",
        "1. one\n2) two",
        "- [ ] task\n- [x] done",
        // entities
        "&amp; &lt;b&gt; &#65; &#x42; &copy; AT&T",
        // indentation and trailing blanks
        "    four spaces are no code",
        "\ttab\n  two\n   three\n\t\tmixed",
        "two trailing  \nnext line",
        "one trailing \nnext",
        "trailing at the very end  ",
        "line\n   \nblank-only line between",
        // tables, html, footnotes, links
        "| a | b |\n|---|---|\n| 1 | 2 |",
        "<div>html</div>\n<!-- comment -->",
        "note[^1]\n\n[^1]: text",
        "https://example.com/a_b and www.example.com and a@b.co",
        "[ref]: https://example.com\n[ref]",
        "mailto:a@b.co ftp://host/x http://h:80/p?q=1&r=2#f",
        "<https://example.com> <a@b.co>",
        // emoji, right-to-left, empty lines
        "👍🏽 👨‍👩‍👧 ❤️ 🇩🇪",
        "שלום עולם — مرحبا بالعالم",
        "first\n\nsecond\n\n\n\nthird",
        "\n\nleading and trailing\n\n",
        "",
        "a\r\nb",
    };
    for (const char* raw : texts) {
        const QString text = QString::fromUtf8(raw);
        SCOPED_TRACE(raw);
        // The quote's two lines and the empty line below them come first.
        const QStringList shown = shownMarkdown(kQuote.wrap(text, false)).split(u'\n');
        ASSERT_GE(shown.size(), 2);
        EXPECT_EQ(shown[1], kQuote.text);
        EXPECT_EQ(shown.mid(3).join(u'\n'), shownPlain(text));
    }
}

}  // namespace
}  // namespace tavik
