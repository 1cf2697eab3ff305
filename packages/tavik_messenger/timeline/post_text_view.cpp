#include "tavik_messenger/timeline/post_text_view.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>

#include <algorithm>
#include <optional>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/timeline/post_text_budget.h"
#include "tavik_messenger/timeline/readable_address.h"
#include "tavik_messenger/ui/emoji_text.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {

namespace {

constexpr int kBodyPixels = 16;
// Lines stand 1.55 times the type size apart, whatever the font's own line spacing.
constexpr qreal kLineHeight = 1.55 * kBodyPixels;
constexpr auto kAnchorPrefix = "span:";
// Qt shapes a run of one format as a whole (up to 4,096 units) whenever it lays out or paints any line of
// it, and keeps no glyphs after a layout: every paint of a long paragraph shapes it again. Runs are cut into
// pieces of about this many units, at break opportunities, that differ only in a property nothing reads.
constexpr qsizetype kPieceUnits = 256;
constexpr int kPieceProperty = QTextFormat::UserProperty + 9;

// Inserts the text as pieces of about kPieceUnits, each ending at a line-break opportunity, with formats
// that alternate so that Qt keeps them apart.
void insertInPieces(QTextCursor& cursor, const QString& text, const QTextCharFormat& format, int& piece) {
    // Made only for a text long enough to cut: most runs are short.
    std::optional<QTextBoundaryFinder> breaks;
    for (qsizetype from = 0; from < text.size();) {
        qsizetype to = text.size();
        if (to - from > kPieceUnits) {
            if (!breaks) breaks.emplace(QTextBoundaryFinder::Line, text);
            // The last opportunity within the piece, else the first after it.
            breaks->setPosition(from + kPieceUnits);
            qsizetype at = breaks->isAtBoundary() ? from + kPieceUnits : breaks->toPreviousBoundary();
            if (at <= from) {
                breaks->setPosition(from + kPieceUnits);
                at = breaks->toNextBoundary();
            }
            if (at > from) to = at;
        }
        QTextCharFormat own = format;
        own.setProperty(kPieceProperty, piece++ % 2);
        cursor.insertText(text.mid(from, to - from), own);
        from = to;
    }
}

// A post is the peer's text, in any script. The Hindi interface font puts a Devanagari face first, which has
// spaces and punctuation but no Latin letters: Latin text would switch faces at every space, and each switch
// is a shaping run of its own. Here the Devanagari face comes after the interface's others, and still before
// the platform's fallbacks.
QFont postFont(const QFont& base) {
    QFont font = ui::withoutEmoji(base);
    QStringList families = font.families();
    const QString devanagari = QString::fromLatin1(l10n::kDevanagariFamily);
    if (families.size() > 1 && families.removeAll(devanagari) > 0) {
        // A generic name ("Sans Serif") is no face of its own and would leave the Devanagari one first.
        // Resolved once per name: a post can have thousands of spans.
        static QHash<QString, QString> faces;
        auto face = faces.constFind(families.first());
        if (face == faces.constEnd()) {
            QFont first(families.first());
            first.setPixelSize(kBodyPixels);
            face = faces.insert(families.first(), QFontInfo(first).family());
        }
        const QString resolved = face.value();
        if (!resolved.isEmpty() && resolved != devanagari && !families.contains(resolved)) families.prepend(resolved);
        families.append(devanagari);
        font.setFamilies(families);
    }
    return font;
}

QTextCharFormat formatFor(const PostStyle& style, const QFont& base) {
    QTextCharFormat format;
    // Emoji are objects of their own; a symbol the text font lacks takes the platform's fallback.
    QFont font = postFont(base);
    font.setPixelSize(kBodyPixels);
    font.setBold(style.bold);
    font.setItalic(style.italic);
    font.setUnderline(style.decoration == PostStyle::Decoration::Underline);
    font.setStrikeOut(style.decoration == PostStyle::Decoration::LineThrough);
    if (style.monospace) {
        font.setFamilies({QStringLiteral("monospace")});
        font.setStyleHint(QFont::Monospace);
        font.setFixedPitch(true);
    }
    format.setFont(font);
    return format;
}

QString iconFor(PostSpan::Kind kind) {
    switch (kind) {
        case PostSpan::Kind::Jump:
            return ui::iconGlyph("reply");
        case PostSpan::Kind::Action:
            return ui::iconGlyph("touch_app");
        case PostSpan::Kind::Image:
            return ui::iconGlyph("image");
        case PostSpan::Kind::Video:
            return ui::iconGlyph("movie");
        default:
            return {};
    }
}

bool clickable(PostSpan::Kind kind) {
    return kind == PostSpan::Kind::Link || kind == PostSpan::Kind::Jump || kind == PostSpan::Kind::Action ||
           kind == PostSpan::Kind::Video;
}

}  // namespace

PostTextView::PostTextView(std::vector<PostSpan> spans, QWidget* parent)
    : QWidget(parent), spans_(std::move(spans)) {
    setObjectName(QStringLiteral("postText"));
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    document_.setDocumentMargin(0);
    // Long addresses and content types break anywhere rather than run out of the bubble.
    QTextOption option = document_.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document_.setDefaultTextOption(option);
    document_.setUndoRedoEnabled(false);
    build();
}

void PostTextView::build() {
    // Without a page size the document lays nothing out as it is edited; otherwise every edit lays the text
    // out unwrapped, a whole layout before any width is known.
    document_.setPageSize(QSizeF(0, 0));
    document_.clear();
    ui::EmojiObjects::install(&document_, [this] { update(); });
    QTextCursor cursor(&document_);
    // One change for the layout to take in, not one per run.
    cursor.beginEditBlock();
    const QFont base = font();
    const ui::ColorScheme& colors = ui::currentTheme().colors;
    int piece = 0;
    for (std::size_t i = 0; i < spans_.size(); ++i) {
        const PostSpan& span = spans_[i];
        QTextCharFormat format = formatFor(span.style, base);
        const QString glyph = iconFor(span.kind);
        if (!glyph.isEmpty()) {
            QTextCharFormat iconFormat = format;
            QFont iconFont = ui::iconFont(kBodyPixels);
            iconFormat.setFont(iconFont);
            iconFormat.setVerticalAlignment(QTextCharFormat::AlignMiddle);
            if (clickable(span.kind)) {
                iconFormat.setAnchor(true);
                iconFormat.setAnchorHref(QString::fromLatin1(kAnchorPrefix) + QString::number(i));
                iconFormat.setForeground(QColor::fromRgb(colors.primary));
            } else {
                iconFormat.setForeground(QColor::fromRgb(colors.onSurfaceVariant));
            }
            cursor.insertText(glyph, iconFormat);
            // The gap in the text's own font: the icon font has no space glyph.
            QTextCharFormat gap = format;
            if (clickable(span.kind)) {
                gap.setAnchor(true);
                gap.setAnchorHref(iconFormat.anchorHref());
            }
            cursor.insertText(QStringLiteral(" "), gap);
        }
        switch (span.kind) {
            case PostSpan::Kind::Text:
                break;
            case PostSpan::Kind::Link:
            case PostSpan::Kind::Jump:
            case PostSpan::Kind::Action:
                format.setAnchor(true);
                format.setAnchorHref(QString::fromLatin1(kAnchorPrefix) + QString::number(i));
                format.setForeground(QColor::fromRgb(colors.primary));
                break;
            case PostSpan::Kind::Video:
                // A video link in the text opens the video, like its button below the text.
                format.setAnchor(true);
                format.setAnchorHref(QString::fromLatin1(kAnchorPrefix) + QString::number(i));
                format.setForeground(QColor::fromRgb(colors.primary));
                break;
            case PostSpan::Kind::Image:
                format.setForeground(QColor::fromRgb(colors.onSurfaceVariant));
                break;
        }
        QString text = span.kind == PostSpan::Kind::Image || span.kind == PostSpan::Kind::Video ? span.alt : span.text;
        // A video link without text still shows where it leads.
        if (text.isEmpty() && span.kind == PostSpan::Kind::Video) text = readableAddress(span.target);
        // Plain text only: a line feed starts a new block, nothing else is read. Runs without a break point
        // get invisible ones, and emoji come from the colour font.
        text = post_text_budget::breakLongRuns(text);
        ui::forEachEmojiRun(text, [&](qsizetype start, qsizetype length, bool emoji) {
            if (!emoji) {
                insertInPieces(cursor, text.mid(start, length), format, piece);
                return;
            }
            const QString run = text.mid(start, length);
            ui::forEachEmojiCluster(run, [&](qsizetype from, qsizetype size, bool) {
                cursor.insertText(QString(QChar::ObjectReplacementCharacter),
                                  ui::EmojiObjects::format(format, run.mid(from, size)));
            });
        });
    }
    // Nested blocks each add a line feed; one empty line between blocks is enough to see them apart.
    for (QTextBlock block = document_.begin(); block.isValid();) {
        const QTextBlock next = block.next();
        if (next.isValid() && block.length() == 1 && next.length() == 1) {
            const int at = block.position();
            QTextCursor(next).deletePreviousChar();
            block = document_.findBlock(at);
            continue;
        }
        block = next;
    }
    // Blocks end with a line feed; the empty lines they leave at both ends would only pad the bubble.
    while (document_.blockCount() > 1 && document_.firstBlock().length() == 1) {
        QTextCursor(document_.firstBlock()).deleteChar();
    }
    while (document_.blockCount() > 1 && document_.lastBlock().length() == 1) {
        QTextCursor end(&document_);
        end.movePosition(QTextCursor::End);
        end.deletePreviousChar();
    }
    for (QTextBlock block = document_.begin(); block.isValid(); block = block.next()) {
        QTextCursor at(block);
        QTextBlockFormat format = block.blockFormat();
        format.setLineHeight(kLineHeight, QTextBlockFormat::FixedHeight);
        at.setBlockFormat(format);
    }
    cursor.endEditBlock();
    heights_.clear();
    idealWidth_.reset();
    // Laid out when a width is asked for: a part costs up to a frame's time, and a new view's width is
    // only a stand-in.
    laidOut_ = false;
    setAccessibleName(shownText());
    updateGeometry();
    update();
}

QString PostTextView::shownText() const {
    QString text = ui::EmojiObjects::plainText(document_);
    text.remove(QChar(0x200B));
    text.replace(QChar::Nbsp, QLatin1Char(' '));
    return text;
}

void PostTextView::layOut(qreal width) const {
    // Every setTextWidth lays out the whole document again, even at the width it already has.
    if (document_.textWidth() == width && laidOut_) return;
    auto* doc = const_cast<QTextDocument*>(&document_);
    doc->setTextWidth(width);
    (void)doc->size();
    laidOut_ = true;
    ++layouts_;
}

void PostTextView::standFor(QStringView source) {
    standInLines_ = post_text_budget::roughLines(source);
    QFont body = postFont(font());
    body.setPixelSize(kBodyPixels);
    standInCharWidth_ = QFontMetricsF(body).averageCharWidth();
    heights_.clear();
    idealWidth_.reset();
    updateGeometry();
}

int PostTextView::estimatedHeight(int width) const {
    const qreal perLine = std::max<qreal>(1, width / std::max<qreal>(1, standInCharWidth_));
    qint64 lines = 0;
    for (const int length : standInLines_) lines += std::max<qint64>(1, qCeil(length / perLine));
    return qCeil(static_cast<qreal>(lines) * kLineHeight);
}

int PostTextView::heightForWidth(int width) const {
    if (const auto known = heights_.find(width); known != heights_.end()) return known->second;
    if (!standInLines_.empty()) {
        if (heights_.size() >= kRememberedWidths) heights_.erase(heights_.begin());
        return heights_.insert_or_assign(width, estimatedHeight(width)).first->second;
    }
    // Layouts ask for a few widths over and over; the document stays laid out at the last one asked.
    layOut(width);
    return remember(width);
}

int PostTextView::remember(int width) const {
    const int height = qCeil(document_.size().height());
    if (heights_.size() >= kRememberedWidths) heights_.erase(heights_.begin());
    heights_.insert_or_assign(width, height);
    return height;
}

int PostTextView::widest() const {
    // Each ancestor's layout margins stand between its edge and this view.
    int margins = 0;
    for (const QWidget* widget = this; widget != nullptr; widget = widget->parentWidget()) {
        if (widget != this) {
            const QMargins own = widget->contentsMargins();
            margins += own.left() + own.right();
            if (const QLayout* layout = widget->layout()) {
                const QMargins inner = layout->contentsMargins();
                margins += inner.left() + inner.right();
            }
        }
        if (widget->maximumWidth() < QWIDGETSIZE_MAX) return std::max(1, widget->maximumWidth() - margins);
        if (widget->isWindow()) break;
    }
    return -1;
}

QSize PostTextView::sizeHint() const {
    // A stand-in for a long post takes the width the post will wrap at.
    if (!standInLines_.empty() && !idealWidth_) idealWidth_ = std::max(widest(), kBodyPixels * 20);
    if (!idealWidth_) {
        // Laid out at the widest it can be shown rather than unwrapped: a post that wraps there is shown
        // at that width, so this layout is the one it is painted with.
        const int bound = widest();
        layOut(bound);
        bool wraps = false;
        if (bound > 0) {
            for (QTextBlock block = document_.begin(); block.isValid() && !wraps; block = block.next())
                wraps = block.layout() != nullptr && block.layout()->lineCount() > 1;
        }
        idealWidth_ = wraps ? bound : qCeil(document_.idealWidth()) + 1;
        // Nothing wraps at its ideal width either, so the height is the one at hand.
        remember(*idealWidth_);
    }
    return {*idealWidth_, heightForWidth(*idealWidth_)};
}

QSize PostTextView::minimumSizeHint() const {
    // The height follows the width given (resizeEvent); a height for the narrowest width would pad every bubble.
    return {qMin(sizeHint().width(), 48), 0};
}

void PostTextView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Not every layout asks for height-for-width; the lines this width needs become the minimum height.
    const int needed = heightForWidth(width());
    layOut(width());
    if (minimumHeight() != needed) setMinimumHeight(needed);
}

void PostTextView::paintEvent(QPaintEvent* event) {
    layOut(width());
    QPainter painter(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
    // Only the lines in the exposed part: a long post is mostly outside the viewport, and each line drawn
    // is shaped again.
    context.clip = event->rect();
    document_.documentLayout()->draw(&painter, context);
}

int PostTextView::spanAt(const QPointF& point) const {
    layOut(width());
    const QString href = document_.documentLayout()->anchorAt(point);
    if (!href.startsWith(QLatin1String(kAnchorPrefix))) return -1;
    bool ok = false;
    const int index = href.mid(static_cast<int>(qstrlen(kAnchorPrefix))).toInt(&ok);
    return ok && index >= 0 && index < static_cast<int>(spans_.size()) ? index : -1;
}

QRect PostTextView::anchorRect(int spanIndex) {
    layOut(width());
    const QString href = QString::fromLatin1(kAnchorPrefix) + QString::number(spanIndex);
    QRectF found;
    for (QTextBlock block = document_.begin(); block.isValid(); block = block.next()) {
        const QRectF blockBox = document_.documentLayout()->blockBoundingRect(block);
        QTextLayout* layout = block.layout();
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || fragment.charFormat().anchorHref() != href) continue;
            const int start = fragment.position() - block.position();
            const QTextLine line = layout->lineForTextPosition(start);
            if (!line.isValid()) continue;
            const qreal x = line.cursorToX(start);
            const int endInLine = qMin(start + fragment.length(), line.textStart() + line.textLength());
            const qreal right = line.cursorToX(endInLine);
            const QRectF box(blockBox.left() + x, blockBox.top() + line.y(), qMax<qreal>(1, right - x), line.height());
            found = found.isNull() ? box : found;
        }
    }
    return found.toAlignedRect();
}

void PostTextView::mouseMoveEvent(QMouseEvent* event) {
    setCursor(spanAt(event->position()) >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void PostTextView::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton ? spanAt(event->position()) : -1;
    if (pressed_ < 0) QWidget::mousePressEvent(event);
}

void PostTextView::mouseReleaseEvent(QMouseEvent* event) {
    const int released = event->button() == Qt::LeftButton ? spanAt(event->position()) : -1;
    const int pressed = pressed_;
    pressed_ = -1;
    if (released >= 0 && released == pressed && onActivated) {
        onActivated(released);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void PostTextView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The interface font follows the language (Devanagari for Hindi).
    if (event->type() == QEvent::FontChange) build();
}

}  // namespace tavik
