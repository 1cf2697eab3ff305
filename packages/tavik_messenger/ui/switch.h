#pragma once

// The theme's on/off switch (Material 3): its label, then the track with its thumb right beside it. A
// checkable button: a click anywhere on it and Space toggle it, and a keyboard focus shows a ring around the
// track. The label may be empty when the row shows its own texts; the switch then is only the track.
//
//     auto* notices = new Switch(l10n::tr("s210"), this);
//     notices->setObjectName("infoNotices");
//     connect(notices, &Switch::toggled, this, ...);
//
// paintSwitch draws the track alone; menus draw their on/off entries with it (theme.cpp).

#include <QAbstractButton>

class QIcon;
class QPainter;
class QRectF;

namespace tavik::ui {

class Switch : public QAbstractButton {
    Q_OBJECT
public:
    // The track's size; a menu entry draws a smaller one of the same proportions.
    static constexpr int kTrackWidth = 52;
    static constexpr int kTrackHeight = 32;

    explicit Switch(const QString& text = {}, QWidget* parent = nullptr);

    // Where the track stands inside the switch.
    QRect trackRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

// A switch as an icon `height` high (the track's proportions), for rows that show their state in front of
// their text, enabled and disabled.
QIcon switchIcon(bool on, int height);

// The track and thumb in `track`: on is the primary colour with the thumb at the end, off an outlined track
// with a small thumb at the start; disabled ones are faded. `focused` adds the focus ring around it.
void paintSwitch(QPainter* painter, const QRectF& track, bool on, bool enabled, bool focused, bool hovered);

}  // namespace tavik::ui
