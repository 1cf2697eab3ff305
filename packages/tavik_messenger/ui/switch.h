#pragma once

// The theme's on/off switch (Material 3): its label, then the track with its thumb right beside it. Every
// on/off setting, in pages, dialogs, sheets and menus, shows this placement and this one track size. A
// checkable button: a click anywhere on it and Space toggle it, and a keyboard focus shows a ring around the
// track. Where the row is too narrow for the label on one line, the label wraps and the switch grows taller
// (height for width); the track stays whole at the end. The label may be empty when the row shows its own
// texts; the switch then is only the track.
//
//     auto* notices = new Switch(l10n::tr("s210"), this);
//     notices->setObjectName("infoNotices");
//     connect(notices, &Switch::toggled, this, ...);
//
// paintSwitch draws the track alone; menus draw their on/off entries with it (theme.cpp).

#include <QAbstractButton>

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

    // One line of label beside the track.
    QSize sizeHint() const override;
    // The label wrapped into a column a few words wide.
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return !text().isEmpty(); }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    // The label's width on one line; where it is drawn in a switch `width` wide, and how tall it is there.
    int naturalLabelWidth() const;
    int labelWidth(int width) const;
    int labelHeight(int width) const;
};

// The track and thumb in `track`: on is the primary colour with the thumb at the end, off an outlined track
// with a small thumb at the start; disabled ones are faded. `focused` adds the focus ring around it.
void paintSwitch(QPainter* painter, const QRectF& track, bool on, bool enabled, bool focused, bool hovered);

}  // namespace tavik::ui
