/*
 * Stores the full text and works out the cut one from the current width whenever it is needed, so
 * painting and tooltip agree without a cached copy. A new text or a resize therefore has to
 * refresh the tooltip.
 */
#include "tavik_messenger/ui/elided_label.h"

#include <QPainter>
#include <QtMath>

#include "tavik_messenger/ui/emoji_text.h"

namespace tavik::ui {

ElidedLabel::ElidedLabel(TextStyle style, QWidget* parent) : QWidget(parent) {
    applyTextStyle(this, style);
    // Ignored lets the layout shrink the label below its hint, so a long text never forces the row
    // wider.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
    text_ = text;
    setAccessibleName(text);
    updateTip();
    updateGeometry();
    update();
}

QString ElidedLabel::shownText() const {
    // Line breaks from outside would make a second line; the row shows one.
    QString line = text_;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return elideEmojiLine(line, font(), width());
}

void ElidedLabel::setColorRole(QPalette::ColorRole role) {
    role_ = role;
    update();
}

QSize ElidedLabel::sizeHint() const {
    return {qCeil(emojiLineWidth(text_, font())), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(role_));
    // Painted as plain text: no markup is ever interpreted.
    drawEmojiLine(&painter, rect(), shownText(), font());
}

void ElidedLabel::resizeEvent(QResizeEvent*) {
    updateTip();
}

void ElidedLabel::updateTip() {
    // A text with a line break differs from its shown form even when it fits, so it gets the
    // tooltip too.
    setToolTip(shownText() == text_ ? QString() : text_);
}

}  // namespace tavik::ui
