#include <QApplication>

#include <memory>

#include "app_entry.h"
#include "linux/keychain_credential_store.h"
#include "main_window.h"
#include "platform/platform_registry.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavik Velmo"));
    tavik::platform::PlatformRegistry services;
    services.set<tavik::platform::CredentialStore>(tavik::platform::keys::kCredentialStore,
                                                   std::make_shared<tavik::runner::KeychainCredentialStore>());
    tavik::runner::MainWindow window;
    if (const int rc = tavik_app_start(&window, &services, argc, argv); rc != 0) return rc;
    window.show();
    return QApplication::exec();
}
