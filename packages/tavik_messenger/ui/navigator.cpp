#include "tavik_messenger/ui/navigator.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

#include <algorithm>

#include "tavik_messenger/ui/back_interceptor.h"

namespace tavik::ui {
namespace {

void focusFirst(QWidget* page) {
    const auto children = page->findChildren<QWidget*>();
    for (QWidget* child : children) {
        if ((child->focusPolicy() & Qt::TabFocus) && child->isEnabled() && child->isVisibleTo(page)) {
            child->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    page->setFocus(Qt::OtherFocusReason);
}

}  // namespace

Navigator::Navigator(QWidget* parent) : QWidget(parent), stack_(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("navigator"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);
    // Keys reach the focused widget first, the mouse back button the widget under the pointer: catch both
    // before they do, for this navigator's own widgets only.
    qApp->installEventFilter(this);
}

Navigator::~Navigator() {
    qApp->removeEventFilter(this);
    // Every waiting push completes, topmost first.
    QPointer<Navigator> self(this);
    while (self && !pages_.empty()) {
        QWidget* page = pages_.back().data();
        pages_.pop_back();
        emit pageLeft(page, PageResult{});
    }
}

QWidget* Navigator::top() const { return pages_.empty() ? nullptr : pages_.back().data(); }

QCoro::Task<PageResult> Navigator::push(QWidget* page) {
    add(page);
    return resultOf(QPointer<Navigator>(this), page);
}

QCoro::Task<PageResult> Navigator::replace(QWidget* page) {
    const int old = depth() - 1;
    add(page);
    if (old >= 0) take(old, PageResult{});
    return resultOf(QPointer<Navigator>(this), page);
}

bool Navigator::pop(PageResult result) {
    if (depth() <= 1) return false;
    take(depth() - 1, std::move(result));
    return true;
}

bool Navigator::remove(QWidget* page, PageResult result) {
    const auto it = std::find(pages_.begin(), pages_.end(), page);
    if (it == pages_.end() || it == pages_.begin()) return false;
    take(static_cast<int>(it - pages_.begin()), std::move(result));
    return true;
}

bool Navigator::systemBack() {
    if (depth() <= 1) return false;
    QWidget* page = top();
    std::vector<BackInterceptor*> interceptors;
    if (auto* own = dynamic_cast<BackInterceptor*>(page)) interceptors.push_back(own);
    for (QWidget* child : page->findChildren<QWidget*>()) {
        if (!child->isVisibleTo(page)) continue;
        if (auto* interceptor = dynamic_cast<BackInterceptor*>(child)) interceptors.push_back(interceptor);
    }
    const QPointer<QWidget> guard(page);
    for (BackInterceptor* interceptor : interceptors) {
        if (!interceptor->allowBack()) return false;
        if (!guard || top() != page) return false;  // the interceptor acted on the stack itself
    }
    return pop();
}

Navigator* Navigator::of(QWidget* inside) {
    for (QWidget* w = inside; w != nullptr; w = w->parentWidget()) {
        if (auto* navigator = qobject_cast<Navigator*>(w)) return navigator;
        if (w->isWindow()) {
            if (auto* found = w->findChild<Navigator*>()) return found;
        }
    }
    return nullptr;
}

QCoro::Task<PageResult> Navigator::resultOf(QPointer<Navigator> navigator, QWidget* page) {
    while (navigator) {
        auto leaving = qCoro(navigator.data(), &Navigator::pageLeft);
        auto [left, result] = co_await std::move(leaving);
        if (left == page) co_return result;
    }
    co_return PageResult{};
}

void Navigator::add(QWidget* page) {
    pages_.emplace_back(page);
    stack_->addWidget(page);
    // A page deleted by someone else leaves the stack as if dismissed.
    connect(page, &QObject::destroyed, this, [this, page] {
        const auto it = std::find_if(pages_.begin(), pages_.end(), [page](const QPointer<QWidget>& p) {
            return p.isNull() || p.data() == page;
        });
        if (it == pages_.end()) return;
        const bool wasTop = it + 1 == pages_.end();
        pages_.erase(it);
        emit pageLeft(page, PageResult{});
        if (wasTop) showTop();
    });
    showTop();
}

void Navigator::take(int index, PageResult result) {
    QWidget* page = pages_[static_cast<std::size_t>(index)].data();
    pages_.erase(pages_.begin() + index);
    if (page != nullptr) {
        disconnect(page, &QObject::destroyed, this, nullptr);
        stack_->removeWidget(page);
        page->hide();
        page->deleteLater();
    }
    showTop();
    emit pageLeft(page, std::move(result));
}

void Navigator::showTop() {
    QWidget* page = top();
    if (page == nullptr || stack_->currentWidget() == page) return;
    stack_->setCurrentWidget(page);
    if (isVisible()) focusFirst(page);
    emit currentChanged(page);
}

bool Navigator::ownsEvent(QObject* receiver) const {
    auto* widget = qobject_cast<QWidget*>(receiver);
    return widget != nullptr && isVisible() && (widget == this || isAncestorOf(widget));
}

bool Navigator::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && ownsEvent(watched)) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool esc = key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier;
        const bool altLeft = key->key() == Qt::Key_Left && key->modifiers() == Qt::AltModifier;
        if ((esc || altLeft) && depth() > 1) {
            systemBack();
            return true;
        }
    } else if (event->type() == QEvent::MouseButtonPress && ownsEvent(watched)) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::BackButton && depth() > 1) {
            systemBack();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace tavik::ui
