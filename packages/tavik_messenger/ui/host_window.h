#pragma once

class QWidget;

namespace tavik::ui {

// The main window that `inside` belongs to: its own window, or for a widget in a dialog the window the
// dialog belongs to. Overlays (sheets, snack bars) and the adaptive size test use it.
QWidget* hostWindow(QWidget* inside);

}  // namespace tavik::ui
