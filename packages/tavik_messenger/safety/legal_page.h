#pragma once

// Opening the legal page from a screen: through the desktop's URL launcher (no child process); when that
// fails and the screen is still shown, a dialog with the address as selectable text.
//
// Object names of the fallback dialog: "legalAddress", "legalClose".

#include <qcoro/qcorotask.h>
#include <QWidget>

namespace tavik::safety_ui {

QCoro::Task<void> legalLinks(QWidget* context);

}  // namespace tavik::safety_ui
