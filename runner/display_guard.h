#pragma once

// Watches the making of the application object. Qt ends the process with an abort and advice to reinstall
// when no platform plugin can start, which on a desktop system means there is no display to connect to;
// while a guard lives, that failure instead says that a display is needed (or xvfb-run) and exits with 1.
// Qt's messages of that moment are held back and passed on when the application object was made.

namespace tavik::runner {

class DisplayGuard {
public:
    // One at a time, on the main thread, around the construction of the QApplication.
    DisplayGuard();
    ~DisplayGuard();
    DisplayGuard(const DisplayGuard&) = delete;
    DisplayGuard& operator=(const DisplayGuard&) = delete;
};

}  // namespace tavik::runner
