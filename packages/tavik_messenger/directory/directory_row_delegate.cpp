/*
 * Sets up a list view, paints its rows from the model's roles and turns input into rowActivated
 * and menuRequested. Mouse events come in through editorEvent(), keys through eventFilter(), and a
 * long press through a timer that a left press starts and the release stops. menuButtonRect()
 * serves painting, hit testing and the keyboard menu alike, so the three agree on where the button
 * is. Signals carry the row's key, not its index, so they stay meaningful when a refresh moves
 * rows.
 */
#include "tavik_messenger/directory/directory_row_delegate.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "tavik_messenger/directory/directory_row.h"
#include "tavik_messenger/ui/emoji_text.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {
namespace {

constexpr int kSide = 16;
constexpr int kGap = 8;
constexpr int kMenuSize = 40;
constexpr int kLongPressMs = 500;

QString keyOf(const QModelIndex& index) {
    return index.data(directory_row::KeyRole).toString();
}

QFont sized(QFont font, int pixelSize, int weight) {
    font.setPixelSize(pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    // Emoji in titles and previews in colour.
    return ui::withEmojiFallback(font);
}

// Leaves its own font and pen set on the painter, so later drawing has to choose its own.
void drawGlyph(QPainter* painter, const QRect& rect, std::string_view name, int size, QRgb color) {
    painter->setFont(ui::iconFont(size));
    painter->setPen(QColor::fromRgba(color));
    painter->drawText(rect, Qt::AlignCenter, ui::iconGlyph(name));
}

}  // namespace

// The view is the parent because setItemDelegate() does not take ownership; the timer in turn
// belongs to the delegate.
DirectoryRowDelegate::DirectoryRowDelegate(QAbstractItemView* view, DirectoryRowStyle style)
    : QStyledItemDelegate(view), view_(view), style_(style), longPress_(new QTimer(this)) {
    longPress_->setSingleShot(true);
    longPress_->setInterval(kLongPressMs);
    connect(longPress_, &QTimer::timeout, this, &DirectoryRowDelegate::longPressed);
    view->setItemDelegate(this);
    view->setMouseTracking(true);
    // Turns off in-place editing only: the view still offers mouse events to editorEvent().
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setFrameShape(QFrame::NoFrame);
    if (auto* list = qobject_cast<QListView*>(view)) {
        // Every row has the same height: the view lays out thousands of rows without asking each one.
        list->setUniformItemSizes(true);
        list->setLayoutMode(QListView::SinglePass);
    }
    // Key presses go to the view itself, while mouse events go to its viewport and reach the
    // delegate through editorEvent().
    view->installEventFilter(this);
}

// QRect::right() is the last pixel inside the rectangle, hence the + 1. A row of 360 by 72 at (0,
// 0) gives x = 359 - 8 - 40 + 1 = 312 and y = 35 - 20 = 15, so the button covers 312 to 351 and
// leaves 8 pixels free at the edge.
QRect DirectoryRowDelegate::menuButtonRect(const QRect& row) {
    return {row.right() - kSide / 2 - kMenuSize + 1, row.center().y() - kMenuSize / 2, kMenuSize, kMenuSize};
}

// The height must not depend on the index, since the view is told that all items have one size.
// The width is only a nominal value; painting uses the rectangle the view passes in.
QSize DirectoryRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {200, style_.height};
}

void DirectoryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    using namespace directory_row;
    const ui::ColorScheme& colors = ui::currentTheme().colors;
    const QRect r = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);

    // State layers: 8 % of on-surface when hovered, a secondary container for the current row.
    if (option.state & QStyle::State_Selected) {
        painter->fillRect(r, QColor::fromRgba(colors.secondaryContainer));
    } else if (option.state & QStyle::State_MouseOver) {
        QColor hover = QColor::fromRgba(colors.onSurface);
        hover.setAlphaF(0.08f);
        painter->fillRect(r, hover);
    }

    // Leading: avatar circle with a letter, or a community icon.
    const int diameter = 2 * style_.avatarRadius;
    // The + 1 makes up for center() rounding down: in a row 72 high with radius 20, the top is 35
    // - 20 + 1 = 16, which leaves 16 pixels above and below the circle.
    const QRect avatar(r.left() + kSide, r.center().y() - style_.avatarRadius + 1, diameter, diameter);
    const QString icon = index.data(AvatarIconRole).toString();
    if (icon.isEmpty() || style_.iconInCircle) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor::fromRgba(colors.primaryContainer));
        painter->drawEllipse(avatar);
    }
    if (!icon.isEmpty()) {
        const int size = style_.iconInCircle ? style_.avatarFontSize + 4 : 24;
        drawGlyph(painter, avatar, icon.toStdString(), size,
                  style_.iconInCircle ? colors.onPrimaryContainer : colors.onSurfaceVariant);
    } else {
        painter->setPen(QColor::fromRgba(colors.onPrimaryContainer));
        ui::drawEmojiLine(painter, avatar, index.data(AvatarTextRole).toString(),
                          sized(option.font, style_.avatarFontSize, 600), Qt::AlignCenter);
    }

    // Trailing, laid out from the right edge inwards.
    int right = r.right() - kSide + 1;
    // Tests validity, not emptiness: the model gives an invalid value only for a row without a
    // menu button, so an empty tooltip still gets its button.
    const bool menu = index.data(directory_row::MenuTooltipRole).isValid();
    if (menu) {
        const QRect button = menuButtonRect(r);
        drawGlyph(painter, button, "more_vert", 24, colors.onSurfaceVariant);
        // From here on, right is the edge that the next trailing item must end at; each item drawn
        // moves it further left.
        right = button.left() - kGap / 2;
    }
    const QString badge = index.data(BadgeRole).toString();
    if (!badge.isEmpty()) {
        const QFont font = sized(option.font, 12, 600);
        const int textWidth = QFontMetrics(font).horizontalAdvance(badge);
        // Short counts keep the pill a circle: text 8 wide gives max(22, 20) = 22, while text 30
        // wide gives 42.
        const int width = std::max(22, textWidth + 12);
        const QRect pill(right - width, r.center().y() - 11, width, 22);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor::fromRgba(colors.primary));
        painter->drawRoundedRect(pill, 11, 11);
        painter->setFont(font);
        painter->setPen(QColor::fromRgba(colors.onPrimary));
        painter->drawText(pill, Qt::AlignCenter, badge);
        right = pill.left() - kGap / 2;
        // The inset doubles as the style switch here: a list with dividers shows the count alone.
        if (style_.dividerInset < 0) {
            // The plain list puts an unread icon before the count.
            const QRect unread(right - 20, r.center().y() - 10, 20, 20);
            drawGlyph(painter, unread, "mark_chat_unread", 20, colors.primary);
            right = unread.left() - kGap / 2;
        }
    } else if (index.data(PendingRole).toBool()) {
        // The clock takes the badge's place, so a row with both unread and pending messages shows
        // just the count.
        const QRect clock(right - 18, r.center().y() - 9, 18, 18);
        drawGlyph(painter, clock, "schedule", 18, colors.onSurfaceVariant);
        right = clock.left() - kGap / 2;
    }
    if (index.data(PinIconRole).toBool()) {
        const QRect pin(right - 18, r.center().y() - 9, 18, 18);
        drawGlyph(painter, pin, "push_pin", 18, colors.onSurfaceVariant);
        right = pin.left() - kGap / 2;
    }

    // Title and subtitle, one line each, cut with an ellipsis.
    const int left = avatar.right() + 1 + kSide;
    // With the default style, a 360 wide row at x = 0 with only a menu button has right = 308 and
    // left = 72, so 308 - 8 - 72 = 228 pixels remain for text. The lower bound of 0 covers rows
    // too narrow for any.
    const int width = std::max(0, right - kGap - left);
    const QFont titleFont = sized(option.font, 16, index.data(BoldRole).toBool() ? 700 : 500);
    const QFont subtitleFont = sized(option.font, 14, 400);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics subtitleMetrics(subtitleFont);
    const int total = titleMetrics.height() + 2 + subtitleMetrics.height();
    // Centres both lines as one block, with the 2 pixel gap between them counted in total.
    const int top = r.center().y() - total / 2 + 1;
    painter->setPen(QColor::fromRgba(colors.onSurface));
    ui::drawEmojiLine(painter, QRect(left, top, width, titleMetrics.height()),
                      ui::elideEmojiLine(index.data(Qt::DisplayRole).toString(), titleFont, width), titleFont);
    painter->setPen(QColor::fromRgba(colors.onSurfaceVariant));
    ui::drawEmojiLine(painter, QRect(left, top + titleMetrics.height() + 2, width, subtitleMetrics.height()),
                      ui::elideEmojiLine(index.data(SubtitleRole).toString(), subtitleFont, width), subtitleFont);

    // The keyboard's current row: the theme's focus ring inside the row (not shown for mouse use).
    if (option.state.testFlag(QStyle::State_HasFocus) && option.state.testFlag(QStyle::State_KeyboardFocusChange)) {
        painter->setPen(QPen(QColor::fromRgba(colors.primary), 2));
        painter->setBrush(Qt::NoBrush);
        // The inset of 2 keeps the 2 pixel wide stroke, which is centred on its path, within the
        // row.
        painter->drawRoundedRect(QRectF(r).adjusted(2, 2, -2, -2), 4, 4);
    }

    if (style_.dividerInset >= 0) {
        QColor line = QColor::fromRgba(colors.outlineVariant);
        painter->setPen(QPen(line, 0.4));
        // Half a pixel down is the middle of the row's last pixel line, so the thin stroke stays
        // inside this row and is not painted over by the next one.
        const qreal y = r.bottom() + 0.5;
        painter->drawLine(QPointF(r.left() + style_.dividerInset, y), QPointF(r.right() + 1, y));
    }
    painter->restore();
}

// Returning true tells the view that the event is used up; false leaves it to the view's own
// handling.
bool DirectoryRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) {
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QString key = keyOf(index);
    if (type == QEvent::MouseButtonPress) {
        // Clears a mark left by a long press whose release never arrived here, which would
        // otherwise swallow this click.
        swallowRelease_ = false;
        if (mouse->button() == Qt::RightButton) {
            emit menuRequested(key, mouse->globalPosition().toPoint());
            return true;
        }
        if (mouse->button() == Qt::LeftButton && style_.longPress) {
            // The key and position are stored rather than the index, because a refresh may move or
            // remove the row before the timer fires.
            pressedKey_ = key;
            pressedAt_ = mouse->globalPosition().toPoint();
            longPress_->start();
        }
        return false;  // the view still moves its current row
    }
    if (type == QEvent::MouseButtonDblClick) return true;  // a double click opens once, on its release
    if (mouse->button() != Qt::LeftButton) return false;
    // A release before 500 ms cancels the long press, so the click is handled as an ordinary one
    // below.
    longPress_->stop();
    // The long press has already asked for the menu; its release must not open the row as well.
    if (swallowRelease_) {
        swallowRelease_ = false;
        return true;
    }
    if (!option.rect.contains(mouse->position().toPoint())) return false;
    // Same validity test as in paint(): without a menu button, a click in that area opens the row.
    if (index.data(directory_row::MenuTooltipRole).isValid() && menuButtonRect(option.rect).contains(mouse->position().toPoint())) {
        emit menuRequested(key, mouse->globalPosition().toPoint());
        return true;
    }
    emit rowActivated(key);
    return true;
}

void DirectoryRowDelegate::longPressed() {
    // Set before the signal, because a receiver that runs a menu in its own event loop may let the
    // release in before emit returns.
    swallowRelease_ = true;
    emit menuRequested(pressedKey_, pressedAt_);
}

bool DirectoryRowDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const QModelIndex current = view_->currentIndex();
        // Without a current row there is nothing to act on, so the key goes on to the view.
        if (!current.isValid()) return false;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            emit rowActivated(keyOf(current));
            return true;
        }
        if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() & Qt::ShiftModifier)) {
            const QRect rect = view_->visualRect(current);
            // There is no pointer position to use, so the menu opens at the centre of the button's
            // place, even in a row that shows no button. visualRect() is in viewport coordinates,
            // hence the mapping through the viewport.
            emit menuRequested(keyOf(current), view_->viewport()->mapToGlobal(menuButtonRect(rect).center()));
            return true;
        }
    }
    // Other keys, such as the arrows, stay with the view, which moves the current row.
    return false;
}

}  // namespace tavik
