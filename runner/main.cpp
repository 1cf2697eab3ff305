#include <QApplication>

#include "app_entry.h"
#include "main_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavik Velmo"));
    tavik::runner::MainWindow window;
    if (const int rc = tavik_app_start(&window, argc, argv); rc != 0) return rc;
    window.show();
    return QApplication::exec();
}
