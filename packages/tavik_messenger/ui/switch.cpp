#include "tavik_messenger/ui/switch.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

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

QIcon switchIcon(bool on, int height) {
    const int width = (height * Switch::kTrackWidth + Switch::kTrackHeight / 2) / Switch::kTrackHeight;
    const qreal ratio = qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0;
    QIcon icon;
    for (const bool enabled : {true, false}) {
        QPixmap pixmap(QSize(width, height) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintSwitch(&painter, QRectF(0, 0, width, height), on, enabled, false, false);
        painter.end();
        icon.addPixmap(pixmap, enabled ? QIcon::Normal : QIcon::Disabled);
    }
    return icon;
}

Switch::Switch(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // As wide as label and track: a row's stretch never comes between them.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    applyTextStyle(this, TextStyle::BodyLarge);
}

QRect Switch::trackRect() const {
    const int top = (height() - kTrackHeight) / 2;
    return {width() - kRing - kTrackWidth, top, kTrackWidth, kTrackHeight};
}

QSize Switch::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    // The label starts at the left edge, level with the texts above and below it; without one the ring
    // needs the room there.
    const int lead = text().isEmpty() ? kRing : metrics.horizontalAdvance(text()) + kGap;
    const int height = std::max(kTrackHeight + 2 * kRing, metrics.height()) + 2 * kVerticalMargin;
    return {lead + kTrackWidth + kRing, height};
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect track = trackRect();
    if (!text().isEmpty()) {
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        const QRect label(0, 0, track.left() - kGap, height());
        painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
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
