#include "tavik_messenger/ui/emoji_text.h"

#include <QAbstractTextDocumentLayout>
#include <QCache>
#include <QFontInfo>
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
#include <utility>
#include <iterator>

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

void forEachEmojiRun(const QString& text, const std::function<void(qsizetype, qsizetype, bool)>& piece) {
    if (text.isEmpty()) return;
    if (!mayHoldEmoji(text)) {
        piece(0, text.size(), false);
        return;
    }
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    qsizetype runStart = 0;
    bool runEmoji = false;
    qsizetype start = 0;
    for (qsizetype end = clusters.toNextBoundary(); end > 0 && start < text.size(); end = clusters.toNextBoundary()) {
        const bool emoji = isEmojiCluster(QStringView(text).mid(start, end - start));
        if (start == 0) {
            runEmoji = emoji;
        } else if (emoji != runEmoji) {
            piece(runStart, start - runStart, runEmoji);
            runStart = start;
            runEmoji = emoji;
        }
        start = end;
    }
    piece(runStart, text.size() - runStart, runEmoji);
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
    painter.setFont(font);
    painter.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, cluster);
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
    if (emojiPixels_ > 0) emoji.setProperty(QTextFormat::FontPixelSize, emojiPixels_);
    forEachEmojiRun(text, [&](qsizetype start, qsizetype length, bool isEmoji) {
        if (isEmoji) setFormat(static_cast<int>(start), static_cast<int>(length), emoji);
    });
}

}  // namespace tavik::ui
