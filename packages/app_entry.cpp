#include "app_entry.h"

#include <QMainWindow>
#include <QWidget>

#include "tavik_messenger/platform_services.h"

int tavik_app_start(QMainWindow* window, tavik::platform::PlatformRegistry* services, int /*argc*/,
                    char** /*argv*/) {
    if (window == nullptr || services == nullptr) return 1;
    tavik::usePlatformServices(services);
    auto* root = new QWidget(window);
    root->setObjectName("tavikAppRoot");
    window->setCentralWidget(root);
    return 0;
}
