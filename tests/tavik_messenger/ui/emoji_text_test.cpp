#include <QApplication>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <gtest/gtest.h>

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

TEST(EmojiTextTest, EachSequenceIsOneGlyphOfTheColourFontAndTheTextAroundKeepsItsFont) {
    for (const auto& [language, font] : fonts()) {
        for (const QString& sequence : sequences()) {
            SCOPED_TRACE(std::string(language) + " " + sequence.toStdString());
            const QString text = QStringLiteral("ab ") + sequence + QStringLiteral(" cd");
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
            EXPECT_EQ(other, 6) << "the letters and spaces";
            // Every index of the laid-out text leads back to the same character of the given text.
            for (qsizetype i = 0; i < setting.text.size(); ++i) {
                EXPECT_EQ(setting.text[i], text[setting.originOf(i)]);
            }
            EXPECT_EQ(setting.originOf(setting.text.size()), text.size());
        }
    }
    // Text without emoji is laid out as it is.
    const EmojiSetting plain = emojiSetting(QStringLiteral("plain ☆ text"), QApplication::font());
    EXPECT_EQ(plain.text, QStringLiteral("plain ☆ text"));
    EXPECT_TRUE(plain.formats.isEmpty());
}

TEST(EmojiTextTest, ACutLineEndsBetweenSequencesAndKeepsTheirCharacters) {
    QFont font = QApplication::font();
    font.setPixelSize(16);
    const QString flag = QString::fromUtf8("🏳️‍🌈");
    const QString row = flag.repeated(12);
    const QString ellipsis(QChar(0x2026));
    for (int width = 20; width <= 200; width += 7) {
        SCOPED_TRACE(width);
        const QString cut = elideEmojiLine(row, font, width);
        ASSERT_TRUE(cut.endsWith(ellipsis));
        const QString kept = cut.chopped(1);
        EXPECT_EQ(kept.size() % flag.size(), 0) << "a sequence was cut in half";
        EXPECT_EQ(kept, flag.repeated(kept.size() / flag.size()));
        EXPECT_LE(emojiLineWidth(cut, font), width + 0.5);
    }
    EXPECT_EQ(elideEmojiLine(flag, font, 200), flag);
}

// Each sequence painted by a kit label (quote strip, search hits, titles) is as wide as one emoji.
TEST(EmojiTextTest, LabelsPaintEachSequenceAsOneGlyph) {
    const QString single = QString::fromUtf8("😀");
    for (const auto& [language, font] : fonts()) {
        ClampedLabel clamped(2);
        ElidedLabel elided;
        for (QWidget* label : std::initializer_list<QWidget*>{&clamped, &elided}) {
            label->setFont(font);
            label->resize(200, 40);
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
            for (const QString& sequence : sequences()) {
                SCOPED_TRACE(std::string(language) + " " + label->metaObject()->className() + " " +
                             sequence.toStdString());
                EXPECT_LT(inkOf(label, sequence), one * 1.4);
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
