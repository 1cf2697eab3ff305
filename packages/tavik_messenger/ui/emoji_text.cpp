#include "tavik_messenger/ui/emoji_text.h"

#include <QAbstractTextDocumentLayout>
#include <QCache>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QTextCharFormat>
#include <QTextDocument>

#include <QtMath>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavik::ui {

namespace {

// Code points below U+1F000 that are shown as emoji without a variation selector.
constexpr char32_t kPresentationRanges[][2] = {
    {0x231A, 0x231B}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0}, {0x23F3, 0x23F3}, {0x25FD, 0x25FE}, {0x2614, 0x2615},
    {0x2648, 0x2653}, {0x267F, 0x267F}, {0x2693, 0x2693}, {0x26A1, 0x26A1}, {0x26AA, 0x26AB}, {0x26BD, 0x26BE},
    {0x26C4, 0x26C5}, {0x26CE, 0x26CE}, {0x26D4, 0x26D4}, {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5},
    {0x26FA, 0x26FA}, {0x26FD, 0x26FD}, {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C},
    {0x274E, 0x274E}, {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55},
};

constexpr qsizetype kLongestHighlighted = 65536;
constexpr char16_t kPresentationSelector = 0xFE0F;
constexpr char16_t kEllipsis = 0x2026;

bool presentation(char32_t c) {
    if (c >= 0x1F000 && c <= 0x1FAFF) return true;
    return std::any_of(std::begin(kPresentationRanges), std::end(kPresentationRanges),
                       [c](const char32_t(&range)[2]) { return c >= range[0] && c <= range[1]; });
}

// A quick look before the cluster walk: text without anything at or above U+2300 and no selector has no emoji.
bool mayHoldEmoji(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x2300 || c.isSurrogate(); });
}

}  // namespace

QFont withEmojiFallback(QFont font) {
    QStringList families = font.families();
    if (families.isEmpty()) families.append(font.family());
    QStringList resolved;
    for (const QString& family : families) {
        if (family == QString::fromLatin1(kEmojiFamily)) continue;
        QFont alone = font;
        alone.setFamilies({family});
        const QString installed = QFontInfo(alone).family();
        if (!installed.isEmpty() && !resolved.contains(installed)) resolved.append(installed);
    }
    resolved.append(QString::fromLatin1(kEmojiFamily));
    font.setFamilies(resolved);
    return font;
}

QFont withoutEmoji(QFont font) {
    QStringList families = font.families();
    if (families.removeAll(QString::fromLatin1(kEmojiFamily)) > 0) font.setFamilies(families);
    return font;
}

QFont emojiFirst(QFont font) {
    QStringList families = font.families();
    if (families.isEmpty()) families.append(font.family());
    families.removeAll(QString::fromLatin1(kEmojiFamily));
    families.prepend(QString::fromLatin1(kEmojiFamily));
    font.setFamilies(families);
    return font;
}

bool isEmojiCluster(QStringView cluster) {
    if (cluster.isEmpty()) return false;
    const auto points = cluster.toUcs4();
    const char32_t first = points.front();
    // Keycaps ("1️⃣") and anything asked for in emoji style by its selector.
    if (std::find(points.begin(), points.end(), 0xFE0F) != points.end()) return true;
    if (std::find(points.begin(), points.end(), 0x20E3) != points.end()) return true;
    return presentation(first);
}

namespace {

char32_t codePointAt(const QString& text, qsizetype at, qsizetype* length) {
    const QChar c = text[at];
    if (c.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
        *length = 2;
        return QChar::surrogateToUcs4(c, text[at + 1]);
    }
    *length = 1;
    return c.unicode();
}

// Emoji, their selectors, joiners, modifiers and tags belong to no script.
bool scriptless(char32_t c) {
    const QChar::Script script = QChar::script(c);
    return script == QChar::Script_Common || script == QChar::Script_Inherited;
}

bool regionalIndicator(char32_t c) {
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

// The end of each grapheme cluster of `stretch`, in order. Qt's finder keeps the sequences together but does
// not pair regional indicators that follow a pictograph ("🙂🇮🇳" comes out as 🙂, 🇮, 🇳): flags are paired
// here as UAX #29 pairs them, from the start of each run of indicators.
std::vector<qsizetype> clusterEnds(const QString& stretch) {
    std::vector<bool> boundary(static_cast<std::size_t>(stretch.size()) + 1, false);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, stretch);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
        boundary[static_cast<std::size_t>(at)] = true;
    int indicatorsBefore = 0;
    for (qsizetype at = 0; at < stretch.size();) {
        qsizetype length = 0;
        const bool indicator = regionalIndicator(codePointAt(stretch, at, &length));
        if (indicator && indicatorsBefore > 0)
            boundary[static_cast<std::size_t>(at)] = indicatorsBefore % 2 == 0;
        indicatorsBefore = indicator ? indicatorsBefore + 1 : 0;
        at += length;
    }
    std::vector<qsizetype> ends;
    for (qsizetype at = 1; at <= stretch.size(); ++at) {
        if (boundary[static_cast<std::size_t>(at)]) ends.push_back(at);
    }
    return ends;
}

}  // namespace

// Clusters are found in the stretches that belong to no script, each on its own: after Indic letters, Qt
// applies that script's cluster rules to what follows them, and those split surrogate pairs, flags and skin
// tones apart.
void forEachEmojiCluster(const QString& text, const std::function<void(qsizetype, qsizetype, bool)>& piece) {
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype end = at;
        qsizetype length = 0;
        const bool neutral = scriptless(codePointAt(text, at, &length));
        while (end < text.size() && scriptless(codePointAt(text, end, &length)) == neutral) end += length;
        const QString stretch = text.mid(at, end - at);
        if (!neutral || !mayHoldEmoji(stretch)) {
            piece(at, end - at, false);
        } else {
            qsizetype start = 0;
            for (const qsizetype next : clusterEnds(stretch)) {
                piece(at + start, next - start, isEmojiCluster(QStringView(stretch).mid(start, next - start)));
                start = next;
            }
        }
        at = end;
    }
}

void forEachEmojiRun(const QString& text, const std::function<void(qsizetype, qsizetype, bool)>& piece) {
    if (text.isEmpty()) return;
    if (!mayHoldEmoji(text)) {
        piece(0, text.size(), false);
        return;
    }
    qsizetype runStart = 0;
    bool runEmoji = false;
    forEachEmojiCluster(text, [&](qsizetype start, qsizetype, bool emoji) {
        if (start == 0) {
            runEmoji = emoji;
        } else if (emoji != runEmoji) {
            piece(runStart, start - runStart, runEmoji);
            runStart = start;
            runEmoji = emoji;
        }
    });
    piece(runStart, text.size() - runStart, runEmoji);
}

EmojiSetting emojiSetting(const QString& text, const QFont& font) {
    EmojiSetting out;
    if (!mayHoldEmoji(text)) {
        out.text = text;
        return out;
    }
    QTextCharFormat emoji;
    emoji.setFont(emojiFirst(font));
    bool dropped = false;
    out.text.reserve(text.size());
    out.origin.reserve(static_cast<std::size_t>(text.size()) + 1);
    // One range per cluster: a cut never falls inside one (elideEmojiLine).
    forEachEmojiCluster(text, [&](qsizetype start, qsizetype length, bool isEmoji) {
        const qsizetype at = out.text.size();
        for (qsizetype i = start; i < start + length; ++i) {
            if (isEmoji && text[i] == QChar(kPresentationSelector)) {
                dropped = true;
                continue;
            }
            out.text += text[i];
            out.origin.push_back(i);
        }
        if (isEmoji && out.text.size() > at) {
            out.formats.append({static_cast<int>(at), static_cast<int>(out.text.size() - at), emoji});
        }
    });
    if (dropped) {
        out.origin.push_back(text.size());
    } else {
        out.origin.clear();
    }
    return out;
}

namespace {

// Scripts that Qt shapes only with fonts made for them: an emoji in such a script's run (Common characters
// take the script before them) would be set without the colour font.
bool needsItsOwnFonts(QChar::Script script) {
    return (script >= QChar::Script_Syriac && script <= QChar::Script_Sinhala) || script == QChar::Script_Khmer ||
           script == QChar::Script_Nko;
}

bool holdsSuchScript(const QString& text) {
    for (qsizetype i = 0; i < text.size();) {
        qsizetype length = 0;
        if (needsItsOwnFonts(QChar::script(codePointAt(text, i, &length)))) return true;
        i += length;
    }
    return false;
}

// A setting on one line, left to right as QPainter::drawText places text, never wrapped: one layout, or,
// when letters of such a script come first, one layout per emoji cluster and per stretch between them, set
// side by side in reading order.
class SetLine {
public:
    SetLine(const EmojiSetting& setting, const QFont& font, const QPaintDevice* device = nullptr)
        : setting_(setting) {
        if (!holdsSuchScript(setting.text)) {
            add(0, setting.text.size(), font, device, setting.formats);
            return;
        }
        const QFont emoji = emojiFirst(font);
        int at = 0;
        for (const QTextLayout::FormatRange& cluster : setting.formats) {
            if (cluster.start > at) add(at, cluster.start - at, font, device, {});
            add(cluster.start, cluster.length, emoji, device, {});
            at = cluster.start + cluster.length;
        }
        if (at < setting.text.size()) add(at, static_cast<int>(setting.text.size()) - at, font, device, {});
    }

    qreal width() const { return width_; }

    void draw(QPainter* painter, QPointF baselineStart) const {
        for (const Piece& piece : pieces_) {
            const QTextLine line = piece.layout->lineAt(0);
            piece.layout->draw(painter, baselineStart + QPointF(piece.x, -line.ascent()));
        }
    }

    // The last index of the set text at which a cut keeps what comes before within `room`, never inside a
    // cluster or a pair of surrogates; none when the line's runs are so reordered that the position under
    // `room` is not near such an index (each step back costs a walk over the line).
    std::optional<int> cutFor(qreal room) const {
        int cut = 0;
        for (const Piece& piece : pieces_) {
            const QTextLine line = piece.layout->lineAt(0);
            if (piece.x + line.naturalTextWidth() <= room) {
                cut = piece.start + piece.layout->text().size();
                continue;
            }
            int inside = line.xToCursor(room - piece.x, QTextLine::CursorBetweenCharacters);
            for (int steps = 0; inside > 0 && line.cursorToX(inside) > room - piece.x; ++steps) {
                if (steps == kMostStepsBack) return std::nullopt;
                inside = piece.layout->previousCursorPosition(inside);
            }
            cut = piece.start + inside;
            break;
        }
        // Qt's own cursor positions may fall inside a cluster after Indic letters (see forEachEmojiCluster).
        for (const QTextLayout::FormatRange& cluster : setting_.formats) {
            if (cut > cluster.start && cut < cluster.start + cluster.length) cut = cluster.start;
        }
        if (cut > 0 && cut < setting_.text.size() && setting_.text[cut].isLowSurrogate()) --cut;
        return cut;
    }

private:
    static constexpr int kMostStepsBack = 8;

    struct Piece {
        int start;
        qreal x;
        std::unique_ptr<QTextLayout> layout;
    };

    void add(int start, int length, const QFont& font, const QPaintDevice* device,
             const QList<QTextLayout::FormatRange>& formats) {
        auto layout = std::make_unique<QTextLayout>(setting_.text.mid(start, length), font,
                                                    const_cast<QPaintDevice*>(device));
        layout->setFormats(formats);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        option.setTextDirection(Qt::LeftToRight);
        layout->setTextOption(option);
        layout->beginLayout();
        QTextLine line = layout->createLine();
        if (line.isValid()) line.setLineWidth(1e6);
        layout->endLayout();
        if (!line.isValid()) return;
        const qreal x = width_;
        width_ += line.naturalTextWidth();
        pieces_.push_back({start, x, std::move(layout)});
    }

    const EmojiSetting& setting_;
    std::vector<Piece> pieces_;
    qreal width_ = 0;
};

// The longest head of `text` (cut before index `below` of its setting, at a cluster boundary) that with an
// ellipsis measures no wider than `width`; empty when the ellipsis alone is wider. Each head is measured as
// it is painted: in a line that mixes directions the runs are reordered, so a position read off the whole
// line's layout may take more than the room it was read at.
QString longestHeadWithin(const QString& text, const EmojiSetting& setting, const QFont& font, qreal width,
                          qsizetype below) {
    const QString ellipsis(QChar{kEllipsis});
    const auto fits = [&](qsizetype cut) {
        return emojiLineWidth(text.left(setting.originOf(cut)) + ellipsis, font) <= width;
    };
    if (!fits(0)) return QString();
    std::vector<qsizetype> cuts{0};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, setting.text);
    for (qsizetype at = graphemes.toNextBoundary(); at > 0 && at < below; at = graphemes.toNextBoundary()) {
        const bool insideCluster = std::any_of(
            setting.formats.begin(), setting.formats.end(),
            [at](const QTextLayout::FormatRange& r) { return at > r.start && at < r.start + r.length; });
        if (!insideCluster && !setting.text[at].isLowSurrogate()) cuts.push_back(at);
    }
    // cuts[low] fits, cuts[high] (or `below`) does not. The bound grows from the start, so that no head laid
    // out is much longer than the one that fits, however long the text.
    std::size_t low = 0;
    std::size_t high = 1;
    while (high < cuts.size() && fits(cuts[high])) {
        low = high;
        high *= 2;
    }
    high = std::min(high, cuts.size());
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        (fits(cuts[middle]) ? low : high) = middle;
    }
    return text.left(setting.originOf(cuts[low])) + ellipsis;
}

}  // namespace

qreal emojiLineWidth(const QString& text, const QFont& font) {
    if (!mayHoldEmoji(text)) return QFontMetricsF(font).horizontalAdvance(text);
    const EmojiSetting setting = emojiSetting(text, font);
    return SetLine(setting, font).width();
}

namespace {

// What elideEmojiLine does with a text of bounded length.
QString elideBounded(const QString& text, const QFont& font, qreal width) {
    if (!mayHoldEmoji(text)) {
        // Qt reads U+009C as a separator between variants of one text and shows the one that fits: a name
        // could then show as something else entirely at a narrow width. It is an invisible control.
        QString single = text;
        single.replace(QChar(0x9C), QChar(0xFFFD));
        const QString elided = QFontMetricsF(font).elidedText(single, Qt::ElideRight, width);
        if (emojiLineWidth(elided, font) <= width) return elided;
        return longestHeadWithin(single, emojiSetting(single, font), font, width, single.size());
    }
    const EmojiSetting setting = emojiSetting(text, font);
    const SetLine line(setting, font);
    if (line.width() <= width) return text;
    const QString ellipsis(QChar{kEllipsis});
    const qreal room = width - QFontMetricsF(font).horizontalAdvance(ellipsis);
    if (room < 0) return QString();
    // Back to a cluster boundary that fits: a flag or a joined sequence is never cut in half.
    const std::optional<int> cut = line.cutFor(room);
    if (!cut) return longestHeadWithin(text, setting, font, width, setting.text.size());
    const QString head = text.left(setting.originOf(*cut)) + ellipsis;
    if (emojiLineWidth(head, font) <= width) return head;
    return longestHeadWithin(text, setting, font, width, *cut);
}

}  // namespace

QString elideEmojiLine(const QString& text, const QFont& font, qreal width) {
    // No line shows more than a few characters per pixel: a peer's long name is cut before it is laid out,
    // at a character boundary, and ends with an ellipsis whether or not the rest of it would fit.
    const qsizetype most = std::max<qsizetype>(256, qsizetype(std::max<qreal>(width, 0)) * 2);
    if (text.size() > most) {
        QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text.constData(), most + 1);
        clusters.setPosition(most);
        if (!clusters.isAtBoundary()) clusters.toPreviousBoundary();
        // One cluster longer than that (marks on marks) shows as the ellipsis alone.
        const qsizetype at = std::max<qsizetype>(clusters.position(), 0);
        return elideBounded(text.left(at) + QChar(kEllipsis), font, width);
    }
    return elideBounded(text, font, width);
}

void drawEmojiLine(QPainter* painter, const QRectF& rect, const QString& text, const QFont& font,
                   Qt::Alignment alignment) {
    if (!mayHoldEmoji(text)) {
        painter->setFont(font);
        painter->drawText(rect, static_cast<int>(alignment) | Qt::TextSingleLine, text);
        return;
    }
    const EmojiSetting setting = emojiSetting(text, font);
    const SetLine line(setting, font, painter->device());
    const qreal width = line.width();
    qreal x = rect.left();
    if (alignment & Qt::AlignRight) {
        x = rect.right() - width;
    } else if (alignment & Qt::AlignHCenter) {
        x = rect.left() + (rect.width() - width) / 2;
    }
    // The baseline where drawText puts the text's own font: a taller emoji does not move the letters.
    const QFontMetricsF metrics(font, painter->device());
    qreal baseline = rect.top() + metrics.ascent();
    if (alignment & Qt::AlignBottom) {
        baseline = rect.bottom() - metrics.descent();
    } else if (alignment & Qt::AlignVCenter) {
        baseline = rect.top() + (rect.height() - metrics.height()) / 2 + metrics.ascent();
    }
    painter->save();
    painter->setFont(font);
    line.draw(painter, QPointF(x, baseline));
    painter->restore();
}

namespace {

constexpr auto kSizeProperty = QTextFormat::UserProperty + 8;
constexpr qreal kEmojiScale = 1.25;
// A little larger than the text: emoji drawn at the type size look smaller than the letters beside them.
constexpr qreal kGlyphScale = 1.125;

struct Drawn {
    QImage image;
};

QCache<QString, Drawn>& drawnClusters() {
    static QCache<QString, Drawn> cache(4096);
    return cache;
}

QImage drawCluster(const QString& cluster, int pixels, qreal ratio) {
    const int side = qCeil(pixels * kEmojiScale * ratio);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QFont font;
    font.setFamilies({QString::fromLatin1(kEmojiFamily)});
    font.setPixelSize(qRound(pixels * kGlyphScale * ratio));
    // Set as every painted emoji is, so that a sequence with a presentation selector stays one glyph.
    drawEmojiLine(&painter, QRectF(0, 0, side, side), cluster, font, Qt::AlignCenter);
    painter.end();
    image.setDevicePixelRatio(ratio);
    return image;
}

}  // namespace

EmojiObjects* EmojiObjects::install(QTextDocument* document, std::function<void()> repaint) {
    auto* handler = document->findChild<EmojiObjects*>(QString(), Qt::FindDirectChildrenOnly);
    if (!handler) handler = new EmojiObjects(document);
    handler->repaint_ = std::move(repaint);
    document->documentLayout()->registerHandler(kObjectType, handler);
    return handler;
}

QTextCharFormat EmojiObjects::format(const QTextCharFormat& base, const QString& cluster) {
    QTextCharFormat format = base;
    format.setObjectType(kObjectType);
    format.setProperty(kClusterProperty, cluster);
    const int pixels = base.font().pixelSize() > 0 ? base.font().pixelSize() : 16;
    format.setProperty(kSizeProperty, pixels);
    format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    return format;
}

QString EmojiObjects::plainText(const QTextDocument& document) {
    QString out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin()) out += QLatin1Char('\n');
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.objectType() == kObjectType) {
                out += format.property(kClusterProperty).toString().repeated(fragment.length());
            } else {
                out += fragment.text();
            }
        }
    }
    return out;
}

QSizeF EmojiObjects::intrinsicSize(QTextDocument*, int, const QTextFormat& format) {
    const qreal side = format.intProperty(kSizeProperty) * kEmojiScale;
    return {side, side};
}

void EmojiObjects::drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int,
                              const QTextFormat& format) {
    const QString cluster = format.property(kClusterProperty).toString();
    const int pixels = format.intProperty(kSizeProperty);
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QString key = cluster + QLatin1Char('/') + QString::number(pixels) + QLatin1Char('/') + QString::number(ratio);
    if (const Drawn* drawn = drawnClusters().object(key)) {
        painter->drawImage(rect.topLeft(), drawn->image);
        return;
    }
    if (drawnNew_ >= kNewPerPaint) {
        noteNew(true);
        return;
    }
    noteNew(false);
    const QImage image = drawCluster(cluster, pixels, ratio);
    drawnClusters().insert(key, new Drawn{image});
    painter->drawImage(rect.topLeft(), image);
}

void EmojiObjects::noteNew(bool leftUndrawn) {
    if (leftUndrawn) {
        repaintWanted_ = true;
    } else {
        ++drawnNew_;
    }
    if (turnScheduled_) return;
    turnScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        turnScheduled_ = false;
        drawnNew_ = 0;
        if (std::exchange(repaintWanted_, false) && repaint_) repaint_();
    });
}

void EmojiHighlighter::highlightBlock(const QString& text) {
    // A pasted block of megabytes is not walked again on every keystroke.
    if (text.size() > kLongestHighlighted) return;
    QTextCharFormat emoji;
    emoji.setFontFamilies(emojiFirst(document()->defaultFont()).families());
    // The colour font alone: a presentation selector taken from another font would split the sequence.
    emoji.setFontStyleStrategy(QFont::NoFontMerging);
    if (emojiPixels_ > 0) emoji.setProperty(QTextFormat::FontPixelSize, emojiPixels_);
    // One range per cluster: a cut never falls inside one (elideEmojiLine).
    forEachEmojiCluster(text, [&](qsizetype start, qsizetype length, bool isEmoji) {
        if (isEmoji) setFormat(static_cast<int>(start), static_cast<int>(length), emoji);
    });
}

}  // namespace tavik::ui
