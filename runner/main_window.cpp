/*
 * Gives the window its opening size, brings it back from hiding and reports its end. closed() goes
 * out only for an accepted close event, so a refused close does not end the program.
 */
#include "main_window.h"

#include <QCloseEvent>

namespace tavik::runner {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Tavik Velmo"));
    resize(kFirstFrame);
}

MainWindow::~MainWindow() {
    emit aboutToBeDestroyed();
}

void MainWindow::keepFirstFrame() {
    if (!sizesChosen_) resize(kFirstFrame);
}

bool MainWindow::reopen() {
    if (isVisible() && !isMinimized()) return true;
    if (isMinimized()) {
        // Only the minimised flag is cleared, so a maximised window comes back maximised.
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    }
    show();
    raise();
    activateWindow();
    return true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) emit closed();
}

}  // namespace tavik::runner
