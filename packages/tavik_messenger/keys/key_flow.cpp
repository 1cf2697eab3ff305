/*
 * Shows a key-flow frame modally and brings form fields into view inside its scroll area. The
 * window's size class picks the host: a page pushed on the navigator, or a panel laid over the
 * window. Either way the caller awaits one task that yields the page result, and neither host can
 * be dismissed while busy. Form validation ends in the same scrolling helper, which moves the
 * nearest enclosing scroll area.
 */
#include "tavik_messenger/keys/key_flow.h"

#include <QLineEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "tavik_messenger/keys/key_flow_frame.h"
#include "tavik_messenger/keys/key_form.h"
#include "tavik_messenger/ui/adaptive.h"
#include "tavik_messenger/ui/bottom_sheet.h"
#include "tavik_messenger/ui/host_window.h"
#include "tavik_messenger/ui/modal_surface.h"
#include "tavik_messenger/ui/navigator.h"
#include "tavik_messenger/ui/text_field.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik::key_flow {
namespace {

// The first editable text in the widget's subtree, depth first.
QWidget* firstEditable(QWidget* root) {
    // The root itself is tested before its children; read-only line edits are passed over, and
    // null means nothing here can be typed into.
    if (auto* edit = qobject_cast<QLineEdit*>(root); edit != nullptr && !edit->isReadOnly()) return edit;
    for (QObject* child : root->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget == nullptr) continue;
        if (QWidget* found = firstEditable(widget)) return found;
    }
    return nullptr;
}

QCoro::Task<ui::PageResult> asPage(ui::Navigator* navigator, KeyFlowFrame* frame) {
    auto* surface = new ui::ModalSurface(ui::Dismiss::NotWhileBusy);
    surface->setObjectName(QStringLiteral("keyFlowPage"));
    ui::setSurface(surface, "page");
    auto* layout = new QVBoxLayout(surface);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    QPointer<ui::Navigator> nav(navigator);
    // The navigator is the connection's context, so the page's finish is no longer delivered once
    // the navigator is gone.
    QObject::connect(surface, &ui::ModalSurface::finished, navigator, [nav, surface] {
        if (nav) nav->remove(surface, surface->result());
    });
    return navigator->push(surface);
}

// A panel inside the window under its app bar, over the dimmed rest: the conversation's bar stays in view and
// the box cannot be lost behind the window.
QCoro::Task<ui::PageResult> asPanel(QWidget* context, KeyFlowFrame* frame) {
    ui::SheetOptions options;
    options.dismiss = ui::Dismiss::NotWhileBusy;
    options.placement = ui::SheetPlacement::BelowAppBar;
    options.panelSize = QSize(kBoxWidth, kBoxHeight);
    auto* panel = new ui::BottomSheet(ui::hostWindow(context), frame, options);
    panel->setObjectName(QStringLiteral("keyFlowDialog"));
    panel->setAccessibleName(frame->title());
    return ui::ModalSurface::whenClosed(panel);
}

}  // namespace

// Returns true only when no field fails; otherwise focus and scrolling go to the first failing
// field.
bool validateKeyForm(KeyForm& form) {
    const std::vector<ui::TextField*> failing = form.validateAll();
    if (failing.empty()) return true;
    ui::TextField* first = failing.front();
    if (QWidget* editable = firstEditable(first)) editable->setFocus(Qt::OtherFocusReason);
    QPointer<ui::TextField> shown(first);
    // The zero timer waits for events already queued, such as a relayout, so the position is
    // measured afterwards. By then the step may have been rebuilt, hence the guarded pointer and
    // the visibility check.
    QTimer::singleShot(0, first, [shown] {
        if (shown && shown->isVisible()) reveal(shown, false);
    });
    return false;
}

void reveal(QWidget* widget, bool animated) {
    QScrollArea* area = nullptr;
    for (QWidget* w = widget->parentWidget(); w != nullptr && area == nullptr; w = w->parentWidget())
        area = qobject_cast<QScrollArea*>(w);
    if (area == nullptr || area->widget() == nullptr) return;
    QScrollBar* bar = area->verticalScrollBar();
    // Measured in the content's coordinates, so the current scroll offset doesn't matter.
    const int top = widget->mapTo(area->widget(), QPoint(0, 0)).y();
    const int visible = area->viewport()->height();
    // Puts the widget's top at the fraction kRevealAt of the viewport. Were that 0.25, a top of
    // 500 in a 400-high viewport would give 400; a top of 40 would give -60, clamped to the bar's
    // minimum.
    const int wanted =
        std::clamp(top - static_cast<int>(kRevealAt * visible), bar->minimum(), bar->maximum());
    if (!animated) {
        bar->setValue(wanted);
        return;
    }
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(kRevealMillis);
    animation->setStartValue(bar->value());
    animation->setEndValue(wanted);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool compact(QWidget* context) {
    return !ui::adaptiveUsesDialog(context);
}

QCoro::Task<ui::PageResult> showKeyFlow(QWidget* context, KeyFlowFrame* frame) {
    if (compact(context)) {
        // Without a navigator above the context, a compact window falls through to the panel.
        if (ui::Navigator* navigator = ui::Navigator::of(context)) return asPage(navigator, frame);
    }
    return asPanel(context, frame);
}

}  // namespace tavik::key_flow
