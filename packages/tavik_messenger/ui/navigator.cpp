/*
 * Keeps a list of pages alongside a QStackedWidget and gives each page a one-shot that completes
 * when the page leaves. push() and replace() bring pages in through add(); pop(), remove() and
 * replace() drop them through take(). Back keys and the mouse back button are caught by an
 * application-wide event filter and go to systemBack(), which asks the page and its visible
 * children before popping. pop() and remove() refuse the bottom page, while replace() can swap it.
 */
#include "tavik_messenger/ui/navigator.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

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
    // The pages die with the stack after this body; by then nothing here may react to them.
    for (const Entry& entry : pages_) {
        if (entry.page) disconnect(entry.page, &QObject::destroyed, this, nullptr);
    }
    // Every waiting push completes, topmost first.
    std::vector<Entry> left = std::move(pages_);
    pages_.clear();
    for (auto it = left.rbegin(); it != left.rend(); ++it) it->result->complete(PageResult{});
}

QWidget* Navigator::top() const {
    return pages_.empty() ? nullptr : pages_.back().page.data();
}

QCoro::Task<PageResult> Navigator::push(QWidget* page) {
    return OneShot::wait(add(page));
}

QCoro::Task<PageResult> Navigator::replace(QWidget* page) {
    // The new page goes on top before the old one leaves, so the page below does not show in
    // between. With two pages old is 1, the new page lands at 2 and moves down to 1 once the old
    // one is taken; on an empty stack old is -1 and nothing leaves.
    const int old = depth() - 1;
    std::shared_ptr<OneShot> result = add(page);
    if (old >= 0) take(old, PageResult{});
    return OneShot::wait(std::move(result));
}

bool Navigator::pop(PageResult result) {
    if (depth() <= 1) return false;
    take(depth() - 1, std::move(result));
    return true;
}

bool Navigator::remove(QWidget* page, PageResult result) {
    const auto it =
        std::find_if(pages_.begin(), pages_.end(), [page](const Entry& e) { return e.raw == page; });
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
    // An interceptor may delete the page or change the stack: the guard notices the first, the
    // comparison with top() the second.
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
            // A window without a navigator does not end the search: from a dialog the climb goes
            // on through its parent widget.
            if (auto* found = w->findChild<Navigator*>()) return found;
        }
    }
    return nullptr;
}

std::shared_ptr<OneShot> Navigator::add(QWidget* page) {
    auto result = OneShot::make();
    pages_.push_back(Entry{QPointer<QWidget>(page), page, result});
    stack_->addWidget(page);
    // A page deleted by someone else leaves the stack as if dismissed.
    connect(page, &QObject::destroyed, this, [this, page] {
        // Matched by the raw address, which is only compared: the entry's QPointer is already null
        // when destroyed is emitted.
        const auto it =
            std::find_if(pages_.begin(), pages_.end(), [page](const Entry& e) { return e.raw == page; });
        if (it == pages_.end()) return;
        const bool wasTop = it + 1 == pages_.end();
        const std::shared_ptr<OneShot> left = it->result;
        pages_.erase(it);
        if (wasTop) showTop();
        left->complete(PageResult{});
    });
    showTop();
    return result;
}

void Navigator::take(int index, PageResult result) {
    // A copy, because the erase below would leave a reference dangling.
    const Entry entry = pages_[static_cast<std::size_t>(index)];
    pages_.erase(pages_.begin() + index);
    if (QWidget* page = entry.page.data()) {
        disconnect(page, &QObject::destroyed, this, nullptr);
        stack_->removeWidget(page);
        page->hide();
        // Deleted later, since the call may come from one of the page's own widgets, such as a
        // button's click handler.
        page->deleteLater();
    }
    showTop();
    // Comes last, so that the page has left the stack before the waiter is told.
    entry.result->complete(std::move(result));
}

void Navigator::showTop() {
    QWidget* page = top();
    if (page == nullptr || stack_->currentWidget() == page) return;
    stack_->setCurrentWidget(page);
    if (isVisible()) focusFirst(page);
    emit currentChanged(page);
}

// The filter sees events of the whole application. isAncestorOf() stops at window borders, so a
// key pressed in a separate dialog is left to that dialog.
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
            // The key is swallowed even when an interceptor refuses, so a refused Esc does not go
            // on to the focused widget.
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
