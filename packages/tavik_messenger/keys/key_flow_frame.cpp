/*
 * Builds the column in which each step of a key flow is shown and switches it between idle and
 * busy. The layout holds, from top to bottom, the bar, the progress line, the body slot and the
 * primary row, and setBody relies on that order to find the slot. Clicks leave as backClicked and
 * primaryClicked while busy_ is false, so the owner of the frame drives the steps. A new body and
 * the end of a busy period both go through scheduleFocus to focusStep, which runs later from the
 * event loop, when the caller has finished building the step.
 */
#include "tavik_messenger/keys/key_flow_frame.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/elided_label.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/modal_surface.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {
namespace {

// The value runs from 0 to 40 inclusive, so a full sweep is 41 ticks of 25 ms, about one second.
constexpr int kSweepSteps = 40;
constexpr int kSweepMillis = 25;

// The first widget under `root`, in focus order, of type T that takes the keyboard focus now.
template <class T>
QWidget* firstFocusable(QWidget* root) {
    // isVisibleTo(root) asks whether the candidate would show if root did, so a field hidden
    // inside the body is passed over. A read-only line edit is skipped although it can take Tab
    // focus, because typing there changes nothing.
    for (T* candidate : root->findChildren<T*>()) {
        if (candidate->isVisibleTo(root) && candidate->isEnabled() && (candidate->focusPolicy() & Qt::TabFocus) &&
            !(qobject_cast<QLineEdit*>(candidate) != nullptr && qobject_cast<QLineEdit*>(candidate)->isReadOnly()))
            return candidate;
    }
    return nullptr;
}

}  // namespace

// Members are initialised in the order the header declares them, so primaryRow_ has to stay
// declared before primary_, which takes it as its parent.
KeyFlowFrame::KeyFlowFrame(QWidget* parent)
    : QWidget(parent),
      back_(ui::makeIconButton("arrow_back", l10n::tr("key_back"), this)),
      title_(new ui::ElidedLabel(ui::TextStyle::TitleLarge, this)),
      progress_(new QProgressBar(this)),
      sweep_(new QTimer(this)),
      layout_(new QVBoxLayout(this)),
      primaryRow_(new QWidget(this)),
      primary_(ui::makeButton(ui::ButtonVariant::Filled, QString(), primaryRow_)) {
    setObjectName(QStringLiteral("keyFlowFrame"));
    ui::setSurface(this, "page");
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);

    auto* bar = new QWidget(this);
    ui::setSurface(bar, "bar");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(ui::spacing::kXs, ui::spacing::kXs, ui::spacing::kL, ui::spacing::kXs);
    row->setSpacing(ui::spacing::kXs);
    back_->setObjectName(QStringLiteral("keyFlowBack"));
    title_->setObjectName(QStringLiteral("keyFlowTitle"));
    row->addWidget(back_);
    row->addWidget(title_, 1);
    layout_->addWidget(bar);

    progress_->setObjectName(QStringLiteral("keyFlowProgress"));
    // The style draws a bar without a range as a still line: a sweep on a timer shows that work goes on
    // (and, where it stalls, that the window froze).
    progress_->setRange(0, kSweepSteps);
    sweep_->setInterval(kSweepMillis);
    // The modulus is one more than the maximum so that the bar gets completely full: 39 goes to
    // 40, and 40 goes back to 0.
    connect(sweep_, &QTimer::timeout, this,
            [this] { progress_->setValue((progress_->value() + 1) % (kSweepSteps + 1)); });
    progress_->setTextVisible(false);
    progress_->setFixedHeight(2);
    progress_->hide();
    layout_->addWidget(progress_);

    // Where the body goes.
    layout_->addStretch(1);

    auto* primaryLayout = new QVBoxLayout(primaryRow_);
    primaryLayout->setContentsMargins(ui::spacing::kL, ui::spacing::kXs, ui::spacing::kL, ui::spacing::kS);
    primary_->setObjectName(QStringLiteral("keyFlowPrimary"));
    primary_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Enter in a field moves on (KeyForm); in the last field, or outside the fields, it presses this button.
    primary_->setAutoDefault(false);
    ui::setMainAction(primary_);
    primaryLayout->addWidget(primary_);
    // Hidden until setPrimaryLabel is given a label.
    primaryRow_->hide();
    layout_->addWidget(primaryRow_);

    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { retranslate(); });
    // Repeats what disabling the button in setBusy does, so the signal stays silent while busy
    // even if other code enables the button again.
    connect(back_, &QToolButton::clicked, this, [this] {
        if (!busy_) emit backClicked();
    });
    connect(primary_, &QPushButton::clicked, this, [this] {
        if (!busy_) emit primaryClicked();
    });
}

// The window title follows only when the frame sits inside a window named keyFlowDialog. A frame
// without a parent is its own window and is left out.
void KeyFlowFrame::setTitle(const QString& title) {
    title_->setText(title);
    if (QWidget* w = window(); w != nullptr && w != this && w->objectName() == QLatin1String("keyFlowDialog"))
        w->setWindowTitle(title);
}

QString KeyFlowFrame::title() const {
    return title_->text();
}

// `body` must not be null, and must be another widget than the current one, which is scheduled for
// deletion here. takeAt gives back only the layout item, so item and widget are released
// separately. deleteLater lets a handler still running inside the old body finish first.
void KeyFlowFrame::setBody(QWidget* body) {
    // The slot is the item just before the primary row: with the bar at 0, the progress line at 1
    // and the primary row at 3, `at` is 2. The first call takes out the constructor's stretch
    // there, later calls the previous body.
    const int at = layout_->indexOf(primaryRow_) - 1;
    QLayoutItem* old = layout_->takeAt(at);
    if (body_ != nullptr) body_->deleteLater();
    delete old;
    body_ = body;
    body_->setParent(this);
    layout_->insertWidget(at, body_, 1);
    scheduleFocus();
}

// The column comes back empty and the caller fills it afterwards. The focus still finds the new
// fields, because setBody only schedules that search. Widgets added to the column belong to the
// holder, which goes away with the scroll area.
QVBoxLayout* KeyFlowFrame::scrollingColumn() {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* holder = new QWidget;
    ui::setSurface(holder, "page");
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(ui::spacing::kXl, ui::spacing::kL, ui::spacing::kXl, ui::spacing::kL);
    column->setSpacing(ui::spacing::kL);
    scroll->setWidget(holder);
    setBody(scroll);
    return column;
}

void KeyFlowFrame::setBusy(bool busy) {
    // Done before the buttons are disabled: Qt passes the focus of a widget being disabled on to
    // the next one in the chain, so it could land on another field.
    if (QWidget* focused = QApplication::focusWidget(); busy && focused != nullptr && isAncestorOf(focused))
        focused->clearFocus();
    busy_ = busy;
    back_->setEnabled(!busy);
    primary_->setEnabled(!busy);
    progress_->setVisible(busy);
    if (busy) {
        progress_->setValue(0);
        sweep_->start();
    } else {
        sweep_->stop();
    }
    ui::setSurfaceBusy(this, busy);
    if (!busy) scheduleFocus();
}

// Several calls before the timer fires lead to one focusStep. The flag is cleared before that step
// runs, so a new request made from it is not lost. With `this` as context, the timer does nothing
// once the frame is destroyed.
void KeyFlowFrame::scheduleFocus() {
    if (focusScheduled_) return;
    focusScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        focusScheduled_ = false;
        focusStep();
    });
}

void KeyFlowFrame::focusStep() {
    // There is no retry here: if the frame is hidden or busy when the timer fires, the next
    // setBody or setBusy(false) asks again.
    if (busy_ || body_ == nullptr || !isVisible()) return;
    QWidget* focused = QApplication::focusWidget();
    if (focused != nullptr && body_->isAncestorOf(focused)) return;
    // Focus the user moved outside the frame stays where it is; none, or focus left on the frame's window
    // or on the frame's own bar, comes back into the step.
    if (focused != nullptr && focused != window() && !isAncestorOf(focused)) return;
    QWidget* target = firstFocusable<QLineEdit>(body_);
    if (target == nullptr && primaryRow_->isVisibleTo(this) && primary_->isEnabled()) target = primary_;
    if (target == nullptr) target = firstFocusable<QAbstractButton>(body_);
    // The last resort, so that a body with nothing to focus still leaves the keyboard inside the
    // frame.
    if (target == nullptr) target = back_;
    target->setFocus(Qt::OtherFocusReason);
}

// An empty string counts as a label and shows a button without text; only nullopt hides the row.
void KeyFlowFrame::setPrimaryLabel(std::optional<QString> label) {
    primaryRow_->setVisible(label.has_value());
    primary_->setText(label.value_or(QString()));
}

// Title and primary label arrive as finished strings, so setting them again after a language
// change is up to whoever passed them in.
void KeyFlowFrame::retranslate() {
    back_->setToolTip(l10n::tr("key_back"));
    back_->setAccessibleName(back_->toolTip());
}

}  // namespace tavik
