#include "app_entry.h"

#include <QMainWindow>
#include <QWidget>

int tavik_app_start(QMainWindow* window, int /*argc*/, char** /*argv*/) {
    if (window == nullptr) return 1;
    auto* root = new QWidget(window);
    root->setObjectName("tavikAppRoot");
    window->setCentralWidget(root);
    return 0;
}
