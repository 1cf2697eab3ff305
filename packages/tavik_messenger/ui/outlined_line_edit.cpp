/*
 * Draws a line edit whose label is either its placeholder or text painted over its top border.
 * Changes of text, focus and label all go through syncPlaceholder(), which asks labelFloats()
 * where the label belongs. paintEvent() asks the same question, so the two places never show it
 * together.
 */
#include "tavik_messenger/ui/outlined_line_edit.h"

#include <QDialog>
#include <QPainter>

#include "tavik_messenger/ui/emoji_line_edit.h"
#include "tavik_messenger/ui/theme.h"
#include "tavik_messenger/ui/type_scale.h"

namespace tavik::ui {
namespace {

// The style sheet's margin-top: the border runs this far below the widget's top edge.
constexpr int kBorderTop = 8;

}  // namespace

OutlinedLineEdit::OutlinedLineEdit(QWidget* parent) : QLineEdit(parent) {
    setProperty("outlined", true);
    applyTextStyle(this, TextStyle::BodyLarge);
    keepEmojiWhole(this);
    connect(this, &QLineEdit::textChanged, this, [this] { syncPlaceholder(); });
}

void OutlinedLineEdit::setLabel(const QString& label) {
    label_ = label;
    setAccessibleName(label);
    syncPlaceholder();
    update();
}

void OutlinedLineEdit::setInvalid(bool invalid) {
    if (invalid_ == invalid) return;
    invalid_ = invalid;
    setProperty("invalid", invalid);
    // A style sheet does not re-evaluate its property selectors when a dynamic property changes,
    // so the widget has to be polished again.
    repolish(this);
}

bool OutlinedLineEdit::labelFloats() const {
    return !label_.isEmpty() && (hasFocus() || !text().isEmpty());
}

void OutlinedLineEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    syncPlaceholder();
}

void OutlinedLineEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    syncPlaceholder();
}

void OutlinedLineEdit::syncPlaceholder() {
    // Emptied while the label floats: a focused field without text would otherwise show the label
    // in the box and in the border.
    const QString wanted = labelFloats() ? QString() : label_;
    if (placeholderText() != wanted) setPlaceholderText(wanted);
    update();
}

QColor OutlinedLineEdit::backgroundBehind() const {
    const Theme& theme = currentTheme();
    // The nearest ancestor with a known surface wins. An unmarked window ends the walk, so a
    // dialog never takes the colour of the window behind it.
    for (const QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        const QString surface = w->property("surface").toString();
        if (surface == QLatin1String("page")) return QColor::fromRgba(theme.pageBackground);
        if (surface == QLatin1String("bar")) return QColor::fromRgba(theme.appBarBackground);
        if (surface == QLatin1String("sheet") || surface == QLatin1String("card")) {
            return QColor::fromRgba(theme.colors.surface);
        }
        if (w->isWindow()) {
            return qobject_cast<const QDialog*>(w) != nullptr ? QColor::fromRgba(theme.colors.surface)
                                                              : QColor::fromRgba(theme.pageBackground);
        }
    }
    return QColor::fromRgba(theme.pageBackground);
}

void OutlinedLineEdit::paintEvent(QPaintEvent* event) {
    // The base class paints the border first; the notch then covers a piece of it.
    QLineEdit::paintEvent(event);
    if (!labelFloats()) return;
    const Theme& theme = currentTheme();
    QPainter painter(this);
    painter.setFont(textFont(TextStyle::BodySmall));
    const QFontMetrics metrics(painter.font());
    // The notch reaches 4 px beyond the text on both sides. With a padding of 18 it starts at 14,
    // the text at 18, and a 60 px label gives a notch 68 wide.
    const int left = theme.input.horizontalPadding - 4;
    const int room = width() - 2 * theme.input.horizontalPadding;
    const QString text = metrics.elidedText(label_, Qt::ElideRight, room);
    const int h = metrics.height();
    // Centred on the border line: a text height of 16 puts the top at 8 - 8 = 0.
    const QRect notch(left, kBorderTop - h / 2, metrics.horizontalAdvance(text) + 8, h);
    painter.fillRect(notch, backgroundBehind());
    QRgb color = theme.colors.onSurfaceVariant;
    // The error colour takes precedence over the focus colour.
    if (invalid_) {
        color = theme.colors.error;
    } else if (hasFocus()) {
        color = theme.colors.primary;
    }
    QColor pen = QColor::fromRgba(color);
    if (!isEnabled()) pen.setAlphaF(0.38f);
    painter.setPen(pen);
    painter.drawText(notch, Qt::AlignCenter | Qt::TextSingleLine, text);
}

}  // namespace tavik::ui
