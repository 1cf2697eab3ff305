/*
 * Drives the main window for the app and turns its events into listener calls. Commands act on the
 * window directly and do nothing once it is gone, while an event filter watches it for closing,
 * activation and minimizing. Closing has two paths: a user's close can be held back by
 * preventClose_ and is then only reported, whereas destroy() and an untaken quit request go
 * through closeForGood(), which overrides that. The window's aboutToBeDestroyed signal ends the
 * watching.
 */
#include "qt_window_manager.h"

#include <QCoreApplication>
#include <QEvent>

namespace tavik::runner {
namespace {

QSize toPixels(platform::Size size) {
    // Adding a half before the cast rounds to the nearest pixel: 799.6 becomes 800 and 799.4
    // becomes 799. This holds for sizes that are not negative.
    return QSize(static_cast<int>(size.width + 0.5), static_cast<int>(size.height + 0.5));
}

}  // namespace

QtWindowManager::QtWindowManager(MainWindow* window) : window_(window) {
    if (window_) {
        watched_ = window;
        window_->installEventFilter(this);
        // The window's last events come while it is no MainWindow any more: stop looking before that.
        connect(window, &MainWindow::aboutToBeDestroyed, this, [this, window] {
            window->removeEventFilter(this);
            watched_ = nullptr;
            window_ = nullptr;
        });
        // Gives the event filter a starting state, so that the first state change is compared with
        // the real one.
        minimized_ = window_->isMinimized();
    }
}

QCoro::Task<void> QtWindowManager::ensureInitialized() {
    co_return;
}

QCoro::Task<void> QtWindowManager::setTitle(std::string title) {
    if (window_) window_->setWindowTitle(QString::fromStdString(title));
    co_return;
}

QCoro::Task<void> QtWindowManager::setMinimumSize(platform::Size size) {
    if (window_) {
        window_->markSizesChosen();
        window_->setMinimumSize(toPixels(size));
    }
    co_return;
}

QCoro::Task<void> QtWindowManager::setSize(platform::Size size) {
    if (window_) {
        window_->markSizesChosen();
        window_->resize(toPixels(size));
    }
    co_return;
}

QCoro::Task<void> QtWindowManager::show() {
    if (window_) window_->show();
    co_return;
}

QCoro::Task<void> QtWindowManager::hide() {
    if (window_) window_->hide();
    co_return;
}

QCoro::Task<void> QtWindowManager::minimize() {
    if (window_) window_->showMinimized();
    co_return;
}

QCoro::Task<void> QtWindowManager::restore() {
    if (window_ && window_->isMinimized()) {
        // Only the minimized flag is cleared, so a window that was maximized before comes back
        // maximized.
        window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
        window_->show();
    }
    co_return;
}

QCoro::Task<void> QtWindowManager::focus() {
    if (window_) {
        window_->raise();
        window_->activateWindow();
    }
    co_return;
}

QCoro::Task<void> QtWindowManager::setPreventClose(bool prevent) {
    preventClose_ = prevent;
    co_return;
}

QCoro::Task<void> QtWindowManager::destroy() {
    closeForGood();
    co_return;
}

bool QtWindowManager::isVisible() const {
    return window_ && window_->isVisible();
}
bool QtWindowManager::isFocused() const {
    return window_ && window_->isActiveWindow();
}
bool QtWindowManager::isMinimized() const {
    return window_ && window_->isMinimized();
}

void QtWindowManager::addListener(platform::WindowListener* listener) {
    listeners_.add(listener);
}

void QtWindowManager::removeListener(platform::WindowListener* listener) {
    listeners_.remove(listener);
}

void QtWindowManager::requestQuit() {
    // Listeners are asked on the first request only. If one takes it, closing is left to the app,
    // but a second request closes without asking.
    if (!quitRequested_) {
        quitRequested_ = true;
        bool taken = false;
        // The call stands before `|| taken`, so each listener is asked even after an earlier one
        // has said yes.
        listeners_.notify([&](platform::WindowListener& l) { taken = l.onQuitRequested() || taken; });
        if (taken) return;
    }
    closeForGood();
}

void QtWindowManager::closeForGood() {
    // Set before close(), because the close event passes through eventFilter(), which would
    // otherwise hold it back under preventClose_.
    closingForGood_ = true;
    // The window's `closed` signal ends the program; without a window there is nothing left to wait for.
    if (!window_) {
        QCoreApplication::quit();
        return;
    }
    window_->close();
}

bool QtWindowManager::eventFilter(QObject* watched, QEvent* event) {
    // The type check guards the cast to QWidget below.
    if (watched != watched_ || !watched->isWidgetType()) return false;
    switch (event->type()) {
        case QEvent::Close:
            if (preventClose_ && !closingForGood_) {
                // Ignoring the event and returning true keep the window open and the event away
                // from it; what follows is up to the listeners.
                event->ignore();
                listeners_.notify([](platform::WindowListener& l) { l.onWindowCloseRequested(); });
                return true;
            }
            break;
        case QEvent::WindowActivate:
            listeners_.notify([](platform::WindowListener& l) { l.onWindowFocus(); });
            break;
        case QEvent::WindowDeactivate:
            listeners_.notify([](platform::WindowListener& l) { l.onWindowBlur(); });
            break;
        case QEvent::WindowStateChange: {
            const bool minimized = static_cast<QWidget*>(watched)->isMinimized();
            // State changes also come for maximizing and full screen. Going from normal to
            // maximized leaves both values false and reports nothing; going on to minimized gives
            // true against false and reports once.
            if (minimized != minimized_) {
                minimized_ = minimized;
                if (minimized) {
                    listeners_.notify([](platform::WindowListener& l) { l.onWindowMinimize(); });
                } else {
                    listeners_.notify([](platform::WindowListener& l) { l.onWindowRestore(); });
                }
            }
            break;
        }
        default:
            break;
    }
    // Events that were only observed go on to the window.
    return false;
}

}  // namespace tavik::runner
