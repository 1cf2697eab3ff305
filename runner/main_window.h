#pragma once

#include <QMainWindow>
#include <QSize>

namespace tavik::runner {

// The program's one window; the app fills it. It opens with its own first frame, not with the size of the
// app's content, until the app chooses sizes through the window service.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize kFirstFrame{1024, 720};

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Sets the first frame back after the app filled the window, unless the app has chosen sizes already.
    void keepFirstFrame();
    // The app chose the window's sizes; the first frame no longer applies.
    void markSizesChosen() { sizesChosen_ = true; }

    // What a click on the Dock icon does: a window that is hidden (into the tray) or minimised is shown,
    // raised and activated; a visible window is left alone. Always true: the request was handled.
    bool reopen();

signals:
    // The window has closed for good; the program ends.
    void closed();
    // Told first in the destructor, while the object is still a MainWindow.
    void aboutToBeDestroyed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool sizesChosen_ = false;
};

}  // namespace tavik::runner
