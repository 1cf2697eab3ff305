#include <QApplication>
#include <QGlyphRun>
#include <QLineEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "support/ink.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/clamped_label.h"
#include "tavik_messenger/ui/elided_label.h"
#include "tavik_messenger/ui/emoji_line_edit.h"
#include "tavik_messenger/ui/emoji_text.h"

namespace tavik::ui {
namespace {

// Sequences that the colour font draws as one glyph and that Qt's per-character fallback takes apart: a
// flag, a sequence with the presentation selector before a joiner, a skin tone, a keycap, a tag sequence.
const std::vector<QString>& sequences() {
    static const std::vector<QString> all{
        QString::fromUtf8("🇩🇪"), QString::fromUtf8("🏳️‍🌈"), QString::fromUtf8("👍🏽"),
        QString::fromUtf8("🧑🏽‍💻"), QString::fromUtf8("1️⃣"), QString::fromUtf8("🏴󠁧󠁢󠁥󠁮󠁧󠁿"),
        QString::fromUtf8("❤️‍🔥"), QString::fromUtf8("🏳️‍⚧️"),
    };
    return all;
}

// The interface font of each language: Hindi puts the Devanagari family first, which has a joiner of its own.
std::vector<std::pair<const char*, QFont>> fonts() {
    QFont base = QApplication::font();
    base.setPixelSize(16);
    return {{"en", base}, {"hi", l10n::localizedTheme(base, "hi")}};
}

struct Glyphs {
    int colour = 0;
    int other = 0;
};

// `text` laid out on one line with `formats`: its glyphs from the colour font and from the others.
Glyphs glyphsOf(const QString& text, const QFont& font, const QList<QTextLayout::FormatRange>& formats = {}) {
    QTextLayout layout(text, font);
    layout.setFormats(formats);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    Glyphs glyphs;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const auto count = static_cast<int>(run.glyphIndexes().size());
        (run.rawFont().familyName() == QLatin1String(kEmojiFamily) ? glyphs.colour : glyphs.other) += count;
    }
    return glyphs;
}

// After Latin and after Devanagari text: Qt finds grapheme clusters after Indic letters by that script's
// rules, which split a pair of surrogates (and so flags and skin tones) into pieces.
const QString kPrefixes[] = {QStringLiteral("ab "), QString::fromUtf8("है "), QString::fromUtf8("नमस्ते")};

// After Latin letters the whole line is one layout (bidirectional text keeps its order); after Indic
// letters each cluster is laid out on its own, which LabelsPaintEachSequenceAsOneGlyph checks.
TEST(EmojiTextTest, EachSequenceIsOneGlyphOfTheColourFontAndTheTextAroundKeepsItsFont) {
    for (const auto& [language, font] : fonts()) {
        for (const QString& prefix : {QStringLiteral("ab "), QString::fromUtf8("שלום ")}) {
            for (const QString& sequence : sequences()) {
                SCOPED_TRACE(std::string(language) + " " + prefix.toStdString() + sequence.toStdString());
                const QString text = prefix + sequence + QStringLiteral(" cd");
                const EmojiSetting setting = emojiSetting(text, font);
                const Glyphs glyphs = glyphsOf(setting.text, font, setting.formats);
                EXPECT_EQ(glyphs.colour, 1);
                const Glyphs around = glyphsOf(prefix + QStringLiteral(" cd"), font);
                EXPECT_EQ(glyphs.other, around.colour + around.other) << "the letters and spaces";
                // Every index of the laid-out text leads back to the same character of the given text.
                for (qsizetype i = 0; i < setting.text.size(); ++i) {
                    EXPECT_EQ(setting.text[i], text[setting.originOf(i)]);
                }
                EXPECT_EQ(setting.originOf(setting.text.size()), text.size());
            }
        }
    }
    // Text without emoji is laid out as it is.
    const EmojiSetting plain = emojiSetting(QStringLiteral("plain ☆ text"), QApplication::font());
    EXPECT_EQ(plain.text, QStringLiteral("plain ☆ text"));
    EXPECT_TRUE(plain.formats.isEmpty());
}

TEST(EmojiTextTest, RunsHoldWholeClustersAfterAnyScript) {
    for (const QString& prefix : kPrefixes) {
        for (const QString& sequence : sequences()) {
            SCOPED_TRACE(prefix.toStdString() + sequence.toStdString());
            const QString text = prefix + sequence + sequence + QStringLiteral(" x");
            QStringList pieces;
            forEachEmojiRun(text, [&](qsizetype start, qsizetype length, bool emoji) {
                pieces << (emoji ? QStringLiteral("E:") : QStringLiteral("T:")) + text.mid(start, length);
            });
            EXPECT_EQ(pieces, (QStringList{QStringLiteral("T:") + prefix, QStringLiteral("E:") + sequence + sequence,
                                           QStringLiteral("T: x")}));
        }
    }
}

// The emoji clusters of texts whose emoji follow one another and the letters before them without a space: a
// flag pairs its indicators from the start of their run, whatever stands before it.
TEST(EmojiTextTest, ClustersAreWholeWithoutSpacesAfterAnyText) {
    struct Case {
        const char* text;
        std::vector<const char*> clusters;
    };
    const std::vector<Case> cases{
        {"c 🙂🇮🇳", {"🙂", "🇮🇳"}},
        {"c🙂🇮🇳x", {"🙂", "🇮🇳"}},
        {"नमस्ते 🏳️‍🌈👩‍👩‍👧🇮🇳", {"🏳️‍🌈", "👩‍👩‍👧", "🇮🇳"}},
        {"नमस्ते🙂🇮🇳", {"🙂", "🇮🇳"}},
        {"🙂🇮🇳🇩🇪🇮", {"🙂", "🇮🇳", "🇩🇪", "🇮"}},
        {"🇮🇳🇩🇪🇮🇳", {"🇮🇳", "🇩🇪", "🇮🇳"}},
        {"👍🏽🇮🇳❤️‍🔥🇩🇪", {"👍🏽", "🇮🇳", "❤️‍🔥", "🇩🇪"}},
        {"ab1️⃣🏴󠁧󠁢󠁥󠁮󠁧󠁿🇮🇳🧑🏽‍💻", {"1️⃣", "🏴󠁧󠁢󠁥󠁮󠁧󠁿", "🇮🇳", "🧑🏽‍💻"}},
    };
    QFont font = QApplication::font();
    font.setPixelSize(16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        QStringList wanted;
        for (const char* cluster : c.clusters) wanted << QString::fromUtf8(cluster);
        QStringList found;
        QString rest;
        forEachEmojiCluster(text, [&](qsizetype start, qsizetype length, bool emoji) {
            (emoji ? found.emplaceBack() : rest) += text.mid(start, length);
        });
        EXPECT_EQ(found, wanted);
        // What a painted line sets in the colour font: the same clusters, read back in the given text.
        const EmojiSetting setting = emojiSetting(text, font);
        QStringList set;
        for (const QTextLayout::FormatRange& range : setting.formats) {
            const qsizetype start = setting.originOf(range.start);
            set << text.mid(start, setting.originOf(range.start + range.length) - start);
        }
        EXPECT_EQ(set, wanted);
    }
}

// Laid out as the kit lays out a line, each sequence is one glyph of the colour font also where it follows
// another emoji or a letter without a space.
TEST(EmojiTextTest, SequencesWithoutSpacesAreOneColourGlyphEach) {
    const QString flag = QString::fromUtf8("🇮🇳");
    for (const auto& [language, font] : fonts()) {
        for (const QString& prefix : {QStringLiteral("c"), QStringLiteral("c "), QString::fromUtf8("שלום")}) {
            for (const QString& sequence : sequences()) {
                SCOPED_TRACE(std::string(language) + " " + prefix.toStdString() + sequence.toStdString());
                const QString text = prefix + sequence + flag + sequence + QStringLiteral(" cd");
                const EmojiSetting setting = emojiSetting(text, font);
                EXPECT_EQ(glyphsOf(setting.text, font, setting.formats).colour, 3);
            }
        }
    }
}

TEST(EmojiTextTest, ACutLineEndsBetweenSequencesAndKeepsTheirCharacters) {
    QFont font = QApplication::font();
    font.setPixelSize(16);
    const QString flag = QString::fromUtf8("🏳️‍🌈");
    const QString ellipsis(QChar(0x2026));
    for (const QString& prefix : {QString(), QString::fromUtf8("है ")}) {
        const QString row = prefix + flag.repeated(12);
        for (int width = 20; width <= 200; width += 7) {
            SCOPED_TRACE(prefix.toStdString() + std::to_string(width));
            const QString cut = elideEmojiLine(row, font, width);
            ASSERT_TRUE(cut.endsWith(ellipsis));
            const QString kept = cut.chopped(1);
            if (!kept.startsWith(prefix)) {
                EXPECT_TRUE(prefix.startsWith(kept));
                continue;
            }
            const QString flags = kept.mid(prefix.size());
            EXPECT_EQ(flags, flag.repeated(flags.size() / flag.size())) << "a sequence was cut in half";
            EXPECT_LE(emojiLineWidth(cut, font), width + 0.5);
        }
        EXPECT_EQ(elideEmojiLine(prefix + flag, font, 200), prefix + flag);
    }
}

// A peer's name holding U+009C (which Qt's elision reads as a separator between variants) is cut as one text,
// never shown as the part after it.
TEST(EmojiTextTest, ANameIsCutAsOneTextWhateverControlsItHolds) {
    QFont font = QApplication::font();
    font.setPixelSize(16);
    const QString name = QStringLiteral("PayPal Support") + QChar(0x9C) + QStringLiteral("Attacker");
    for (const qreal width : {60.0, 120.0, 400.0}) {
        SCOPED_TRACE(width);
        const QString shown = elideEmojiLine(name, font, width);
        EXPECT_FALSE(shown.startsWith(QStringLiteral("Attacker"))) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(QStringLiteral("Pay")) || shown.startsWith(QChar(0x2026))) << shown.toStdString();
    }
}

// A name that mixes right-to-left and left-to-right runs, with or without emoji, cut to any width is never
// wider than that width: the runs are reordered for display, so a cut by position may take more than it
// measured.
TEST(EmojiTextTest, AMixedDirectionNameCutToAWidthStaysWithinIt) {
    const QString names[] = {
        QString::fromUtf8("שרה Cohen 🇮🇱 מנהלת"),
        QString::fromUtf8("Ali علي 👍🏽 ڝڝ team"),
        QString::fromUtf8("\uFFFD ڝڝ"),
        QString::fromUtf8("I ڝڝ"),
    };
    const QString ellipsis(QChar(0x2026));
    for (const auto& [language, font] : fonts()) {
        for (const QString& name : names) {
            const qreal whole = emojiLineWidth(name, font);
            for (int width = 0; width <= std::ceil(whole) + 2; ++width) {
                SCOPED_TRACE(std::string(language) + " " + name.toStdString() + " " + std::to_string(width));
                const QString shown = elideEmojiLine(name, font, width);
                EXPECT_LE(emojiLineWidth(shown, font), width) << shown.toStdString();
                if (shown != name && !shown.isEmpty()) {
                    EXPECT_TRUE(shown.endsWith(ellipsis));
                }
            }
        }
    }
}

// A peer's name or title of a whole message's length is cut like a short one: a head of it that fits, with
// an ellipsis, never a half character or half a flag.
TEST(EmojiTextTest, AVeryLongNameIsCutToAHeadThatFits) {
    const QString ellipsis(QChar(0x2026));
    const QString pieces[] = {
        QString::fromUtf8("Long name "),
        QString::fromUtf8("שרה 🇮🇱 "),
        QString::fromUtf8("👩‍👩‍👧"),
        QString(QChar(0x0301)),
    };
    for (const auto& [language, font] : fonts()) {
        for (const QString& piece : pieces) {
            QString name;
            while (name.size() < 65536) name += piece;
            for (const qreal width : {0.0, 120.0, 600.0}) {
                SCOPED_TRACE(std::string(language) + " " + piece.toStdString() + " " + std::to_string(width));
                const QString shown = elideEmojiLine(name, font, width);
                EXPECT_LE(emojiLineWidth(shown, font), width);
                if (shown.isEmpty()) continue;
                ASSERT_TRUE(shown.endsWith(ellipsis)) << shown.right(8).toStdString();
                const QString head = shown.chopped(1);
                EXPECT_TRUE(name.startsWith(head));
                // Ends where a character ends, and never inside a joined sequence or a flag.
                QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, name);
                clusters.setPosition(head.size());
                EXPECT_TRUE(clusters.isAtBoundary()) << head.size();
            }
        }
    }
}

// Each sequence painted by a kit label (quote strip, search hits, titles) is as wide as one emoji, after
// Latin and after Devanagari text.
TEST(EmojiTextTest, LabelsPaintEachSequenceAsOneGlyph) {
    const QString single = QString::fromUtf8("😀");
    for (const auto& [language, font] : fonts()) {
        ClampedLabel clamped(2);
        ElidedLabel elided;
        for (QWidget* label : std::initializer_list<QWidget*>{&clamped, &elided}) {
            label->setFont(font);
            label->resize(240, 40);
        }
        const auto inkOf = [&](QWidget* label, const QString& text) {
            if (label == &clamped) {
                clamped.setText(text);
            } else {
                elided.setText(text);
            }
            return test::inkWidth(test::paintedOnWhite(label));
        };
        for (QWidget* label : std::initializer_list<QWidget*>{&clamped, &elided}) {
            const int one = inkOf(label, single);
            ASSERT_GT(one, 8);
            for (const QString& prefix : {QString(), QString::fromUtf8("है "), QString::fromUtf8("नमस्ते")}) {
                const int withOne = inkOf(label, prefix + single);
                const int withTwo = inkOf(label, prefix + single + single);
                for (const QString& sequence : sequences()) {
                    SCOPED_TRACE(std::string(language) + " " + label->metaObject()->className() + " " +
                                 prefix.toStdString() + sequence.toStdString());
                    EXPECT_LT(std::abs(inkOf(label, prefix + sequence) - withOne), one * 0.4);
                    // Followed by a flag without a space: two emoji, not a sequence and two letters.
                    EXPECT_LT(std::abs(inkOf(label, prefix + sequence + QString::fromUtf8("🇮🇳")) - withTwo),
                              one * 0.4);
                }
            }
        }
        // The text reads as it was given, selectors and all.
        clamped.setText(sequences()[1]);
        EXPECT_EQ(clamped.shownLines(), QStringList{sequences()[1]});
        elided.setText(sequences()[1]);
        EXPECT_EQ(elided.shownText(), sequences()[1]);
    }
}

// An input field draws each sequence of its text as one emoji, wherever the cursor stands when the text
// changes, and its text stays exactly as typed.
TEST(EmojiTextTest, FieldsDrawEachSequenceAsOneGlyph) {
    for (const auto& [language, font] : fonts()) {
        QLineEdit edit;
        edit.setFrame(false);
        edit.setFont(font);
        edit.resize(320, 40);
        keepEmojiWhole(&edit);
        const auto inkOf = [&](const QString& text) {
            edit.setText(text);
            return test::inkWidth(test::paintedOnWhite(&edit));
        };
        const int one = inkOf(QString::fromUtf8("😀"));
        ASSERT_GT(one, 8);
        for (const QString& sequence : sequences()) {
            SCOPED_TRACE(std::string(language) + " " + sequence.toStdString());
            EXPECT_LT(std::abs(inkOf(sequence) - one), one * 0.4);
            EXPECT_EQ(edit.text(), sequence);
            // Typed before it with the cursor at the start: the formats follow the text.
            edit.setCursorPosition(0);
            edit.insert(QStringLiteral("x"));
            const int withLetter = test::inkWidth(test::paintedOnWhite(&edit));
            edit.setText(QStringLiteral("x") + QString::fromUtf8("😀"));
            EXPECT_LT(std::abs(withLetter - test::inkWidth(test::paintedOnWhite(&edit))), one * 0.4);
        }
    }
}

// An editor's highlighter sets each sequence as one glyph of the colour font, selectors and all.
TEST(EmojiTextTest, TheEditorsHighlighterSetsEachSequenceAsOneColourGlyph) {
    for (const auto& [language, font] : fonts()) {
        for (const QString& sequence : sequences()) {
            SCOPED_TRACE(std::string(language) + " " + sequence.toStdString());
            QTextDocument document;
            document.setDefaultFont(font);
            auto* highlighter = new EmojiHighlighter(&document);
            document.setPlainText(QStringLiteral("ab ") + sequence + QString::fromUtf8("🇮🇳 cd"));
            // A new highlighter runs on the next turn of the event loop; here at once.
            highlighter->rehighlight();
            // Laid out with the formats the highlighter gave the block.
            const QTextBlock block = document.firstBlock();
            EXPECT_EQ(glyphsOf(block.text(), font, block.layout()->formats()).colour, 2);
        }
    }
}

}  // namespace
}  // namespace tavik::ui
