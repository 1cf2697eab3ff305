#include "tavik_velmo/velmo_navigation.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTouchEvent>
#include <QVBoxLayout>

#include <cmath>

namespace tavik::velmo {

VelmoNavigation::VelmoNavigation(QWidget* page, bool isRoot, std::function<void()> onBack, QWidget* parent)
    : PageFrame(parent), page_(page), isRoot_(isRoot), onBack_(std::move(onBack)) {
    setObjectName(QStringLiteral("velmoNavigation"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    // Presses land on the page's children first; watch them all on their way in.
    qApp->installEventFilter(this);
}

VelmoNavigation::~VelmoNavigation() {
    qApp->removeEventFilter(this);
}

void VelmoNavigation::update(bool isRoot, std::function<void()> onBack) {
    isRoot_ = isRoot;
    onBack_ = std::move(onBack);
}

bool VelmoNavigation::allowBack() {
    if (isRoot_) return true;
    // Refused: back leaves the conversation for the list instead of the screen.
    if (onBack_) onBack_();
    return false;
}

void VelmoNavigation::pressed(QPointF local) {
    if (!isRoot_ && local.x() < kEdge && local.x() >= 0 && rect().contains(local.toPoint())) {
        swipeStart_ = local;
    } else {
        swipeStart_.reset();
    }
}

void VelmoNavigation::released(QPointF local) {
    if (!swipeStart_) return;
    const QPointF start = *swipeStart_;
    swipeStart_.reset();
    const double dx = local.x() - start.x();
    const double dy = std::abs(local.y() - start.y());
    if (dx > kMinTravel && dy < kMaxVertical && onBack_) onBack_();
}

bool VelmoNavigation::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::TouchCancel) {
        return PageFrame::eventFilter(watched, event);
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != window() || !isVisible()) {
        return PageFrame::eventFilter(watched, event);
    }
    if (type == QEvent::TouchCancel) {
        swipeStart_.reset();
    } else {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (widget->isAncestorOf(this)) {
            // The same press handed up past the frame by widgets that ignored it: seen already.
        } else if (widget != this && !isAncestorOf(widget)) {
            // A press on a sheet over the page is no swipe of the page.
            if (type == QEvent::MouseButtonPress) swipeStart_.reset();
        } else if (mouse->button() == Qt::LeftButton) {
            const QPointF local = mapFromGlobal(mouse->globalPosition());
            if (type == QEvent::MouseButtonPress) {
                pressed(local);
            } else {
                released(local);
            }
        }
    }
    return PageFrame::eventFilter(watched, event);
}

}  // namespace tavik::velmo
