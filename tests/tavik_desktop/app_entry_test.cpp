/*
 * Starts the desktop program through tavik_app_start with a window, a registry of services and a
 * C-style argument list, then checks what the start leaves behind. The first test registers fakes,
 * turns the event loop until the window has a size, and reads the window, the tray and the data
 * folder. The second lets a start without a window service end a child process. Both point
 * XDG_DATA_HOME at a temporary folder first, so that the files land there.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app_entry.h"
#include "support/fake_platform.h"

namespace tavik {
namespace {

// Runs the event loop until `done` holds or five seconds pass.
template <class Done>
bool waitFor(Done done) {
    for (int i = 0; i < 500 && !done(); ++i) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

// The pointers in argv lead into the strings of `arguments`, a by-value copy that lives until this
// call returns. The program name goes in first, so the links begin at index 1.
int startApp(QMainWindow& window, platform::PlatformRegistry& services, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "tavik-velmo");
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    return tavik_app_start(&window, &services, static_cast<int>(argv.size()), argv.data());
}

TEST(AppEntry, StartsTheDesktopHostOnTheRegisteredServicesWithTheLaunchLinks) {
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    test::FakePlatform fakes;
    platform::PlatformRegistry services;
    fakes.registerIn(services);  // no credential store: the language comes from the system
    QMainWindow window;

    ASSERT_EQ(startApp(window, services,
                       {"tavik-velmo://action/contact?username=alice", "tavik-velmo://action/unknown-kind"}),
              0);
    // Set-up may still need turns of the event loop after the start call has returned, so the
    // window's size serves as the sign of progress.
    ASSERT_TRUE(waitFor([&] { return fakes.window->size.width > 0; }));

    EXPECT_EQ(fakes.window->title, "Tavik Velmo");
    EXPECT_EQ(fakes.tray->menu.size(), 3u);
    EXPECT_EQ(fakes.tray->menu[0].key, "open");
    // The contact link passed the action-link gate and brought the window forward; the unknown kind did not.
    EXPECT_EQ(std::count(fakes.window->calls.begin(), fakes.window->calls.end(), "show"), 1);

    const auto support =
        std::filesystem::path(data.path().toStdString()) / QCoreApplication::applicationName().toStdString();
    EXPECT_TRUE(std::filesystem::is_directory(support / "exports"));
    EXPECT_TRUE(std::filesystem::exists(support / "icon.png"));
}

TEST(AppEntryDeathTest, AFailedStartEndsTheProgramWithAnError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QTemporaryDir data;
            qputenv("XDG_DATA_HOME", data.path().toUtf8());
            platform::PlatformRegistry services;  // no window service
            QMainWindow window;
            startApp(window, services, {});
            QEventLoop loop;
            QTimer::singleShot(5000, &loop, [&loop] { loop.exit(99); });
            std::exit(loop.exec());
        },
        ::testing::ExitedWithCode(1), "Start-up failed: No window service");
}

}  // namespace
}  // namespace tavik
