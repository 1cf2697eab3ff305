/*
 * Paints a list of strings as a grid in one widget and turns clicks and keys into calls of
 * onChosen. The column count follows from the width; painting, hit testing and the up and down
 * keys all work from it. Hover and keyboard focus are separate indices that the event handlers
 * change and paintEvent reads, so each change asks for a repaint.
 */
#include "tavik_messenger/timeline/emoji_grid.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "tavik_messenger/timeline/message_emoji_picker.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {

EmojiGrid::EmojiGrid(std::vector<QString> entries, QWidget* parent) : QWidget(parent), entries_(std::move(entries)) {
    // Without tracking, move events arrive only while a button is held, and hovering would show
    // nothing.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(QStringLiteral("emoji"));
}

int EmojiGrid::columns() const {
    return MessageEmojiPicker::columnsFor(width());
}

int EmojiGrid::heightForWidth(int width) const {
    const int cols = MessageEmojiPicker::columnsFor(width);
    // Rounds up so that a partly filled last row gets its height: 464 entries in 10 columns make
    // (464 + 9) / 10 = 47 rows.
    const int rows = (static_cast<int>(entries_.size()) + cols - 1) / cols;
    return rows * MessageEmojiPicker::kCellHeight;
}

QSize EmojiGrid::sizeHint() const {
    const int width = 10 * MessageEmojiPicker::kMaxCellWidth;
    return {width, heightForWidth(width)};
}

QRect EmojiGrid::cellRect(int index) const {
    const int cols = columns();
    const int row = index / cols;
    const int col = index % cols;
    // Both edges come from the full width, so neighbours share an edge and the leftover pixels are
    // spread out. At width 103 with 10 columns, cell 0 spans 0 to 10, cell 3 spans 30 to 41 and
    // the last ends at 103.
    const int left = col * width() / cols;
    const int right = (col + 1) * width() / cols;
    return {left, row * MessageEmojiPicker::kCellHeight, right - left, MessageEmojiPicker::kCellHeight};
}

int EmojiGrid::cellAt(const QPoint& point) const {
    // Negative values must go first: integer division rounds towards zero, so a point just above
    // the grid would count as row 0.
    if (point.x() < 0 || point.y() < 0 || point.x() >= width()) return -1;
    const int cols = columns();
    const int col = std::min(cols - 1, point.x() * cols / std::max(1, width()));
    const int index = (point.y() / MessageEmojiPicker::kCellHeight) * cols + col;
    // The space after the last entry of a partly filled row belongs to no cell.
    return index < static_cast<int>(entries_.size()) ? index : -1;
}

void EmojiGrid::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    QFont font = this->font();
    font.setFamilies({QStringLiteral("Noto Color Emoji"), font.family()});
    font.setPixelSize(MessageEmojiPicker::kFontPixels);
    painter.setFont(font);
    const ui::ColorScheme& colors = ui::currentTheme().colors;
    for (int i = 0; i < static_cast<int>(entries_.size()); ++i) {
        const QRect cell = cellRect(i);
        if (!cell.intersects(event->rect())) continue;
        // A cell that is both hovered and focused gets the hover tint; the focus tint shows only
        // while the widget has keyboard focus.
        if (i == hovered_ || (hasFocus() && i == focused_)) {
            painter.setRenderHint(QPainter::Antialiasing);
            QColor state = QColor::fromRgb(colors.onSurface);
            state.setAlphaF(i == hovered_ ? 0.08f : 0.12f);
            painter.setPen(Qt::NoPen);
            painter.setBrush(state);
            painter.drawRoundedRect(QRectF(cell).adjusted(2, 2, -2, -2), 8, 8);
        }
        painter.setPen(QColor::fromRgb(colors.onSurface));
        painter.drawText(cell, Qt::AlignCenter, entries_[static_cast<std::size_t>(i)]);
    }
}

void EmojiGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The scroll area ignores height-for-width: the rows the width needs become the minimum height.
    const int needed = heightForWidth(width());
    // Set only on a change, since a new minimum height can bring on another layout and resize.
    if (minimumHeight() != needed) setMinimumHeight(needed);
}

void EmojiGrid::mouseMoveEvent(QMouseEvent* event) {
    const int over = cellAt(event->position().toPoint());
    if (over != hovered_) {
        hovered_ = over;
        update();
    }
    setCursor(over >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void EmojiGrid::leaveEvent(QEvent* event) {
    hovered_ = -1;
    update();
    QWidget::leaveEvent(event);
}

void EmojiGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The place of release decides, so dragging off the grid before letting go chooses nothing.
    const int index = cellAt(event->position().toPoint());
    if (index >= 0) choose(index);
}

void EmojiGrid::keyPressEvent(QKeyEvent* event) {
    const int count = static_cast<int>(entries_.size());
    int next = focused_;
    switch (event->key()) {
        case Qt::Key_Left:
            next = focused_ - 1;
            break;
        case Qt::Key_Right:
            next = focused_ + 1;
            break;
        case Qt::Key_Up:
            next = focused_ - columns();
            break;
        case Qt::Key_Down:
            next = focused_ + columns();
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            choose(focused_);
            return;
        default:
            // The base class ignores the key, which lets it travel on to the parent widget.
            QWidget::keyPressEvent(event);
            return;
    }
    // A step that leaves the list is dropped, not clamped: with 464 entries in 10 columns, Down
    // from 458 would be 468, so the focus stays. Left and Right run on across row ends.
    if (next >= 0 && next < count) {
        focused_ = next;
        update();
    }
}

void EmojiGrid::choose(int index) {
    if (onChosen) onChosen(entries_.at(static_cast<std::size_t>(index)));
}

}  // namespace tavik
