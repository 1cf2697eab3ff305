#pragma once

// macOS: a click on the Dock icon (or another start of the program) while the main window is hidden brings it
// back, made key and ordered front.

namespace tavik::runner {

class MainWindow;

// Installs the handler of the system's reopen event for `window`, at once and again when launching has
// finished; the window may go away before the event.
void installReopenHandler(MainWindow* window);

}  // namespace tavik::runner
