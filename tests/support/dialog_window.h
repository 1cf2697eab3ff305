#pragma once

// A main window with a Navigator for screen tests of dialogs and pages, in the theme and the interface
// language a test picks, plus a transport whose answers wait behind a gate (to see busy and loading states).

#include <QLabel>
#include <QMainWindow>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "support/fake_client_ports.h"
#include "support/fake_platform.h"
#include "support/memory_session_backend.h"
#include "support/run_task.h"
#include "support/watch.h"
#include "support/widget_driver.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/adaptive_dialog.h"
#include "tavik_messenger/ui/bottom_sheet.h"
#include "tavik_messenger/ui/navigator.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik::test {

// Answers like FakeMessageTransport, each request only once the gate is open.
class GatedTransport : public FakeMessageTransport {
public:
    Gate gate;

    QCoro::Task<boost::json::object> request(std::string method, std::string path,
                                             std::optional<boost::json::value> body) override {
        RecordedRequest recorded{std::move(method), std::move(path), std::move(body)};
        requests.push_back(recorded);
        auto waiting = gate.wait();
        co_await std::move(waiting);
        co_return handler(recorded);
    }
};

// Loads the language tables and installs the theme (the edition's page colour), once per process.
inline void prepareScreens() {
    static bool started = false;
    if (started) return;
    auto starting = l10n::initializeLanguage(std::make_shared<MemorySessionBackend>(std::string("en")), {},
                                             QString(l10n::kAssetRoot));
    runTask(std::move(starting));
    ui::Theme theme;
    theme.pageBackground = 0xFFF6F7FB;
    theme.appBarBackground = 0xFFF6F7FB;
    ui::installTheme(theme);
    started = true;
}

class DialogWindowTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { prepareScreens(); }
    void TearDown() override {
        window.reset();
        // The pages' awaiting tasks end on the next turns of the event loop.
        settle(20);
        if (l10n::language() != "en") language("en");
    }

    void language(const std::string& code) {
        auto selecting = l10n::selectLanguage(code);
        runTask(std::move(selecting));
    }

    void open(int width, int height) {
        window = std::make_unique<QMainWindow>();
        navigator = new ui::Navigator;
        window->setCentralWidget(navigator);
        navigator->push(new QLabel("root"));
        showAt(window.get(), width, height);
    }

    // The dialog shown over the window now, or null.
    ui::AdaptiveDialog* dialog() const {
        for (auto* d : window->findChildren<ui::AdaptiveDialog*>()) {
            if (d->isVisible()) return d;
        }
        return nullptr;
    }

    // The panel shown inside the window now (a sheet or a key-flow panel), or null.
    ui::BottomSheet* panel() const {
        for (auto* p : window->findChildren<ui::BottomSheet*>()) {
            if (p->isVisible() && !p->isClosed()) return p;
        }
        return nullptr;
    }

    // What to search widgets in: the open dialog, else the window.
    QWidget* top() const {
        if (ui::AdaptiveDialog* d = dialog()) return d;
        return window.get();
    }

    // Saves the dialog when one is open, else the window.
    void shot(const QString& name) {
        settle(30);
        screenshot(top(), name + "-" + QString::fromStdString(l10n::language()));
    }

    std::unique_ptr<QMainWindow> window;
    ui::Navigator* navigator = nullptr;
};

}  // namespace tavik::test
