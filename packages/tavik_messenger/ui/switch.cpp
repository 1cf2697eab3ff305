#include "tavik_messenger/ui/switch.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/theme.h"
#include "tavik_messenger/ui/type_scale.h"

namespace tavik::ui {
namespace {

// Room above and below the track, so that the whole switch is a 40 px touch target.
constexpr int kVerticalMargin = spacing::kXs;
// Between the label and the track.
constexpr int kGap = spacing::kL;
// Room for the focus ring around the track.
constexpr int kRing = 3;
// The narrowest the label's column gets before words would break, in average character widths.
constexpr int kMinLabelChars = 10;
constexpr int kLabelFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap;

QColor faded(QRgb rgb, double opacity) {
    QColor color = QColor::fromRgba(rgb);
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

}  // namespace

void paintSwitch(QPainter* painter, const QRectF& track, bool on, bool enabled, bool focused, bool hovered) {
    const ColorScheme& s = currentTheme().colors;
    const double h = track.height();
    const double radius = h / 2;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    QColor fill, border, thumb;
    if (on) {
        fill = enabled ? QColor::fromRgba(s.primary) : faded(s.onSurface, 0.12);
        border = fill;
        thumb = enabled ? QColor::fromRgba(hovered ? s.primaryContainer : s.onPrimary) : QColor::fromRgba(s.surface);
    } else {
        fill = enabled ? QColor::fromRgba(s.surfaceVariant) : faded(s.surfaceVariant, 0.12);
        border = enabled ? QColor::fromRgba(s.outline) : faded(s.onSurface, 0.12);
        thumb = enabled ? QColor::fromRgba(hovered ? s.onSurfaceVariant : s.outline) : faded(s.onSurface, 0.38);
    }
    // The border is 2 px at the full size, drawn inside the track.
    const double pen = std::max(1.0, h / 16);
    painter->setPen(QPen(border, pen));
    painter->setBrush(fill);
    const QRectF inner = track.adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
    painter->drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
    // The thumb: 24 of 32 when on, 16 of 32 when off, centred in the track's round end.
    const double diameter = on ? h * 0.75 : h * 0.5;
    const double cx = on ? track.right() - radius : track.left() + radius;
    painter->setPen(Qt::NoPen);
    painter->setBrush(thumb);
    painter->drawEllipse(QPointF(cx, track.center().y()), diameter / 2, diameter / 2);
    if (focused) {
        painter->setPen(QPen(QColor::fromRgba(s.primary), 2));
        painter->setBrush(Qt::NoBrush);
        const QRectF ring = track.adjusted(-kRing + 1, -kRing + 1, kRing - 1, kRing - 1);
        painter->drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }
    painter->restore();
}

Switch::Switch(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // As wide as label and track where there is room, so that a row's stretch never comes between them;
    // narrower, the label wraps and the switch takes the height it then needs.
    QSizePolicy policy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    applyTextStyle(this, TextStyle::BodyLarge);
}

int Switch::naturalLabelWidth() const {
    if (text().isEmpty()) return 0;
    // Measured as the wrapping measures it (shaped scripts can need more than their advance), plus the pixel
    // that rounding may take: at this width the label is one line.
    const QRect unbounded(0, 0, 1 << 20, 1 << 20);
    return fontMetrics().boundingRect(unbounded, kLabelFlags, text()).width() + 1;
}

int Switch::labelWidth(int width) const {
    return std::max(0, width - kGap - kTrackWidth - kRing);
}

int Switch::labelHeight(int width) const {
    if (text().isEmpty()) return 0;
    const QRect room(0, 0, std::max(1, labelWidth(width)), 1 << 20);
    return fontMetrics().boundingRect(room, kLabelFlags, text()).height();
}

QRect Switch::trackRect() const {
    const int top = (height() - kTrackHeight) / 2;
    // Right after the label's one line where the switch is wider than it needs, else at its end.
    const int natural = text().isEmpty() ? kRing : naturalLabelWidth() + kGap;
    const int left = std::min(natural, width() - kRing - kTrackWidth);
    return {left, top, kTrackWidth, kTrackHeight};
}

QSize Switch::sizeHint() const {
    // The label starts at the left edge, level with the texts above and below it; without one the ring
    // needs the room there.
    const int lead = text().isEmpty() ? kRing : naturalLabelWidth() + kGap;
    const int width = lead + kTrackWidth + kRing;
    return {width, heightForWidth(width)};
}

QSize Switch::minimumSizeHint() const {
    if (text().isEmpty()) return sizeHint();
    const int column = std::min(naturalLabelWidth(), kMinLabelChars * fontMetrics().averageCharWidth());
    const int width = column + kGap + kTrackWidth + kRing;
    return {width, heightForWidth(width)};
}

int Switch::heightForWidth(int width) const {
    const int label = labelHeight(width);
    return std::max(kTrackHeight + 2 * kRing, label) + 2 * kVerticalMargin;
}

bool Switch::event(QEvent* event) {
    // A new label or font changes the height the label needs at the same width.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LanguageChange) updateGeometry();
    return QAbstractButton::event(event);
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect track = trackRect();
    if (!text().isEmpty()) {
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        const QRect label(0, 0, std::max(0, track.left() - kGap), height());
        painter.drawText(label, kLabelFlags, text());
    }
    // As the style does for its own controls: the ring only once the focus has moved by keyboard.
    const bool ring = hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange);
    paintSwitch(&painter, track, isChecked(), isEnabled(), ring, underMouse());
}

bool Switch::hitButton(const QPoint& pos) const {
    // The label belongs to the switch: a click on it toggles too.
    return rect().contains(pos);
}

}  // namespace tavik::ui
