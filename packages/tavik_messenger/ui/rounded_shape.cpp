/*
 * Turns a rounded rectangle into a widget mask and keeps it current through an event filter.
 * keepRounded() attaches one filter object per widget, which the widget owns as its child.
 */
#include "tavik_messenger/ui/rounded_shape.h"

#include <QEvent>
#include <QPainterPath>
#include <QPolygon>
#include <QWidget>

namespace tavik::ui {
namespace {

const char* const kMaskerName = "tavikRoundedMask";

// Renews the mask of its parent widget on each of its resizes.
class RoundedMask : public QObject {
public:
    RoundedMask(QWidget* widget, int radius) : QObject(widget), widget_(widget), radius_(radius) {
        setObjectName(QLatin1String(kMaskerName));
        widget->installEventFilter(this);
        apply();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt sends the resize event after the geometry has changed, so rect() already has the new
        // size.
        if (watched == widget_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) apply();
        return false;
    }

private:
    void apply() { widget_->setMask(roundedRegion(widget_->rect(), radius_)); }

    QWidget* widget_;
    int radius_;
};

}  // namespace

QRegion roundedRegion(const QRect& rect, int radius) {
    if (rect.isEmpty()) return QRegion(rect);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), radius, radius);
    // A region has whole-pixel edges, so the curve is flattened and rounded to integer points.
    return QRegion(path.toFillPolygon().toPolygon());
}

void keepRounded(QWidget* widget, int radius) {
    // The named child marks a widget already handled; a later call with another radius keeps the
    // first one.
    if (widget->findChild<QObject*>(QLatin1String(kMaskerName), Qt::FindDirectChildrenOnly) != nullptr) return;
    new RoundedMask(widget, radius);
}

}  // namespace tavik::ui
