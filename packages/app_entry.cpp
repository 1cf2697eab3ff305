#include "app_entry.h"

#include <QCoreApplication>
#include <QList>
#include <QMainWindow>
#include <QMetaObject>
#include <QPointer>
#include <QSslCertificate>
#include <QTimer>
#include <QWidget>
#include <QtGlobal>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "message_pipeline/core/heap_trim.h"
#include "message_pipeline/crypto/library.h"
#include "platform/credential_store.h"
#include "platform/platform_registry.h"
#include "tavik_desktop/desktop_host.h"
#include "tavik_messenger/actions/action_link.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/app/tavik_app.h"
#include "tavik_messenger/desktop/desktop_host.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/safety/consent_dialog.h"
#include "tavik_messenger/session/platform_session_backend.h"
#include "tavik_messenger/session/run_only_session_backend.h"
#include "tavik_messenger/signin/account_link_request_screen.h"
#include "tavik_messenger/timeline/post_font_warmup.h"
#include "tavik_velmo/velmo_presentation.h"

namespace {

std::shared_ptr<tavik::SessionBackend> languagePreference(const tavik::platform::PlatformRegistry& services) {
    auto store = services.get<tavik::platform::CredentialStore>(tavik::platform::keys::kCredentialStore);
    if (!store) return std::make_shared<tavik::RunOnlySessionBackend>();
    return std::make_shared<tavik::PlatformSessionBackend>(std::move(store), tavik::l10n::kPreferenceKey);
}

// Every link from the desktop passes the one action-link gate; the host keeps its canonical text.
std::optional<std::string> actionLinkGate(std::string_view text) {
    const std::optional<tavik::ActionLink> link = tavik::ActionLink::parse(text);
    if (!link) return std::nullopt;
    return link->text();
}

// The host goes while the application object still exists, before the services it holds lose their toolkit.
void releaseDesktopHost() {
    tavik::setDesktopHost(nullptr);
}

// scripts/run --local: TAVIK_SERVER fills the server field when no server is stored, and TAVIK_TEST_CA names
// the local server's self-signed certificate, trusted by the transport beside the system's roots for loopback
// origins only (127.0.0.0/8, ::1, localhost), so that it vouches for no other host. Nothing else reads them.
std::optional<std::string> localServer() {
    const QByteArray origin = qgetenv("TAVIK_SERVER");
    if (origin.isEmpty()) return std::nullopt;
    return origin.toStdString();
}

void trustLocalServerCertificate() {
    const QString path = qEnvironmentVariable("TAVIK_TEST_CA");
    if (path.isEmpty()) return;
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(path, QSsl::Pem);
    if (certificates.size() != 1 || certificates.front().isNull()) {
        qWarning("TAVIK_TEST_CA does not name one PEM certificate; it is not trusted.");
        return;
    }
    qWarning("Trusting the certificate of TAVIK_TEST_CA for loopback origins, beside the system's roots.");
    tavik::ApiTransport::setTestTrustedCertificate(certificates.front());
}

tavik::AppDeps appDeps(QWidget* window) {
    tavik::AppDeps deps;
    deps.services = tavik::SignInServices::program(tavik::safety_ui::consentDialog(window));
    deps.requestAccountLink = tavik::account_link_request::showAccountLinkRequest;
    deps.initialServer = localServer();
    return deps;
}

void failStart(const char* what) {
    qCritical("Start-up failed: %s", what);
    // Queued: the event loop may not run yet when this fails early.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
}

// Language first, so that the tray menu is built in it; then the desktop host, which goes into the slot.
QCoro::Task<void> start(QPointer<QMainWindow> window, tavik::platform::PlatformRegistry* services,
                        std::vector<std::string> arguments) {
    try {
        auto language = tavik::l10n::initializeLanguage(languagePreference(*services));
        co_await std::move(language);
        auto host = std::make_unique<tavik::NativeDesktopHost>(*services, actionLinkGate);
        auto initializing = host->initialize(std::move(arguments));
        co_await std::move(initializing);
        tavik::setDesktopHost(std::move(host));
        if (!window) co_return;
        window->setCentralWidget(
            new tavik::TavikApp(tavik::velmo::VelmoPresentation::standard(), appDeps(window)));
    } catch (const std::exception& e) {
        failStart(e.what());
    } catch (...) {
        failStart("unknown failure");
    }
}

}  // namespace

int tavik_app_start(QMainWindow* window, tavik::platform::PlatformRegistry* services, int argc, char** argv) {
    if (window == nullptr || services == nullptr || QCoreApplication::instance() == nullptr) return 1;
    // Before the first TLS connection or worker touches libcrypto.
    tavik::crypto::keepLibraryUntilExit();
    tavik::usePlatformServices(services);
    auto* root = new QWidget(window);
    root->setObjectName("tavikAppRoot");
    window->setCentralWidget(root);

    trustLocalServerCertificate();

    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    qAddPostRoutine(releaseDesktopHost);
    // Runs until its first wait here; the event loop carries it on.
    start(QPointer<QMainWindow>(window), services, std::move(arguments));
    // Fonts that message text falls back to load once the first window is up, not with the first message.
    tavik::post_font_warmup::schedule();
    // Beside the trims after bursts of work: closed screens and other quiet freeing.
    auto* trimmer = new QTimer(window);
    trimmer->setTimerType(Qt::VeryCoarseTimer);
    QObject::connect(trimmer, &QTimer::timeout, [] { tavik::heap_trim::settle(); });
    trimmer->start(4000);
    return 0;
}
