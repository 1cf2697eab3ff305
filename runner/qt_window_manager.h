#pragma once

// Window management over the program's MainWindow.

#include <QObject>
#include <QPointer>

#include <vector>

#include "listener_list.h"
#include "main_window.h"
#include "platform/window_manager.h"

namespace tavik::runner {

class QtWindowManager : public QObject, public platform::WindowManager {
    Q_OBJECT
public:
    explicit QtWindowManager(MainWindow* window);

    QCoro::Task<void> ensureInitialized() override;
    QCoro::Task<void> setTitle(std::string title) override;
    QCoro::Task<void> setMinimumSize(platform::Size size) override;
    QCoro::Task<void> setSize(platform::Size size) override;
    QCoro::Task<void> show() override;
    QCoro::Task<void> hide() override;
    QCoro::Task<void> minimize() override;
    QCoro::Task<void> restore() override;
    QCoro::Task<void> focus() override;
    QCoro::Task<void> setPreventClose(bool prevent) override;
    bool preventClose() const override { return preventClose_; }
    QCoro::Task<void> destroy() override;
    bool isVisible() const override;
    bool isFocused() const override;
    bool isMinimized() const override;
    void addListener(platform::WindowListener* listener) override;
    void removeListener(platform::WindowListener* listener) override;

    // The system asks the program to end: a listener may take over (the app's own quit); otherwise, or when
    // asked a second time, the window closes for good.
    void requestQuit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void closeForGood();

    QPointer<MainWindow> window_;
    const QObject* watched_ = nullptr;
    ListenerList<platform::WindowListener> listeners_;
    bool preventClose_ = false;
    bool closingForGood_ = false;
    bool quitRequested_ = false;
    bool minimized_ = false;
};

}  // namespace tavik::runner
