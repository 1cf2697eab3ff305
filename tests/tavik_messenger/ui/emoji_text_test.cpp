#include <QApplication>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "support/ink.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/clamped_label.h"
#include "tavik_messenger/ui/elided_label.h"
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

int glyphsOf(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int glyphs = 0;
    for (const QGlyphRun& run : layout.glyphRuns()) glyphs += static_cast<int>(run.glyphIndexes().size());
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
                QTextLayout layout(setting.text, font);
                layout.setFormats(setting.formats);
                layout.beginLayout();
                layout.createLine();
                layout.endLayout();
                int colour = 0;
                int other = 0;
                for (const QGlyphRun& run : layout.glyphRuns()) {
                    const auto glyphs = static_cast<int>(run.glyphIndexes().size());
                    (run.rawFont().familyName() == QLatin1String(kEmojiFamily) ? colour : other) += glyphs;
                }
                EXPECT_EQ(colour, 1);
                EXPECT_EQ(other, glyphsOf(prefix + QStringLiteral(" cd"), font)) << "the letters and spaces";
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
            for (const QString& prefix : {QString(), QString::fromUtf8("है ")}) {
                const int withOne = inkOf(label, prefix + single);
                for (const QString& sequence : sequences()) {
                    SCOPED_TRACE(std::string(language) + " " + label->metaObject()->className() + " " +
                                 prefix.toStdString() + sequence.toStdString());
                    EXPECT_LT(std::abs(inkOf(label, prefix + sequence) - withOne), one * 0.4);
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

}  // namespace
}  // namespace tavik::ui
