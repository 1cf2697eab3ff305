// Pad import through the pad dialog, with the largest pad file taken (4,096 rows, padded with spaces to
// 48,234,496 bytes): picking and reading the file, then importing it (UTF-8 check, parse, seal with PBKDF2,
// save to the account file), each from the click to the end of the busy state. Reported are the steps of the
// progress bar's sweep and, with a 16 ms timer standing for the frames, its ticks and the longest gap between
// two ticks (how long the window froze). A benchmark, not a test: it prints and never fails.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include "devserver/dev_server.h"
#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/crypto/library.h"
#include "message_pipeline/crypto/random.h"
#include "platform/file_pickers.h"
#include "platform/platform_registry.h"
#include "support/memory_session_backend.h"
#include "support/run_task.h"
#include "support/wait_until.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/keys/otp_controller.h"
#include "tavik_messenger/keys/otp_dialog.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/storage/storage_io.h"
#include "tavik_messenger/ui/navigator.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/text_field.h"

namespace {

using namespace tavik;

// Stands in for the system's file dialog: whatever the request asks for, it answers with the one
// path it was built with, and a save request gets no location. The pick step therefore runs
// without a person, and its time holds no waiting for one.
class OnePath : public platform::FilePickers {
public:
    explicit OnePath(std::string path) : path_(std::move(path)) {}
    QCoro::Task<std::vector<std::string>> openFiles(platform::OpenFileRequest) override {
        std::vector<std::string> answer{path_};
        co_return answer;
    }
    QCoro::Task<std::optional<std::string>> saveLocation(platform::SaveFileRequest) override {
        co_return std::nullopt;
    }

private:
    std::string path_;
};

// One timed step, from the click to the end of the busy state. The default zeros matter, since the
// counters are only added to and the gap only grows by maximum.
struct Run {
    double ms = 0;
    int steps = 0;
    int ticks = 0;
    double worstGapMs = 0;
};

// Clicks `button` and turns the loop until the frame is idle again.
Run measure(KeyFlowFrame* frame, QPushButton* button) {
    auto* bar = frame->findChild<QProgressBar*>("keyFlowProgress");
    Run run;
    // Connections end with this scope.
    QObject scope;
    // Qt emits valueChanged only when the value differs from the last one, so this counts real
    // moves of the bar, not calls that set it.
    QObject::connect(bar, &QProgressBar::valueChanged, &scope, [&] { ++run.steps; });
    QElapsedTimer clock, gap;
    QTimer frames;
    frames.setInterval(16);
    // A timer fires only when the event loop gets its turn, so work that blocks the window's
    // thread shows up as a long gap: a block of 200 ms gives a gap of about 200 instead of 16.
    QObject::connect(&frames, &QTimer::timeout, &scope, [&] {
        ++run.ticks;
        run.worstGapMs = std::max(run.worstGapMs, gap.nsecsElapsed() / 1e6);
        gap.restart();
    });
    // The clocks run before the click, so work the click handler does directly is counted too.
    clock.start();
    gap.start();
    frames.start();
    button->click();
    test::waitUntil([&] { return !frame->busy(); }, std::chrono::minutes(10));
    run.ms = clock.nsecsElapsed() / 1e6;
    // The stretch after the last tick has no tick to close it. Without this line a freeze at the
    // very end would be missed, and a step that blocked throughout would report a gap of 0.
    run.worstGapMs = std::max(run.worstGapMs, gap.nsecsElapsed() / 1e6);
    frames.stop();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    // Must precede QApplication, which picks its platform plugin while it is constructed. A value
    // already set in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    crypto::keepLibraryUntilExit();
    QApplication app(argc, argv);
    test::runTask(l10n::initializeLanguage(std::make_shared<test::MemorySessionBackend>(std::string("en")),
                                           {}, QString(l10n::kAssetRoot)));

    devserver::DevServer server;
    const std::string origin = server.listen();
    ApiTransport::setTestTrustedCertificate(server.certificate());
    auto anonymous = std::make_unique<ApiTransport>(origin, "");
    const auto signedIn =
        test::runTask(anonymous->authenticate("alice", "correct horse battery", std::nullopt, true));
    test::runTask(anonymous->authenticate("bob", "correct horse battery", std::nullopt, true));
    auto transport = std::make_shared<ApiTransport>(origin, std::string(signedIn.at("token").as_string()));
    // Holds both the account storage and the pad file and is deleted with its contents on
    // destruction. Being declared before the storage and the client, it goes after these locals.
    QTemporaryDir folder;
    auto storage = test::runTask(storage_io::openAccountStorage(origin, "alice", folder.path()));
    auto client = ReliableClient::create(storage, transport, transport, "alice");
    test::runTask(client->load());
    auto dh = DhController::create(client, transport);
    test::runTask(dh->initialize());

    // The largest file the dialog takes: the most rows a pad may have, padded with spaces to the limit.
    constexpr std::int64_t kRows = 4096;
    // The material is 4096 * 2 * 4132 = 33,849,344 random bytes, which Base64 turns into
    // 45,132,460 characters, by far the largest part of the file.
    const boost::json::object pad{{"format", "tavik-otp-v1"},
                                  {"pad_id", "00112233445566778899aabbccddeeff"},
                                  {"rows", kRows},
                                  {"row_bytes", 4132},
                                  {"users", boost::json::array{"alice", "bob"}},
                                  {"server", origin},
                                  {"material", base64::encode(crypto::randomBytes(kRows * 2 * 4132))}};
    std::string text = json::compact(pad);
    // JSON allows trailing whitespace, so the padded text still parses. The subtraction is
    // unsigned: the compact text must not be longer than the limit, or the count would wrap to a
    // huge number.
    text.append(static_cast<std::size_t>(OtpDialog::kMaxFileBytes) - text.size(), ' ');
    const QString path = folder.path() + "/largest.pad";
    {
        // The inner scope closes the file, and so flushes it, before the dialog reads it.
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(text.data(), static_cast<qint64>(text.size()));
    }

    platform::PlatformRegistry registry;
    registry.set<platform::FilePickers>(platform::keys::kFilePickers,
                                        std::make_shared<OnePath>(path.toStdString()));
    // Has to happen before the pick button is clicked, so that the click reaches the fixed path.
    usePlatformServices(&registry);

    QMainWindow window;
    auto* navigator = new ui::Navigator;
    window.setCentralWidget(navigator);
    navigator->push(new QLabel("root"));
    window.resize(900, 800);
    window.show();
    test::waitUntil([&] { return window.isVisible(); });
    // A QCoro task starts running when called, which is why the dialog can be looked up right
    // after. The task is kept but not awaited, as the code below has to drive the dialog
    // meanwhile.
    auto showing = otp_dialog::showOtpDialog(navigator, dh->otp().shared_from_this(), "", "bob");
    auto* dialog = window.findChild<OtpDialog*>("otpDialog");
    test::waitUntil([&] { return dialog->isVisible(); });

    auto* pick = dialog->body()->findChild<QPushButton*>("otpPick");
    test::waitUntil([&] { return pick->isVisible(); });
    const Run reading = measure(dialog, pick);
    auto* field = dialog->body()->findChild<ui::TextField*>("otpPassword");
    // Filled in between the two measurements, so it counts towards neither.
    field->lineEdit()->setText("a pad password for the bench");
    const Run importing = measure(dialog, dialog->primaryButton());
    // Looks for the pad_id written into the file above. It tells a real import from one that ended
    // early with an error and would otherwise just look fast.
    const bool stored = dh->otp().unlocked().contains("00112233445566778899aabbccddeeff");

    std::printf("pad_dialog_bench: pad file of %lld bytes, %lld rows\n",
                static_cast<long long>(OtpDialog::kMaxFileBytes), static_cast<long long>(kRows));
    // The ticks due are the step's time over the 16 ms interval, rounded down: 800 ms gives 50.
    // Far fewer actual ticks mean the loop was often held up.
    for (const auto& [name, run] : {std::pair{"pick and read", reading}, std::pair{"import", importing}}) {
        std::printf(
            "  %-14s %8.1f ms; progress steps %d; 16 ms ticks %d (of %d due); "
            "longest freeze %.1f ms\n",
            name, run.ms, run.steps, run.ticks, static_cast<int>(run.ms / 16), run.worstGapMs);
    }
    std::printf("  imported and opened: %s; message: %s\n", stored ? "yes" : "no",
                dialog->message() ? dialog->message()->toStdString().c_str() : "none");
    // The registry is a local of this function, so the pointer to it is withdrawn before it is
    // destroyed.
    usePlatformServices(nullptr);
    ApiTransport::setTestTrustedCertificate(QSslCertificate());
    return 0;
}
