#include "main_window.h"

namespace tavik::runner {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Tavik Velmo"));
    resize(1024, 720);
}

}  // namespace tavik::runner
