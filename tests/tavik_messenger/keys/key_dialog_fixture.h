#pragma once

// The key and pad dialogs on real widgets against the local server: accounts signed in with their own key
// controllers (a second device of a user gets its own account file), a main window with a navigator, and
// fake file pickers and clipboard in the platform registry.

#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "message_pipeline/client/reliable_client.h"
#include "platform/platform_registry.h"
#include "support/dialog_window.h"
#include "support/fake_platform.h"
#include "support/watch.h"
#include "support/widget_driver.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/api/devserver_fixture.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/keys/key_flow_frame.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/storage/storage_io.h"
#include "tavik_messenger/ui/bottom_sheet.h"
#include "tavik_messenger/ui/navigator.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/text_field.h"

namespace tavik::test {

class KeyDialogTest : public DevServerTest {
protected:
    struct Account {
        std::string user;
        std::shared_ptr<ApiTransport> transport;
        std::shared_ptr<ReliableClient> client;
        std::shared_ptr<DhController> dh;
        std::shared_ptr<DirectoryController> directory;
    };

    void SetUp() override {
        DevServerTest::SetUp();
        prepareScreens();
        registry.set<platform::FilePickers>(platform::keys::kFilePickers, pickers);
        registry.set<platform::Clipboard>(platform::keys::kClipboard, clipboard);
        usePlatformServices(&registry);
    }

    void TearDown() override {
        window.reset();
        settle(20);
        usePlatformServices(nullptr);
        if (l10n::language() != "en") runTask(l10n::selectLanguage("en"));
        accounts.clear();
        DevServerTest::TearDown();
    }

    // `device` > 0: the same user signed in again with an account file of its own.
    Account& account(const std::string& user, int device = 0) {
        auto a = std::make_unique<Account>();
        a->user = user;
        auto anonymous = transport();
        const auto answer =
            runTask(anonymous->authenticate(user, "correct horse battery", std::nullopt, device == 0));
        a->transport = std::shared_ptr<ApiTransport>(transport(std::string(answer.at("token").as_string())));
        const QString folder = dirs.path() + "/" + QString::fromStdString(user) + QString::number(device);
        a->client = loadedClient(user, a->transport, folder);
        a->dh = DhController::create(a->client, a->transport);
        a->directory = DirectoryController::create(a->client, a->transport);
        runTask(a->dh->initialize());
        accounts.push_back(std::move(a));
        return *accounts.back();
    }

    void openWindow(int width = 900, int height = 800) {
        window = std::make_unique<QMainWindow>();
        navigator = new ui::Navigator;
        window->setCentralWidget(navigator);
        navigator->push(new QLabel("root"));
        showAt(window.get(), width, height);
    }

    template <typename Dialog>
    Dialog* shown(const char* name) const {
        for (auto* d : window->findChildren<Dialog*>(name)) {
            if (d->isVisible()) return d;
        }
        return nullptr;
    }

    // A widget of the current body of `frame`, or null.
    template <typename W = QWidget>
    static Found<W> part(KeyFlowFrame* frame, const QString& name) {
        if (frame == nullptr || frame->body() == nullptr)
            return Found<W>(nullptr, "no " + name.toStdString() + ": no key dialog body is shown");
        return lookUp<W>(frame->body(), name);
    }
    static void typeInto(KeyFlowFrame* frame, const QString& field, const QString& text) {
        ui::TextField* f = part<ui::TextField>(frame, field);
        ASSERT_NE(f, nullptr) << field.toStdString();
        f->lineEdit()->setText(text);
    }
    // Clicks once the widget is shown: a rebuilt body shows its widgets on the next turn of the loop.
    static void tap(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(waitUntil([widget] { return widget->isVisible(); }, 2000));
        click(widget);
    }
    static QString fieldError(KeyFlowFrame* frame, const QString& field) {
        ui::TextField* f = part<ui::TextField>(frame, field);
        return f != nullptr ? f->error() : QStringLiteral("<no field>");
    }
    static bool waitIdle(KeyFlowFrame* frame, int timeoutMs = 20000) {
        return waitUntil([frame] { return !frame->busy(); }, timeoutMs);
    }

    // The panel the frame is shown in on a wide window, or null.
    static ui::BottomSheet* panelOf(KeyFlowFrame* frame) {
        return frame != nullptr ? qobject_cast<ui::BottomSheet*>(ui::ModalSurface::of(frame)) : nullptr;
    }
    // A click on the dimmed window beside the panel.
    static void clickBeside(KeyFlowFrame* frame) {
        ui::BottomSheet* panel = panelOf(frame);
        ASSERT_NE(panel, nullptr);
        QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(2, panel->height() / 2));
    }

    void shot(KeyFlowFrame* frame, const QString& name) {
        settle(30);
        screenshot(frame->window(), name + "-" + QString::fromStdString(l10n::language()));
    }

    QTemporaryDir dirs;
    platform::PlatformRegistry registry;
    std::shared_ptr<FakeFilePickers> pickers = std::make_shared<FakeFilePickers>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::vector<std::unique_ptr<Account>> accounts;
    std::unique_ptr<QMainWindow> window;
    ui::Navigator* navigator = nullptr;
};

}  // namespace tavik::test
