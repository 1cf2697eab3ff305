/*
 * Queues short messages and shows them one at a time in a child widget laid over the window. post
 * appends, showNext takes the front, and both the timer and the button end in dismissCurrent,
 * which schedules the next showNext. The flag showing_ ties these together: it decides whether a
 * post shows at once, whether a dismissal does anything and whether window events move the bar.
 * The free functions compute the position from the widgets marked as keeping clear, so other
 * notices can use the same placement.
 */
#include "tavik_messenger/ui/snack_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/host_window.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik::ui {
namespace {

constexpr int kMaxWidth = 560;
constexpr const char* kKeepClear = "tavikKeepClearOfSnackBars";

}  // namespace

void keepClearOfSnackBars(QWidget* widget) {
    widget->setProperty(kKeepClear, true);
}

bool keepsClearOfSnackBars(const QObject* widget) {
    // A widget that was never marked has an invalid property value, which reads as false.
    return widget->property(kKeepClear).toBool();
}

int snackWidth(QWidget* window) {
    return std::max(0, std::min(kMaxWidth, window->width() - 2 * spacing::kL));
}

QRect snackGeometry(QWidget* window, int height) {
    int bottom = window->height();
    for (QWidget* clear : window->findChildren<QWidget*>()) {
        if (!keepsClearOfSnackBars(clear) || !clear->isVisible()) continue;
        // The search goes through all descendants, so a nested widget's top must be mapped into
        // window coordinates before the smallest one is taken.
        bottom = std::min(bottom, clear->mapTo(window, QPoint(0, 0)).y());
    }
    const int width = snackWidth(window);
    // With 16 px spacing, a 400x800 window whose marked widget starts at 740 puts a 48 px bar at x
    // 16, y 676, 368 wide. In a window too low for that, the top stops at 0.
    return {(window->width() - width) / 2, std::max(0, bottom - height - spacing::kL), width, height};
}

QHBoxLayout* makeSnackRow(QWidget* snack, QLabel* text, QPushButton* action) {
    setSurface(snack, "snack");
    action->setProperty("variant", QStringLiteral("snack"));
    auto* row = new QHBoxLayout(snack);
    row->setContentsMargins(spacing::kL, spacing::kXs, spacing::kS, spacing::kXs);
    row->setSpacing(spacing::kS);
    row->addWidget(text, 1);
    row->addWidget(action, 0, Qt::AlignVCenter);
    // One line of text makes a 48 px bar, as the button does.
    text->setMinimumHeight(40);
    return row;
}

SnackBar* SnackBar::of(QWidget* context) {
    QWidget* window = hostWindow(context);
    if (window == nullptr) return nullptr;
    // The bar is a direct child of its window, so this lookup keeps one bar and one queue per
    // window.
    if (auto* bar = window->findChild<SnackBar*>(QString(), Qt::FindDirectChildrenOnly)) return bar;
    return new SnackBar(window);
}

SnackBar::SnackBar(QWidget* window)
    : QWidget(window),
      window_(window),
      text_(plainLabel({}, TextStyle::BodyMedium, this)),
      button_(makeButton(ButtonVariant::Text, {}, this)),
      timer_(new QTimer(this)) {
    setObjectName(QStringLiteral("snackBar"));
    text_->setObjectName(QStringLiteral("snackBar.text"));
    button_->setObjectName(QStringLiteral("snackBar.action"));
    makeSnackRow(this, text_, button_);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &SnackBar::dismissCurrent);
    connect(button_, &QPushButton::clicked, this, [this] {
        // The action runs once the bar is down, so it may show the next message itself.
        std::function<void()> action = std::move(action_);
        // Taken out before dismissCurrent, which clears action_, and set to null because a
        // moved-from function has an unspecified state.
        action_ = nullptr;
        dismissCurrent();
        if (action) action();
    });
    window_->installEventFilter(this);
    hide();
}

void SnackBar::post(SnackMessage message) {
    queue_.push_back(std::move(message));
    if (!showing_) showNext();
}

void SnackBar::dismissCurrent() {
    if (!showing_) return;
    timer_->stop();
    showing_ = false;
    action_ = nullptr;
    hide();
    text_->clear();
    // The next message comes on the next turn, so that two do not blur into one.
    QTimer::singleShot(0, this, [this] {
        // Something may have been posted and shown since the dismissal, for example by the action;
        // showing another now would replace it before its time.
        if (!showing_) showNext();
    });
}

QString SnackBar::currentText() const {
    return showing_ ? text_->text() : QString();
}

void SnackBar::showNext() {
    if (queue_.empty()) return;
    SnackMessage message = std::move(queue_.front());
    queue_.pop_front();
    showing_ = true;
    text_->setText(message.text);
    button_->setText(message.actionText);
    button_->setVisible(!message.actionText.isEmpty());
    action_ = std::move(message.action);
    // Placed after the texts and the button's visibility are set, since the height depends on
    // them, and before show, so that the bar appears where it belongs.
    place();
    QWidget::show();
    raise();
    timer_->start(message.duration);
    emit messageShown(message.text);
}

void SnackBar::place() {
    const int width = snackWidth(window_);
    const int height =
        layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
    setGeometry(snackGeometry(window_, height));
    // Follow what keeps clear while this message is up: a composer that grows pushes the bar up.
    for (QWidget* clear : window_->findChildren<QWidget*>()) {
        // Installing the same filter again moves it instead of adding a second one, so repeated
        // calls to place do not multiply events. Filters stay on after the bar hides; eventFilter
        // then ignores them through showing_.
        if (keepsClearOfSnackBars(clear)) clear->installEventFilter(this);
    }
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Resize && showing_) place();
    if (watched != window_ && showing_ && keepsClearOfSnackBars(watched)) {
        const QEvent::Type type = event->type();
        if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide)
            place();
    }
    // Sheets opened later stack above; the bar stays on top of them.
    if (watched == window_ && event->type() == QEvent::ChildAdded && showing_) {
        // ChildAdded can arrive while the child is still being constructed, so raising waits for
        // the next turn of the event loop.
        QTimer::singleShot(0, this, [this] { raise(); });
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace tavik::ui
