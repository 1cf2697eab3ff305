/*
 * Shows content as a modal dialog or as a page, and either way returns a task that yields a
 * PageResult. showAdaptive measures the window once, at the call, and takes the page only if the
 * window is small and a Navigator is found; a later resize does not switch between the two. Both
 * ways wrap the content in a ModalSurface, whose dismiss mode governs closing and whose finished
 * signal takes down the page or the dialog.
 */
#include "tavik_messenger/ui/adaptive.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/adaptive_dialog.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/host_window.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/navigator.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik::ui {
namespace {

// The bar stays outside the scroll area, so the close button and the title remain in view while
// long content scrolls.
ModalSurface* pageSurface(QWidget* content, const AdaptiveOptions& options) {
    auto* surface = new ModalSurface(options.dismiss);
    surface->setObjectName(QStringLiteral("adaptiveSurface"));
    setSurface(surface, "page");
    auto* layout = new QVBoxLayout(surface);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QWidget(surface);
    setSurface(bar, "bar");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(spacing::kXs, spacing::kXs, spacing::kL, spacing::kXs);
    row->setSpacing(spacing::kXs);
    QToolButton* close = makeIconButton("close", l10n::tr("ui_close"), bar);
    close->setObjectName(QStringLiteral("adaptiveClose"));
    // Asks the surface instead of closing the page directly, so its dismiss mode has the last
    // word, as it does for Esc in a dialog.
    QObject::connect(close, &QToolButton::clicked, surface, [surface] { surface->requestDismiss(); });
    QObject::connect(surface, &ModalSurface::busyChanged, close, [surface, close](bool busy) {
        // Both conditions are needed: in the other modes the button stays enabled while the
        // content is busy.
        close->setEnabled(!(busy && surface->dismissMode() == Dismiss::NotWhileBusy));
    });
    QLabel* title = plainLabel(options.title, TextStyle::TitleLarge, bar);
    title->setObjectName(QStringLiteral("adaptiveTitle"));
    title->setWordWrap(false);
    row->addWidget(close);
    row->addWidget(title, 1);
    layout->addWidget(bar);

    auto* scroll = new QScrollArea(surface);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* holder = new QWidget;
    auto* inner = new QVBoxLayout(holder);
    inner->setContentsMargins(spacing::kXl, spacing::kL, spacing::kXl, spacing::kXl);
    inner->addWidget(content);
    // Takes up the spare height, so short content stays at the top instead of being spread over
    // the page.
    inner->addStretch(1);
    scroll->setWidget(holder);
    layout->addWidget(scroll, 1);
    return surface;
}

QCoro::Task<PageResult> asPage(Navigator* navigator, QWidget* content, AdaptiveOptions options) {
    ModalSurface* surface = pageSurface(content, options);
    QPointer<Navigator> nav(navigator);
    // Connected before the push, so a surface that finishes early is not missed. The guarded
    // pointer covers a navigator that is gone by then.
    QObject::connect(surface, &ModalSurface::finished, navigator, [nav, surface] {
        if (nav) nav->remove(surface, surface->result());
    });
    return navigator->push(surface);
}

}  // namespace

bool adaptiveUsesDialog(QWidget* context) {
    const QWidget* window = hostWindow(context);
    // Without a window there is no size to compare, so the dialog is chosen.
    if (window == nullptr) return true;
    // Both sides must reach the threshold: 700 by 600 gives a dialog, 1200 by 599 a page.
    return window->width() >= kDialogThreshold.width() && window->height() >= kDialogThreshold.height();
}

void fitDialog(QWidget* content) {
    auto* dialog = qobject_cast<AdaptiveDialog*>(content->window());
    if (dialog == nullptr) return;
    // On the next turn, once the layout has taken in the new texts: the window's own size hint leaves out
    // wrapped lines, so the content's height for its width decides how much more room it needs.
    QTimer::singleShot(0, content, [dialog, content] {
        // The content is the timer's context, so this call is dropped if the content is destroyed
        // first, as happens when its dialog goes; that is what keeps the plain dialog pointer
        // valid here.
        const int needed = content->hasHeightForWidth() ? content->heightForWidth(content->width())
                                                        : content->sizeHint().height();
        // Only ever grows: content 300 high that needs 340 makes a dialog of 500 into 540, but a
        // smaller need leaves the height as it is.
        const int missing = needed - content->height();
        if (missing > 0) dialog->resize(dialog->width(), dialog->height() + missing);
    });
}

QCoro::Task<PageResult> showModalDialog(QWidget* context, QWidget* content, AdaptiveOptions options) {
    // Not deleted here: the dialog schedules its own deletion when its surface finishes.
    auto* dialog = new AdaptiveDialog(hostWindow(context), content, options.title, options.dismiss);
    ModalSurface* surface = dialog->surface();
    // This is a plain function, not a coroutine, so the dialog is already shown when the caller
    // gets the task, awaited or not.
    dialog->show();
    return ModalSurface::whenClosed(surface);
}

QCoro::Task<PageResult> showAdaptive(QWidget* context, QWidget* content, AdaptiveOptions options) {
    if (!adaptiveUsesDialog(context)) {
        // options is moved only on the path that returns, so the dialog below still gets it whole
        // when no navigator is found.
        if (Navigator* navigator = Navigator::of(context))
            return asPage(navigator, content, std::move(options));
    }
    return showModalDialog(context, content, std::move(options));
}

}  // namespace tavik::ui
