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
#include "tavik_messenger/ui/adaptive_dialog.h"
#include "tavik_messenger/ui/host_window.h"
#include "tavik_messenger/ui/modal_surface.h"
#include "tavik_messenger/ui/navigator.h"
#include "tavik_messenger/ui/text_field.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik::key_flow {
namespace {

// The first editable text in the widget's subtree, depth first.
QWidget* firstEditable(QWidget* root) {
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
    QObject::connect(surface, &ui::ModalSurface::finished, navigator, [nav, surface] {
        if (nav) nav->remove(surface, surface->result());
    });
    return navigator->push(surface);
}

QCoro::Task<ui::PageResult> asDialog(QWidget* context, KeyFlowFrame* frame) {
    QWidget* window = ui::hostWindow(context);
    auto* dialog = new ui::AdaptiveDialog(window, frame, QString(), ui::Dismiss::NotWhileBusy);
    dialog->setObjectName(QStringLiteral("keyFlowDialog"));
    dialog->setWindowTitle(frame->title());
    // The frame draws its own bar and margins.
    dialog->surface()->layout()->setContentsMargins(0, 0, 0, 0);
    if (window != nullptr) {
        const QSize room = window->size() - QSize(2 * kBoxInset, 2 * kBoxInset);
        dialog->setMinimumWidth(0);
        dialog->resize(std::min(kBoxWidth, room.width()), std::min(kBoxHeight, room.height()));
    } else {
        dialog->resize(kBoxWidth, kBoxHeight);
    }
    ui::ModalSurface* surface = dialog->surface();
    dialog->show();
    return ui::ModalSurface::whenClosed(surface);
}

}  // namespace

bool validateKeyForm(KeyForm& form) {
    const std::vector<ui::TextField*> failing = form.validateAll();
    if (failing.empty()) return true;
    ui::TextField* first = failing.front();
    if (QWidget* editable = firstEditable(first)) editable->setFocus(Qt::OtherFocusReason);
    QPointer<ui::TextField> shown(first);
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
    const int top = widget->mapTo(area->widget(), QPoint(0, 0)).y();
    const int visible = area->viewport()->height();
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
        if (ui::Navigator* navigator = ui::Navigator::of(context)) return asPage(navigator, frame);
    }
    return asDialog(context, frame);
}

}  // namespace tavik::key_flow
