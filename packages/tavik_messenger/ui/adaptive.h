#pragma once

// Dialogs that adapt to the window: a modal dialog when the main window is at least 700 by 600 logical
// pixels, a page pushed on the window's Navigator below that. The task completes when it closes, with what
// the content passed to closeSurface, or empty on a dismissal (Esc, the close button, system back).
//
// The dialog is a real QDialog, window-modal over the main window: it keeps the focus and the input to
// itself and Qt's accessibility knows it as a dialog. As a page it has a top bar with a close button and the
// title, and its content scrolls.
//
//     auto* form = new ServerSettingsForm(current);
//     auto showing = showAdaptive(this, form, {.title = l10n::tr("s035"), .dismiss = Dismiss::NotWhileBusy});
//     const PageResult result = co_await std::move(showing);
//
// Content reports busy with setSurfaceBusy(this, true); in the NotWhileBusy mode Esc, the close button and
// system back then do nothing.

#include <qcoro/qcorotask.h>
#include <QSize>
#include <QString>

#include "tavik_messenger/ui/modal_surface.h"

namespace tavik::ui {

inline constexpr QSize kDialogThreshold{700, 600};

struct AdaptiveOptions {
    QString title;
    Dismiss dismiss = Dismiss::Always;
};

// Whether showAdaptive uses a dialog for `context` now.
bool adaptiveUsesDialog(QWidget* context);

// Lets the dialog holding `content` grow to its content's new size hint (an error line appeared), instead of
// squeezing its fields; a page scrolls instead and is left alone.
void fitDialog(QWidget* content);

QCoro::Task<PageResult> showAdaptive(QWidget* context, QWidget* content, AdaptiveOptions options = {});
// Always a dialog, whatever the window size (questions, confirmations).
QCoro::Task<PageResult> showModalDialog(QWidget* context, QWidget* content, AdaptiveOptions options = {});

}  // namespace tavik::ui
