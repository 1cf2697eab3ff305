/*
 * Feeds Markdown to PostDocument::parse and checks the spans and the plain text that come back. A
 * helper flattens the spans into one string, so a table of cases can compare a whole parse with a
 * literal, while flags that the string leaves out are read from the spans directly. Further tests
 * go just up to and just past the limits on length, nodes, depth and images. The last one times
 * the parse on inputs built to be expensive. The tests share no document: each parse starts from
 * its own text.
 */
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "support/dialog_window.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/timeline/post_document.h"

namespace tavik {
namespace {

// A compact form of the spans: plain runs as written, styled runs as [BIUSM:text], embeds in braces.
std::string describe(const PostDocument& document) {
    // Spans are joined in order with nothing put between them, so every space and line break in an
    // expected string comes from a span's own text. For example "a  \nb" must give "a\nb\n", where
    // the last break belongs to the paragraph. Text is copied unescaped, as UTF-8, which lets the
    // non-ASCII cases be written as they read.
    std::string out;
    for (const PostSpan& s : document.spans) {
        // There is no default branch, so a new kind needs its own case here; without one it would
        // add nothing to the string.
        switch (s.kind) {
            case PostSpan::Kind::Text: {
                // Flags are added in the fixed order B, I, U, S, M, which expected strings must
                // follow: "***both***" is [BI:both], never [IB:both].
                std::string flags;
                if (s.style.bold) flags += 'B';
                if (s.style.italic) flags += 'I';
                // The decoration is a single value, so U and S cannot both appear on one run,
                // unlike bold and italic, which are separate flags.
                if (s.style.decoration == PostStyle::Decoration::Underline) flags += 'U';
                if (s.style.decoration == PostStyle::Decoration::LineThrough) flags += 'S';
                if (s.style.monospace) flags += 'M';
                out += flags.empty() ? s.text.toStdString() : "[" + flags + ":" + s.text.toStdString() + "]";
                break;
            }
            case PostSpan::Kind::Link:
                out += "{link:" + s.text.toStdString() + "->" + s.target.toStdString() + "}";
                break;
            // A jump carries a message number instead of an address: "[↪
            // Alice](#tavik-message-42)" prints as {jump:Alice#42}.
            case PostSpan::Kind::Jump:
                out += "{jump:" + s.text.toStdString() + "#" + std::to_string(s.sequence) + "}";
                break;
            case PostSpan::Kind::Action:
                out += "{action:" + s.text.toStdString() + "->" + s.target.toStdString() + "}";
                break;
            // Embeds are named by their alt text, not by the text field. The autoLoad and
            // exportWarning flags are not printed, so a change in them does not show in this form
            // and has to be checked on the span itself.
            case PostSpan::Kind::Image:
                out += "{image:" + s.alt.toStdString() + "<-" + s.target.toStdString() + "}";
                break;
            // The part after the bar is the thumbnail's address. It stays empty for a plain video
            // link, which then ends in "|}", and is filled when the link wraps an image.
            case PostSpan::Kind::Video:
                out += "{video:" + s.alt.toStdString() + "<-" + s.target.toStdString() + "|" +
                       s.thumbnail.toStdString() + "}";
                break;
        }
    }
    return out;
}

class PostDocumentTest : public ::testing::Test {
public:
    // GoogleTest calls this once, before the first test of the suite, so what it prepares is
    // shared by all the tests on this fixture.
    static void SetUpTestSuite() { test::prepareScreens(); }
};

// One row of the table, filled by position: a description, the input, then the two expected
// results. The strings are UTF-8 literals, so the pointers stay valid for the whole run.
struct Case {
    // Printed when a check fails, as the only hint to which row it was.
    const char* what;
    const char* markdown;
    // Written in the form that describe() gives, including the line breaks that close blocks.
    const char* spans;
    // The plain text is expected apart from the spans because the two differ: closing line breaks
    // are gone at the end, an image reads as its alt in brackets, and a reply keeps its arrow.
    const char* plain;
};

TEST_F(PostDocumentTest, MarkdownBecomesStyledRunsAndEmbeds) {
    // Kept as a variable because the action checks after the table use it both in the input and in
    // the expected results.
    const std::string contact = "https://tavik.example/action/contact?username=alice";
    const std::vector<Case> cases{
        {"heading, emphasis, strong, inline code", "# Title\n\nSome *em* and **strong** `a<b`",
         "[B:Title\n]\nSome [I:em] and [B:strong] [M:a<b]\n", "Title\n\nSome em and strong a<b"},
        {"strikethrough; u-like nesting keeps both", "~~gone~~ and ***both***", "[S:gone] and [BI:both]\n",
         "gone and both"},
        {"fenced code block is monospace text, not markup", "```\nx < 1 && <b>\n```", "[M:x < 1 && <b>\n\n]",
         "x < 1 && <b>"},
        {"bulleted list", "- one\n- two", "• one\n\n• two\n\n", "• one\n\n• two"},
        {"numbered list shows bullets", "1. one\n2. two", "• one\n\n• two\n\n", "• one\n\n• two"},
        {"task items lose their check boxes", "- [x] done\n- [ ] todo", "• done\n\n• todo\n\n",
         "• done\n\n• todo"},
        {"table rows are blocks of their cells, kept apart", "| a | b |\n|---|---|\n| 1 | 2 |", "a | b\n\n1 | 2\n\n", "a | b\n\n1 | 2"},
        {"block quote is italic", "> quoted", "[I:quoted\n\n]", "quoted"},
        {"link with text to a web page", "[see](https://example.com/page)",
         "{link:see (https://example.com/page)->https://example.com/page}\n", "see (https://example.com/page)"},
        {"autolinked address is the label alone", "go https://example.com now",
         "go {link:https://example.com->https://example.com} now\n", "go https://example.com now"},
        {"www autolink shows the address it opens", "www.example.com",
         "{link:www.example.com (http://www.example.com)->http://www.example.com}\n",
         "www.example.com (http://www.example.com)"},
        {"a non-ASCII address shows its letters and opens encoded", "[भारत](https://hi.wikipedia.org/wiki/भारत)",
         "{link:भारत (https://hi.wikipedia.org/wiki/भारत)->https://hi.wikipedia.org/wiki/"
         "%E0%A4%AD%E0%A4%BE%E0%A4%B0%E0%A4%A4}\n",
         "भारत (https://hi.wikipedia.org/wiki/भारत)"},
        {"an autolinked non-ASCII address is the label alone", "see https://de.example/straße",
         "see {link:https://de.example/straße->https://de.example/stra%C3%9Fe}\n", "see https://de.example/straße"},
        {"an address in angle brackets reads decoded and opens encoded",
         "<https://hi.wikipedia.org/wiki/%E0%A4%AD%E0%A4%BE>",
         "{link:https://hi.wikipedia.org/wiki/भा->https://hi.wikipedia.org/wiki/%E0%A4%AD%E0%A4%BE}\n",
         "https://hi.wikipedia.org/wiki/भा"},
        {"an address written encoded in running text reads decoded", "go https://hi.wikipedia.org/wiki/%E0%A4%AD now",
         "go {link:https://hi.wikipedia.org/wiki/भ->https://hi.wikipedia.org/wiki/%E0%A4%AD} now\n",
         "go https://hi.wikipedia.org/wiki/भ now"},
        {"an address in angle brackets keeps escapes that would hide text", "<https://a.example/%E2%80%AEgpj.exe>",
         "{link:https://a.example/%E2%80%AEgpj.exe->https://a.example/%E2%80%AEgpj.exe}\n",
         "https://a.example/%E2%80%AEgpj.exe"},
        {"escapes of characters that hide or reorder text stay escapes", "[x](https://a.example/%E2%80%AEgpj.exe)",
         "{link:x (https://a.example/%E2%80%AEgpj.exe)->https://a.example/%E2%80%AEgpj.exe}\n",
         "x (https://a.example/%E2%80%AEgpj.exe)"},
        {"the page address after a linked image reads too", "[![p](https://img.example.com/p.png)](https://example.com/ü)",
         "\n{image:p<-https://img.example.com/p.png}\n (https://example.com/ü)\n", "[p]\n (https://example.com/ü)"},
        {"autolinked e-mail address is text", "mail me@example.com", "mail me@example.com\n",
         "mail me@example.com"},
        {"link to another scheme is its text only", "[run](javascript:alert(1)) [ftp](ftp://x.example/f)",
         "run ftp\n", "run ftp"},
        {"link with user information opens nothing", "[x](https://user@example.com/)", "x\n", "x"},
        {"inline HTML shows as written", "<b>bold</b> **real**", "<b>bold</b> [B:real]\n", "<b>bold</b> real"},
        {"HTML block shows as written", "<div>\n<script>alert(1)</script>\n</div>",
         "<div>\n<script>alert(1)</script>\n</div>", "<div>\n<script>alert(1)</script>\n</div>"},
        {"img tags from HTML stay text and load nothing", "<img src=\"file:///etc/passwd\">\n\nsee <img src=file:x>",
         "<img src=\"file:///etc/passwd\">\nsee <img src=file:x>\n", "<img src=\"file:///etc/passwd\">\nsee <img src=file:x>"},
        {"entities are the characters", "&lt;b&gt; &amp; &copy; &#65;", "<b> & © A\n", "<b> & © A"},
        {"hard break", "a  \nb", "a\nb\n", "a\nb"},
        {"thematic break renders nothing", "a\n\n---\n\nb", "a\n\nb\n", "a\n\nb"},
        {"reply anchor jumps", "> [↪ Alice](#tavik-message-42)\n> quoted\n\nreply",
         // The view draws the reply icon for the arrow; copying keeps the text as sent.
         "{jump:Alice#42}[I:\nquoted\n\n]\nreply\n", "↪ Alice\nquoted\n\n\nreply"},
        {"anchor 0 or with a leading zero is text", "[a](#tavik-message-0) [b](#tavik-message-042)", "a b\n", "a b"},
        {"image shows as an embed with its alt", "![logo](https://img.example.com/a.png)",
         "\n{image:logo<-https://img.example.com/a.png}\n\n", "[logo]"},
        {"link around an image: image, then the page address as text",
         "[![pic](https://img.example.com/p.png)](https://example.com/page)",
         "\n{image:pic<-https://img.example.com/p.png}\n (https://example.com/page)\n",
         "[pic]\n (https://example.com/page)"},
        {"video link", "[clip](https://cdn.example.com/v/clip.MP4)",
         "{video:clip<-https://cdn.example.com/v/clip.MP4|} (https://cdn.example.com/v/clip.MP4)\n",
         "clip (https://cdn.example.com/v/clip.MP4)"},
        {"video link around an image uses it as thumbnail",
         "[![t](https://img.example.com/t.png)](https://cdn.example.com/v.mp4)",
         "\n{video:t<-https://cdn.example.com/v.mp4|https://img.example.com/t.png}\n (https://cdn.example.com/v.mp4)\n",
         "[t]\n (https://cdn.example.com/v.mp4)"},
    };
    // The checks are EXPECT and not ASSERT, so one failing row does not hide the rows after it.
    for (const Case& c : cases) {
        const PostDocument document = PostDocument::parse(QString::fromUtf8(c.markdown), false, false);
        EXPECT_EQ(describe(document), c.spans) << c.what;
        EXPECT_EQ(document.plainText.toStdString(), c.plain) << c.what;
    }

    // Two links to the same contact address, one without a label and one labelled Bob, show both
    // sources of an action's text. They stand outside the table because the first label is looked
    // up at run time and cannot be a literal.
    const PostDocument action = PostDocument::parse(QString::fromStdString("[](" + contact + ") and [Bob](" + contact + ")"), false, false);
    // The empty label is replaced by the translated one. Looking it up here as well keeps the
    // check independent of the wording and the language.
    EXPECT_EQ(describe(action), "{action:" + l10n::tr("action_contact").toStdString() + "->" + contact + "} and {action:Bob->" +
                                    contact + "}\n");
    // The translated label stays out of the plain text: the link without a label leaves only its
    // address in parentheses, while Bob's keeps the name before it.
    EXPECT_EQ(action.plainText.toStdString(), "(" + contact + ") and Bob (" + contact + ")");
}

TEST_F(PostDocumentTest, ImagesCarryTheAutomaticSettingAndVideosTheExportWarning) {
    // Both options are on here, whereas the table parses with both off.
    const PostDocument document = PostDocument::parse(
        "![a](https://img.example.com/a.png) [v](https://cdn.example.com/v.mp4)", true, true);
    // The image is at index 1 and the video at 3, with text runs at 0, 2 and 4 around them. This
    // has to be an ASSERT, since the lines below index into the vector and would read past its end
    // if there were fewer spans.
    ASSERT_EQ(document.spans.size(), 5u);
    EXPECT_TRUE(document.spans[1].autoLoad);
    EXPECT_EQ(document.spans[3].kind, PostSpan::Kind::Video);
    EXPECT_FALSE(document.spans[3].autoLoad) << "a video link without thumbnail never loads by itself";
    EXPECT_TRUE(document.spans[3].exportWarning);
}

TEST_F(PostDocumentTest, LimitsOfSizeNodesDepthAndImages) {
    // 70,000 characters: only the first 65,536 code units are read.
    const QString longText(70000, QLatin1Char('x'));
    // The letters hold no markup and no breaks, so the length of the plain text equals the number
    // of units read.
    EXPECT_EQ(PostDocument::parse(longText, false, false).plainText.size(), 65536);

    // 2,500 one-word paragraphs: each paragraph and its text count two nodes, so 1,000 render.
    QStringList paragraphs;
    // Numbering starts at 0, so the 1,000th paragraph is w999.
    for (int i = 0; i < 2500; ++i) paragraphs << QStringLiteral("w%1").arg(i);
    // The blank line between the words matters: with a single line break they would all be one
    // paragraph and the node count would be far lower.
    const PostDocument many = PostDocument::parse(paragraphs.join(QStringLiteral("\n\n")), false, false);
    // The leading "w" makes the match exact: had twice as many paragraphs rendered, the text would
    // end in w1999, which does not end in w999.
    EXPECT_TRUE(many.plainText.endsWith(QStringLiteral("w999")));

    // Task items: the skipped check box counts as well, so each item takes three nodes (the list one more)
    // and the 666th is the last to render.
    QStringList tasks;
    // Numbering starts at 1, so the label is also the count. With room for 2,000 nodes, the list
    // and 666 items take 1 + 3 x 666 = 1,999, and the 667th item would need 2,002.
    for (int i = 1; i <= 1000; ++i) tasks << QStringLiteral("- [ ] t%1").arg(i);
    // Single line breaks keep the items in one list, so the node of the list is counted once.
    const PostDocument checklist = PostDocument::parse(tasks.join(u'\n'), false, false);
    EXPECT_TRUE(checklist.plainText.contains(QStringLiteral("t666")));
    EXPECT_FALSE(checklist.plainText.contains(QStringLiteral("t667")));

    // Nine images: the ninth vanishes, alt text included.
    QString images;
    for (int i = 1; i <= 9; ++i) images += QStringLiteral("![i%1](https://img.example.com/%1.png) ").arg(i);
    const PostDocument nine = PostDocument::parse(images, false, false);
    // Only the image spans are counted, because text runs stand between the embeds and the total
    // would include them.
    const auto embedded = std::count_if(nine.spans.begin(), nine.spans.end(),
                                        [](const PostSpan& s) { return s.kind == PostSpan::Kind::Image; });
    EXPECT_EQ(embedded, 8);
    EXPECT_TRUE(nine.plainText.contains(QStringLiteral("[i8]")));
    // Together with the count above, this shows that an image over the limit is dropped entirely
    // and does not fall back to its alt text.
    EXPECT_FALSE(nine.plainText.contains(QStringLiteral("[i9]")));

    // Inside 32 block quotes the paragraph's text lies at depth 33 and renders nothing; one less renders.
    EXPECT_EQ(PostDocument::parse(QString(32, QLatin1Char('>')) + QStringLiteral(" deep"), false, false).plainText,
              QString());
    // With 31 quotes the text lies at depth 32, the deepest that still renders.
    EXPECT_EQ(PostDocument::parse(QString(31, QLatin1Char('>')) + QStringLiteral(" deep"), false, false).plainText,
              QStringLiteral("deep"));
}

TEST_F(PostDocumentTest, HostileInputsEndQuickly) {
    // Most inputs come close to the 65,536 units that are read, so the parser gets nearly the most
    // work each pattern can give: the many wide rows are 122 lines of 502 units, 61,244 in all.
    // The nested links are longer, 100,001 units, so their closing half is cut off partway.
    const std::vector<std::pair<const char*, QString>> inputs{
        {"64 KiB of opening brackets", QString(65536, QLatin1Char('['))},
        {"64 KiB of bracket pairs", QStringLiteral("[]").repeated(32768)},
        {"unclosed links", QStringLiteral("[a](").repeated(16384)},
        {"nested links", QStringLiteral("[").repeated(20000) + QStringLiteral("x") + QStringLiteral("](y)").repeated(20000)},
        {"deep block quotes", QString(65000, QLatin1Char('>')) + QStringLiteral(" deep")},
        {"deep lists", QStringLiteral("- ").repeated(30000) + QStringLiteral("x")},
        {"deep emphasis", QStringLiteral("*_").repeated(16000) + QStringLiteral("x") + QStringLiteral("_*").repeated(16000)},
        {"open emphasis", QStringLiteral("*a ").repeated(21000)},
        {"wide table", QStringLiteral("|a").repeated(5000) + QStringLiteral("|\n") + QStringLiteral("|-").repeated(5000) +
                           QStringLiteral("|\n") + QStringLiteral("|b").repeated(5000) + QStringLiteral("|\n")},
        {"many wide table rows", QStringLiteral("|a").repeated(250) + QStringLiteral("|\n") +
                                     QStringLiteral("|-").repeated(250) + QStringLiteral("|\n") +
                                     (QStringLiteral("|b").repeated(250) + QStringLiteral("|\n")).repeated(120)},
        {"many table rows", QStringLiteral("|a|b|\n|-|-|\n") + QStringLiteral("|x|y|\n").repeated(10000)},
        {"backticks", QStringLiteral("`").repeated(65536)},
        {"entity soup", QStringLiteral("&#").repeated(32768)},
        {"local and data images", QStringLiteral("![x](file:///etc/passwd) ![y](data:image/png;base64,AAAA) "
                                                 "<img src=file:///etc/shadow>")
                                     .repeated(100)},
    };
    for (const auto& [what, text] : inputs) {
        // Each input gets its own timer, so a slow one is reported under its own name and does not
        // use up the time of the others.
        QElapsedTimer timer;
        timer.start();
        const PostDocument document = PostDocument::parse(text, true, false);
        // Generous: a quadratic walk over 64 KiB would take seconds.
        EXPECT_LT(timer.elapsed(), 1000) << what;
        EXPECT_LE(document.plainText.size(), PostDocument::kMaxUnits) << what;
    }
}

}  // namespace
}  // namespace tavik
