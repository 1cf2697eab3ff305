#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontInfo>
#include <QPainter>
#include <QPicture>
#include <QGlyphRun>
#include <QPushButton>
#include <QRawFont>
#include <QSet>
#include <QTest>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <string>

#include "support/dialog_window.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/timeline/post_content.h"
#include "tavik_messenger/timeline/post_font_warmup.h"
#include "tavik_messenger/timeline/post_links.h"
#include "tavik_messenger/timeline/post_text_budget.h"
#include "tavik_messenger/timeline/post_text_view.h"
#include "tavik_messenger/timeline/readable_address.h"
#include "tavik_messenger/ui/emoji_text.h"

namespace tavik {
namespace {

namespace budget = post_text_budget;

constexpr QChar kZeroWidthSpace(0x200B);

QString withoutBreaks(QString text) {
    return text.remove(kZeroWidthSpace);
}

// The longest stretch of the text between two line-break opportunities.
qsizetype longestUnbroken(const QString& text) {
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
    qsizetype longest = 0;
    qsizetype previous = 0;
    for (qsizetype at = lines.toNextBoundary(); at >= 0; at = lines.toNextBoundary()) {
        longest = std::max(longest, at - previous);
        previous = at;
        if (at >= text.size()) break;
    }
    return longest;
}

class PostLayoutTest : public test::DialogWindowTest {
public:
    void SetUp() override { open(800, 700); }

    PostContent* show(const QString& text, bool markdown) {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        PostContentParams params;
        params.text = text;
        params.isMarkdown = markdown;
        auto* post = new PostContent(std::move(params));
        column->addWidget(post);
        column->addStretch(1);
        navigator->push(page);
        EXPECT_TRUE(test::waitUntil([&] { return !post->isPending(); }));
        test::settle(20);
        return post;
    }

    static QString shownText(const PostContent* post) {
        QString out;
        for (const PostTextView* view : post->textViews()) out += view->shownText();
        return out;
    }
};

TEST_F(PostLayoutTest, RunsWithoutBreakPointsGetInvisibleOnesBetweenClusters) {
    const QString family = QString::fromUtf8("👩‍👩‍👧‍👦");
    const struct {
        const char* what;
        QString text;
        bool broken;
    } cases[] = {
        {"a sentence", QStringLiteral("a sentence of ordinary words, none of them long"), false},
        {"a short address", QStringLiteral("https://example.com/short/path?q=1"), false},
        {"unbroken letters", QString(5000, QLatin1Char('x')), true},
        {"a long address", QStringLiteral("https://example.com/") + QStringLiteral("abc_def.ghi").repeated(20), true},
        {"joined emoji", family.repeated(30), false},
        {"letters with accents", QStringLiteral("e\u0301").repeated(100), true},
    };
    for (const auto& c : cases) {
        const QString out = budget::breakLongRuns(c.text);
        EXPECT_EQ(withoutBreaks(out), c.text) << c.what << ": nothing but breaks is added";
        EXPECT_EQ(out != c.text, c.broken) << c.what;
        EXPECT_LE(longestUnbroken(out), budget::kLongestUnbroken) << c.what;
        // Every added break sits between whole clusters of the original.
        QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, out);
        for (qsizetype i = out.indexOf(kZeroWidthSpace); i >= 0; i = out.indexOf(kZeroWidthSpace, i + 1)) {
            clusters.setPosition(i);
            EXPECT_TRUE(clusters.isAtBoundary()) << c.what << " at " << i;
        }
    }
}

TEST_F(PostLayoutTest, AHugeUnbrokenPostIsLaidOutInBoundedPartsAndOnlyOncePerWidth) {
    const QString text(PostDocument::kMaxUnits, QLatin1Char('x'));
    PostContent* post = show(text, false);
    ASSERT_NE(post->textView(), nullptr);
    ASSERT_NE(post->showMoreButton(), nullptr) << "the whole post was laid out at once";
    const PostTextView* view = post->textView();
    EXPECT_LE(view->shownText().size(), budget::kBudget);
    EXPECT_LE(longestUnbroken(view->document()->toPlainText()), budget::kLongestUnbroken);

    // Layouts ask for the height at the same few widths again and again; each width is laid out once.
    int before = view->layoutCount();
    for (int round = 0; round < 20; ++round) {
        for (const int width : {280, 440}) {
            for (int ask = 0; ask < 10; ++ask) (void)view->heightForWidth(width);
            (void)view->sizeHint();
        }
    }
    EXPECT_LE(view->layoutCount() - before, 3) << "a relayout per question instead of per width";
    before = view->layoutCount();
    for (int round = 0; round < 5; ++round) {
        for (const int width : {700, 800}) {
            window->resize(width, 700);
            test::settle(1);
        }
    }
    EXPECT_LE(view->layoutCount() - before, 2 * 5 * 2) << "more than a layout or two per window width";

    // "Show more" lays out the rest part by part, and nothing of the text is lost on the way.
    int presses = 0;
    while (post->showMoreButton() != nullptr && presses < 100) {
        QTest::mouseClick(post->showMoreButton(), Qt::LeftButton);
        test::settle(1);
        ++presses;
    }
    EXPECT_EQ(post->showMoreButton(), nullptr);
    EXPECT_GE(presses, 3);
    EXPECT_EQ(shownText(post), text);
}

TEST_F(PostLayoutTest, ANewViewLaysNothingOutUntilAWidthIsAskedFor) {
    PostTextView view(PostDocument::parse(QStringLiteral("A sentence of a long post, with words. ").repeated(300),
                                          false, false).spans);
    const QTextLayout* lines = view.document()->firstBlock().layout();
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines->lineCount(), 0) << "laid out while it was being built";
    EXPECT_GT(view.heightForWidth(336), 1000);
    EXPECT_GT(lines->lineCount(), 30);
    EXPECT_EQ(view.layoutCount(), 1);
}

// Qt shapes a whole run of one format whenever it lays out or paints a line of it; a long paragraph is kept
// in short pieces, each cut where a line may break, so that a paint shapes little more than what it draws.
TEST_F(PostLayoutTest, LongParagraphsAreHeldInShortPiecesCutWhereALineMayBreak) {
    const struct {
        const char* what;
        QString text;
    } cases[] = {
        {"words", QStringLiteral("A sentence of a long post, with words. ").repeated(200)},
        {"Hindi words", QString::fromUtf8("यह एक लंबे संदेश का वाक्य है। ").repeated(200)},
        {"unbroken letters", QString(8000, QLatin1Char('x'))},
        {"CJK", QString::fromUtf8("中文字符没有空格").repeated(500)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PostTextView view(PostDocument::parse(c.text, false, false).spans);
        const QTextBlock block = view.document()->firstBlock();
        EXPECT_EQ(withoutBreaks(view.shownText()), c.text.trimmed());
        QTextBoundaryFinder lines(QTextBoundaryFinder::Line, block.text());
        int pieces = 0;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            ++pieces;
            EXPECT_LE(fragment.length(), 256 + budget::kLongestUnbroken);
            const int end = fragment.position() + fragment.length() - block.position();
            if (end < block.length() - 1) {
                lines.setPosition(end);
                EXPECT_TRUE(lines.isAtBoundary()) << "cut at " << end << ", where no line may break";
            }
        }
        EXPECT_GT(pieces, block.length() / 400);
    }
}

// The Hindi interface font puts a Devanagari face first, which has spaces and punctuation but no Latin
// letters. A post is the peer's text in any script: Latin words must not alternate between two fonts at
// every space (each switch is a shaping run of its own), and Devanagari still comes from its own face.
TEST_F(PostLayoutTest, InAHindiInterfaceEachScriptOfAPostComesFromOneFontWithoutSwitchingAtSpaces) {
    language("hi");
    const struct {
        const char* what;
        QString text;
        bool devanagari;
    } cases[] = {
        {"Latin words", QStringLiteral("a line of plain Latin words, with punctuation."), false},
        {"Hindi words", QString::fromUtf8("यह हिंदी में लिखा गया एक वाक्य है"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PostTextView view(PostDocument::parse(c.text, false, false).spans);
        // Laid out in the font the post gives its text.
        QTextLayout layout(c.text, view.document()->firstBlock().begin().fragment().charFormat().font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        QSet<QString> families;
        int letterRuns = 0;
        for (const QGlyphRun& run : layout.glyphRuns()) {
            families.insert(run.rawFont().familyName());
            ++letterRuns;
        }
        if (c.devanagari) {
            EXPECT_TRUE(families.contains(QString::fromLatin1(l10n::kDevanagariFamily))) << families.values().join(", ").toStdString();
        } else {
            EXPECT_FALSE(families.contains(QString::fromLatin1(l10n::kDevanagariFamily)));
            EXPECT_EQ(letterRuns, 1) << "the line is drawn in " << letterRuns << " fonts: " << QStringList(families.values()).join(", ").toStdString();
        }
    }
}

// A long post stands mostly outside the viewport, and every line drawn is shaped again: a paint draws the
// lines of the exposed strip, not the whole post.
TEST_F(PostLayoutTest, APaintDrawsOnlyTheLinesOfTheExposedPart) {
    PostTextView view(PostDocument::parse(QStringLiteral("A sentence of a long post, with words. ").repeated(300),
                                          false, false).spans);
    view.resize(336, view.heightForWidth(336));
    ASSERT_GT(view.height(), 2000);
    const auto recorded = [&](const QRegion& exposed) {
        QPicture picture;
        view.render(&picture, QPoint(), exposed);
        return picture.size();
    };
    const uint whole = recorded(QRegion(view.rect()));
    const uint strip = recorded(QRegion(0, view.height() / 2, view.width(), 40));
    EXPECT_LT(strip * 10, whole) << "a 40 px strip drew " << strip << " bytes of " << whole;
}

TEST_F(PostLayoutTest, CharactersNoFontHasAreLaidOutFewAtATime) {
    // Each one sends the layout through every fallback font, so they cost far more than letters.
    QString unknown;
    for (int i = 0; i < 20000; ++i) unknown += QChar(0xE000 + i % 6000);
    PostContent* post = show(unknown, true);
    ASSERT_NE(post->textView(), nullptr);
    EXPECT_LE(post->textView()->shownText().size(), 600);
    EXPECT_NE(post->showMoreButton(), nullptr);

    // Ordinary posts are laid out whole.
    const QString article = QStringLiteral("A sentence of an ordinary long post, with words. ").repeated(150);
    PostContent* normal = show(article, true);
    EXPECT_EQ(normal->showMoreButton(), nullptr);
    EXPECT_EQ(shownText(normal), article.trimmed());
}

// With a CJK font installed, CJK text is ordinary rendered text: repeated characters cost little, so a
// long post of a few hundred distinct ones shows whole; but each distinct character's glyph is read from the
// font the first time, so a post of thousands of distinct ones is laid out a few hundred at a time.
TEST_F(PostLayoutTest, CoveredCjkIsCheapExceptForManyDistinctCharacters) {
    if (!QFontMetrics(QApplication::font()).inFontUcs4(0x4E00)) GTEST_SKIP() << "no CJK font is installed";
    const struct {
        const char* name;
        int length;
        int distinct;
        bool whole;
    } cases[] = {
        {"prose-like: 4,000 characters of 200 distinct", 4000, 200, true},
        {"hostile: 6,000 distinct characters", 6000, 6000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString text;
        // Hiragana, ideographs and Hangul, as mixed text has them.
        for (int i = 0; i < c.length; ++i) {
            const int k = (i * 7) % c.distinct;
            text += QChar(k % 10 == 0 ? 0x3042 + k % 80 : k % 10 == 1 ? 0xAC00 + k : 0x4E00 + k);
        }
        PostContent* post = show(text, true);
        ASSERT_NE(post->textView(), nullptr);
        const QString shown = withoutBreaks(post->textView()->shownText());
        if (c.whole) {
            EXPECT_EQ(shown, text);
            EXPECT_EQ(post->showMoreButton(), nullptr);
        } else {
            EXPECT_GT(shown.size(), 256) << "no more than characters no font has";
            EXPECT_LE(shown.size(), 1024);
            EXPECT_NE(post->showMoreButton(), nullptr);
        }
    }
}

TEST_F(PostLayoutTest, APostOfEmojiWrapsAndIsLaidOutOnce) {
    QString many;
    for (int i = 0; i < 600; ++i) many += QString::fromUcs4(std::u32string(1, char32_t(0x1F400 + i % 250)).data(), 1);
    PostTextView view(PostDocument::parse(many, false, false).spans);
    EXPECT_EQ(view.shownText(), many);
    const int before = view.layoutCount();
    const int height = view.heightForWidth(300);
    EXPECT_GT(height, 20 * 24) << "emoji without spaces still wrap";
    EXPECT_LE(view.layoutCount() - before, 1);
}

TEST_F(PostLayoutTest, LinesStandOneAndAHalfTypeSizesApart) {
    PostTextView view(PostDocument::parse(QStringLiteral("one\n\ntwo\n\nthree"), false, false).spans);
    view.resize(300, view.heightForWidth(300));
    const QTextDocument* document = view.document();
    std::vector<qreal> tops;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.text().isEmpty()) continue;
        tops.push_back(document->documentLayout()->blockBoundingRect(block).top() + block.layout()->lineAt(0).y());
    }
    ASSERT_EQ(tops.size(), 3u);
    // One empty line between the paragraphs: two line heights of 16 px x 1.55 from one to the next.
    EXPECT_NEAR(tops[1] - tops[0], 2 * 24.8, 0.6);
    EXPECT_NEAR(tops[2] - tops[1], 2 * 24.8, 0.6);
}

TEST_F(PostLayoutTest, EmojiComeFromTheColourFontWhole) {
    PostTextView view(PostDocument::parse(QString::fromUtf8("I ❤️ 🧑‍💻 code"), false, false).spans);
    view.resize(400, view.heightForWidth(400));
    QStringList clusters;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.objectType() == ui::EmojiObjects::kObjectType) {
                clusters.append(format.property(ui::EmojiObjects::kClusterProperty).toString());
                continue;
            }
            // Glyphs of the colour font cost a bitmap decoding each time they are laid out: text keeps it out.
            EXPECT_FALSE(format.font().families().contains(QString::fromLatin1(ui::kEmojiFamily)))
                << "the text's fallbacks: " << format.font().families().join(',').toStdString();
        }
    }
    // Each emoji is one piece, the joined one included, and the text reads as written.
    EXPECT_EQ(clusters, (QStringList{QString::fromUtf8("❤️"), QString::fromUtf8("🧑‍💻")}));
    EXPECT_EQ(view.shownText(), QString::fromUtf8("I ❤️ 🧑‍💻 code"));

    // In the emoji font chain the joined sequence is one glyph of the colour font.
    QTextLayout layout(QString::fromUtf8("🧑‍💻"), ui::emojiFirst(view.font()));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int glyphs = 0;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        EXPECT_EQ(run.rawFont().familyName(), QString::fromLatin1(ui::kEmojiFamily));
        glyphs += static_cast<int>(run.glyphIndexes().size());
    }
    EXPECT_EQ(glyphs, 1);

    PostTextView heart(PostDocument::parse(QString::fromUtf8("❤️"), false, false).spans);
    heart.resize(60, heart.heightForWidth(60));
    const QImage image = heart.grab().toImage();
    bool red = false;
    for (int y = 0; y < image.height() && !red; ++y) {
        for (int x = 0; x < image.width() && !red; ++x) {
            const QColor c = image.pixelColor(x, y);
            red = c.red() > 180 && c.green() < 90 && c.blue() < 90;
        }
    }
    EXPECT_TRUE(red) << "the heart is not drawn in colour";
}

TEST_F(PostLayoutTest, EmojiSequencesAreOneObjectDrawnAsOneGlyphInABubble) {
    // A flag, sequences with a presentation selector before a joiner, a skin tone, a keycap, and a flag right
    // after a pictograph.
    const QStringList sequences{QString::fromUtf8("🇩🇪"), QString::fromUtf8("🏳️‍🌈"), QString::fromUtf8("👍🏽"),
                                QString::fromUtf8("🧑🏽‍💻"), QString::fromUtf8("1️⃣"), QString::fromUtf8("❤️‍🔥"),
                                QString::fromUtf8("🇮🇳")};
    QStringList clusters;
    // After Latin and after Devanagari letters, whose cluster rules Qt would apply to the emoji after them; apart
    // and without spaces.
    for (const QString& before : {QStringLiteral("Hi "), QStringLiteral("c"), QString::fromUtf8("नमस्ते "),
                                  QString::fromUtf8("नमस्ते")}) {
        for (const QString& between : {QStringLiteral(" "), QString()}) {
            SCOPED_TRACE(before.toStdString() + "|" + between.toStdString());
            PostTextView view(PostDocument::parse(before + sequences.join(between), false, false).spans);
            view.resize(400, view.heightForWidth(400));
            clusters.clear();
            for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
                for (auto it = block.begin(); !it.atEnd(); ++it) {
                    const QTextCharFormat format = it.fragment().charFormat();
                    if (format.objectType() == ui::EmojiObjects::kObjectType)
                        clusters.append(format.property(ui::EmojiObjects::kClusterProperty).toString());
                }
            }
            EXPECT_EQ(clusters, sequences);
        }
    }
    // Each object is drawn as the kit paints emoji, in the colour font alone: one glyph.
    QFont colour;
    colour.setFamilies({QString::fromLatin1(ui::kEmojiFamily)});
    colour.setPixelSize(18);
    for (const QString& cluster : clusters) {
        SCOPED_TRACE(cluster.toStdString());
        const ui::EmojiSetting setting = ui::emojiSetting(cluster, colour);
        QTextLayout layout(setting.text, colour);
        layout.setFormats(setting.formats);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        QStringList runs;
        for (const QGlyphRun& run : layout.glyphRuns())
            runs << run.rawFont().familyName() + QLatin1Char('x') + QString::number(run.glyphIndexes().size());
        EXPECT_EQ(runs, QStringList{QString::fromLatin1(ui::kEmojiFamily) + QStringLiteral("x1")});
    }
}

bool hasRed(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 180 && c.green() < 90 && c.blue() < 90) return true;
        }
    }
    return false;
}

TEST_F(PostLayoutTest, PaintedRowsKeepTheirTextFaceAndDrawEmojiInColour) {
    // List rows paint with the interface font; the emoji family after it must not take over the letters.
    QFont font = QApplication::font();
    font.setPixelSize(16);
    const QFont row = ui::withEmojiFallback(font);
    EXPECT_EQ(row.families().last(), QString::fromLatin1(ui::kEmojiFamily));
    EXPECT_EQ(QFontInfo(row).family(), QFontInfo(font).family());
    EXPECT_TRUE(QRawFont::fromFont(row).supportsCharacter(QLatin1Char('a')));

    QImage image(60, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(row);
    painter.drawText(image.rect(), Qt::AlignCenter, QString::fromUtf8("❤️"));
    painter.end();
    EXPECT_TRUE(hasRed(image)) << "the heart is not drawn in colour";
}

// The href that cmark-gfm's HTML renderer writes for the first link or image, as an HTML parser reads it.
std::string renderedHref(const std::string& markdown) {
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension("autolink"));
    cmark_parser_feed(parser, markdown.data(), markdown.size());
    cmark_node* root = cmark_parser_finish(parser);
    char* html = cmark_render_html(root, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
    std::string out(html);
    std::free(html);
    cmark_node_free(root);
    cmark_parser_free(parser);
    const auto start = out.find("href=\"");
    if (start == std::string::npos) return "(no link in " + out + ")";
    std::string href = out.substr(start + 6, out.find('"', start + 6) - start - 6);
    for (const auto& [entity, plain] : {std::pair<std::string, std::string>{"&amp;", "&"}, {"&#x27;", "'"}}) {
        for (auto at = href.find(entity); at != std::string::npos; at = href.find(entity, at + 1)) {
            href.replace(at, entity.size(), plain);
        }
    }
    return href;
}

TEST_F(PostLayoutTest, AddressesWithCharactersAnHtmlRendererEncodesStayWorkingLinks) {
    const char* cases[] = {
        "[Größe](https://de.wikipedia.org/wiki/Größe)",
        "www.github.com/á",
        "<http://google.com/å>",
        "[back](https://example.com/a\\b)",
        "[tick](<https://example.com/a`b>)",
        "<https://example.com/[x]>",
        "[done](https://example.com/caf%C3%A9?a=1&b='x')",
    };
    for (const char* markdown : cases) {
        const PostDocument document = PostDocument::parse(QString::fromUtf8(markdown), false, false);
        const PostSpan* link = nullptr;
        for (const PostSpan& span : document.spans) {
            if (span.kind == PostSpan::Kind::Link) link = &span;
        }
        ASSERT_NE(link, nullptr) << markdown << " is no link";
        EXPECT_EQ(link->target.toStdString(), renderedHref(markdown)) << markdown;
        EXPECT_TRUE(externalPostLink(link->target.toStdString())) << markdown;
        // Shown as it reads, opened as encoded.
        const QString shown = readableAddress(link->target);
        EXPECT_TRUE(link->text.endsWith(QStringLiteral("(") + shown + QStringLiteral(")")) || link->text == shown)
            << markdown << " shows " << link->text.toStdString();
    }
}

// The large East Asian faces are warmed up ahead only for people whose languages use them; any of the
// system's languages counts, in any of the forms the system gives them.
TEST(PostTextBudgetTest, ALabelCutWithAlmostNoBudgetLeftKeepsItsFirstCharacterWhole) {
    // What is left of a part's budget after a long text can be a unit or two: a link or picture label
    // alone is then shortened to its first character, which must not be half of a surrogate pair.
    struct Case {
        PostSpan::Kind kind;
        QString label;
        QString shown;
    };
    const std::vector<Case> cases = {
        {PostSpan::Kind::Link, QStringLiteral("abc"), QStringLiteral("a\u2026")},
        {PostSpan::Kind::Link, QStringLiteral("\U0001F600 party"), QStringLiteral("\U0001F600\u2026")},
        {PostSpan::Kind::Image, QStringLiteral("\U0001F1E9\U0001F1EA flag"),
         QStringLiteral("\U0001F1E9\U0001F1EA\u2026")},
    };
    for (const Case& c : cases) {
        PostSpan span;
        span.kind = c.kind;
        span.target = QStringLiteral("https://example.org/a.png");
        (c.kind == PostSpan::Kind::Image ? span.alt : span.text) = c.label;
        const budget::Cut cut = budget::cut({span}, QApplication::font(), 1);
        ASSERT_EQ(cut.shown.size(), 1u) << c.label.toStdString();
        const PostSpan& shown = cut.shown.front();
        EXPECT_EQ(c.kind == PostSpan::Kind::Image ? shown.alt : shown.text, c.shown) << c.label.toStdString();
        EXPECT_TRUE(cut.rest.empty());
    }
}

TEST(PostFontWarmupTest, EastAsianFontsAreWarmedForTheirReadersOnly) {
    const struct {
        QStringList languages;
        bool eastAsian;
    } cases[] = {
        {{}, false},
        {{"en-US", "en"}, false},
        {{"hi-IN", "ru"}, false},
        {{"zh-CN"}, true},
        {{"zh-Hant-TW"}, true},
        {{"yue-HK"}, true},
        {{"de-DE", "ja-JP"}, true},
        {{"ko"}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(post_font_warmup::eastAsian(c.languages), c.eastAsian) << c.languages.join(',').toStdString();
}

}  // namespace
}  // namespace tavik
