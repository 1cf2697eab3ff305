#pragma once

// Colour emoji in text. Qt picks a font per character: an emoji that a platform fallback also has in black and
// white (a heart) comes out monochrome, and a joined sequence can fall apart into its pieces. Emoji clusters are
// therefore set in the colour font first; the rest of the text keeps its own font and fallbacks.

#include <QFont>
#include <QString>
#include <QStringView>
#include <QSyntaxHighlighter>
#include <QTextLayout>
#include <QTextObjectInterface>

#include <functional>
#include <vector>

class QPainter;

namespace tavik::ui {

inline constexpr auto kEmojiFamily = "Noto Color Emoji";

// The font with its families resolved to installed ones and the colour emoji font as their first fallback, for
// short painted texts (a list row): an emoji the platform fallback has in black and white comes out in colour.
// A generic family name ("Sans Serif") is resolved first: followed by the emoji family, it would lose its match.
QFont withEmojiFallback(QFont font);
// The font without the colour emoji font: glyphs of that font are laid out slowly (see EmojiObjects), so text
// that shows emoji as objects keeps it out of its fallbacks.
QFont withoutEmoji(QFont font);
// The font with the colour emoji font before its own families, for emoji clusters.
QFont emojiFirst(QFont font);

// Whether a grapheme cluster is an emoji in emoji presentation.
bool isEmojiCluster(QStringView cluster);
// Calls `piece(start, length, emoji)` for the text's pieces in order, each a run of emoji clusters or of
// other text.
void forEachEmojiRun(const QString& text, const std::function<void(qsizetype, qsizetype, bool)>& piece);
// Calls `piece(start, length, emoji)` for each emoji cluster and each stretch of other text, in order. The
// clusters are Unicode's extended grapheme clusters: a flag is a pair of regional indicators counted from the
// start of their run, whatever comes before it.
void forEachEmojiCluster(const QString& text, const std::function<void(qsizetype, qsizetype, bool)>& piece);

// Plain text set for painting: each emoji cluster in the colour font, the rest in the given font. The colour
// font has no emoji presentation selector (U+FE0F); Qt would take it from another font and so split a sequence
// that holds one (a rainbow flag falls apart into a white flag and a rainbow). A cluster set in the colour font
// is shown in colour anyway, so the selector is left out of `text`.
struct EmojiSetting {
    QString text;
    QList<QTextLayout::FormatRange> formats;
    // The index in the given text of each index of `text`, and the given text's size at the end; empty when
    // `text` is the given text unchanged.
    std::vector<qsizetype> origin;

    qsizetype originOf(qsizetype index) const { return origin.empty() ? index : origin[index]; }
};
EmojiSetting emojiSetting(const QString& text, const QFont& font);

// One line of plain text with its emoji set as above: its width, the text cut at a cluster boundary with an
// ellipsis to fit `width` (the text itself when it fits), and its painting in `rect` (left, right or centred,
// vertically centred, never wrapped).
qreal emojiLineWidth(const QString& text, const QFont& font);
QString elideEmojiLine(const QString& text, const QFont& font, qreal width);
void drawEmojiLine(QPainter* painter, const QRectF& rect, const QString& text, const QFont& font,
                   Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);

// Emoji as inline objects of a text document. Qt lays out colour glyphs by decoding their bitmaps again for
// every occurrence (a fraction of a millisecond each, twice for a widget's size hint), so a post of emoji would
// stall the window; as objects they cost a fixed size to lay out, and each cluster is drawn once per size and
// kept. A paint draws only a bounded number of clusters not drawn before and asks for another paint for the rest.
class EmojiObjects : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    static constexpr int kObjectType = QTextFormat::UserObject + 7;
    static constexpr int kClusterProperty = QTextFormat::UserProperty + 7;
    static constexpr int kNewPerPaint = 24;

    // Registers the handler on the document's layout (again after the layout changes); `repaint` is called
    // when clusters were left undrawn.
    static EmojiObjects* install(QTextDocument* document, std::function<void()> repaint);
    // The format of one emoji cluster in text of `base`'s size.
    static QTextCharFormat format(const QTextCharFormat& base, const QString& cluster);
    // The text with each emoji object replaced by its cluster.
    static QString plainText(const QTextDocument& document);

    QSizeF intrinsicSize(QTextDocument* document, int position, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int position,
                    const QTextFormat& format) override;

private:
    explicit EmojiObjects(QObject* parent) : QObject(parent) {}

    // Counts new clusters until the event loop turns; then asks for the paint that draws the rest.
    void noteNew(bool leftUndrawn);

    std::function<void()> repaint_;
    int drawnNew_ = 0;
    bool turnScheduled_ = false;
    bool repaintWanted_ = false;
};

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
