#pragma once

// Control of the program's main window.

#include <qcoro/qcorotask.h>

#include <string>

#include "platform/platform_types.h"

namespace tavik::platform {

class WindowListener {
public:
    virtual ~WindowListener() = default;
    // The user asked to close the window while closing is prevented; the window stays.
    virtual void onWindowCloseRequested() {}
    virtual void onWindowFocus() {}
    virtual void onWindowBlur() {}
    virtual void onWindowMinimize() {}
    virtual void onWindowRestore() {}
    // The system asks the program to end (session logout, a termination signal, the application menu's quit).
    // Answer true when the app takes over and ends the program itself through destroy(), after its own
    // clean-up; when no listener answers true, the runner closes the window and the program ends.
    virtual bool onQuitRequested() { return false; }
};

class WindowManager {
public:
    virtual ~WindowManager() = default;
    // Makes sure the window exists and events flow; safe to call more than once.
    virtual QCoro::Task<void> ensureInitialized() = 0;
    virtual QCoro::Task<void> setTitle(std::string title) = 0;
    virtual QCoro::Task<void> setMinimumSize(Size size) = 0;
    virtual QCoro::Task<void> setSize(Size size) = 0;
    virtual QCoro::Task<void> show() = 0;
    virtual QCoro::Task<void> hide() = 0;
    virtual QCoro::Task<void> minimize() = 0;
    // Brings a minimised window back to its normal state.
    virtual QCoro::Task<void> restore() = 0;
    // Raises the window and gives it the keyboard focus.
    virtual QCoro::Task<void> focus() = 0;
    // While prevented, the close button does not close the window but reports onWindowCloseRequested.
    virtual QCoro::Task<void> setPreventClose(bool prevent) = 0;
    virtual bool preventClose() const = 0;
    // Closes the window for good, whatever the close prevention; closing the last window ends the program.
    virtual QCoro::Task<void> destroy() = 0;
    virtual bool isVisible() const = 0;
    virtual bool isFocused() const = 0;
    virtual bool isMinimized() const = 0;
    virtual void addListener(WindowListener* listener) = 0;
    virtual void removeListener(WindowListener* listener) = 0;
};

}  // namespace tavik::platform
