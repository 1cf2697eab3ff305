#pragma once

// A thin indeterminate progress line shown while a page or dialog waits for the server.

class QProgressBar;
class QWidget;

namespace tavik::ui {

QProgressBar* makeBusyBar(QWidget* parent);

}  // namespace tavik::ui
