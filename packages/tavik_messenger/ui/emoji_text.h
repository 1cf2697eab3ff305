#pragma once

// Colour emoji in text. Qt picks a font per character: an emoji that the text font also has in black and white
// (a heart, a star) comes out monochrome, and a joined sequence whose joiner the text font has falls apart into
// its pieces. Emoji clusters are therefore set in the colour font first; everything else keeps the text font
// with the colour font as its first fallback.

#include <QFont>
#include <QString>
#include <QStringView>
#include <QSyntaxHighlighter>

#include <functional>

namespace tavik::ui {

inline constexpr auto kEmojiFamily = "Noto Color Emoji";

// The font with the colour emoji font as its first fallback.
QFont withEmojiFallback(QFont font);
// The font with the colour emoji font before its own families, for emoji clusters.
QFont emojiFirst(QFont font);

// Whether a grapheme cluster is an emoji in emoji presentation.
bool isEmojiCluster(QStringView cluster);
// Calls `piece(start, length, emoji)` for the text's pieces in order, each a run of emoji clusters or of
// other text.
void forEachEmojiRun(const QString& text, const std::function<void(qsizetype, qsizetype, bool)>& piece);

// Sets the emoji clusters of an editor's text in the colour emoji font.
// `emojiPixels` above 0 sets them at that size, so that they read at a glance beside small text.
class EmojiHighlighter : public QSyntaxHighlighter {
public:
    explicit EmojiHighlighter(QTextDocument* document, int emojiPixels = 0)
        : QSyntaxHighlighter(document), emojiPixels_(emojiPixels) {}

protected:
    void highlightBlock(const QString& text) override;

private:
    int emojiPixels_;
};

}  // namespace tavik::ui
