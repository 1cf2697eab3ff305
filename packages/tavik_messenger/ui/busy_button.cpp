/*
 * Runs a coroutine from a click and shows a turning arc until it ends. A click reaches trigger,
 * which hands run a guarded pointer and a copy of the action. Then setBusy switches the enabled
 * state, label, animation and size together, and paintEvent draws the arc from the animation's
 * current value.
 */
#include "tavik_messenger/ui/busy_button.h"

#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>
#include <QtGlobal>

#include "tavik_messenger/ui/theme.h"
#include "tavik_messenger/ui/type_scale.h"

namespace tavik::ui {
namespace {

constexpr int kSpinner = 18;

}  // namespace

BusyButton::BusyButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent), idleText_(text), spin_(new QVariantAnimation(this)) {
    applyTextStyle(this, TextStyle::LabelLarge);
    setProperty("variant", QStringLiteral("filled"));
    setCursor(Qt::PointingHandCursor);
    spin_->setStartValue(0);
    spin_->setEndValue(360);
    spin_->setDuration(1000);
    spin_->setLoopCount(-1);
    connect(spin_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(this, &QPushButton::clicked, this, &BusyButton::trigger);
}

void BusyButton::setAction(Action action) {
    action_ = std::move(action);
}

void BusyButton::setBusyText(const QString& text) {
    busyText_ = text;
    showText();
}

void BusyButton::setBusy(bool busy) {
    // Without this check a second setBusy(true) would save the busy text as the idle label.
    if (busy_ == busy) return;
    if (!busy_) idleText_ = text();
    busy_ = busy;
    setEnabled(!busy);
    if (busy) {
        spin_->start();
    } else {
        spin_->stop();
    }
    showText();
    updateGeometry();
}

void BusyButton::showText() {
    if (busy_ && !busyText_.isEmpty()) {
        setText(busyText_);
    } else if (!busy_) {
        setText(idleText_);
    }
}

void BusyButton::trigger() {
    if (busy_ || !action_) return;
    // The copy lives in the coroutine's frame, so a lambda's captures outlast both setAction and
    // the button's deletion while the action runs.
    run(QPointer<BusyButton>(this), action_);
}

QCoro::Task<void> BusyButton::run(QPointer<BusyButton> button, Action action) {
    button->setBusy(true);
    bool failedNow = false;
    try {
        auto running = action();
        co_await std::move(running);
    } catch (...) {
        // The action reports its own expected failures; anything else must not leave the click.
        failedNow = true;
    }
    // The button may have been destroyed during the wait, so nothing of it is touched before this
    // test.
    if (!button) co_return;
    button->setBusy(false);
    // Sent after the busy state ends, so a slot finds the button ready to run again.
    if (failedNow) emit button->failed();
}

QSize BusyButton::sizeHint() const {
    QSize hint = QPushButton::sizeHint();
    if (busy_) hint.rwidth() += kSpinner + 8;
    // Room for the spinner and its gap, 18 + 8 = 26 px more than the plain button.
    return hint;
}

void BusyButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    if (!busy_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = QColor::fromRgba(currentTheme().colors.onSurface);
    color.setAlphaF(0.6f);
    painter.setPen(QPen(color, 2.5, Qt::SolidLine, Qt::RoundCap));
    const QRect arc(16, (height() - kSpinner) / 2, kSpinner, kSpinner);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, so the
    // minus turns the arc clockwise. At value 90 it starts at -1440, six o'clock, and spans 270
    // degrees, leaving a quarter open.
    painter.drawArc(arc, -spin_->currentValue().toInt() * 16, 270 * 16);
}

}  // namespace tavik::ui
