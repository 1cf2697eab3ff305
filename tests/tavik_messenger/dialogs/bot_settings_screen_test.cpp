/*
 * Drives the bot settings page from the outside: the tests open a window, push the page on its
 * navigator, read labels by object name and wait for the watched call to finish. Leaving the page
 * ends it with an empty optional, while applying another server ends it with that server's origin.
 * A test must call open() before openPage(), because the page is pushed on the navigator of that
 * window.
 */
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "dialogs_fixture.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/bots/bot_settings_screen.h"

namespace tavik::test {
namespace {

class BotSettingsScreenTest : public DialogsTest {
public:
    // Depth 2 is the root plus this page. EXPECT is used since a fatal ASSERT cannot return from a
    // function that gives back a value.
    std::shared_ptr<Watched<std::optional<std::string>>> openPage(bool agentsOnly = false) {
        auto showing = watch(showBotSettings(
            navigator, {.agentsOnly = agentsOnly, .transport = api, .directory = dir}));
        EXPECT_TRUE(waitUntil([&] { return navigator->depth() == 2; }));
        return showing;
    }
    QString labelText(const char* name) { return need<QLabel>(window.get(), name)->text(); }
    // Opens the server editor from the page, types `origin` and applies it.
    void chooseServer(const QString& origin) {
        click(find(window.get(), "settingsServer"));
        // A failed ASSERT here leaves only this helper, so the calling test goes on to its own
        // checks.
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
        auto address = input("serverSettingsAddress");
        address->clear();
        type(address, origin);
        click(button("serverSettingsApply"));
        ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
    }

    // The page's subtitle shows this origin, and typing the same origin again must count as no
    // change.
    std::shared_ptr<ApiTransport> api = std::make_shared<ApiTransport>("https://chat.example.org", "");
};

TEST_F(BotSettingsScreenTest, SettingsShowTheGeneralSectionAndBackLeavesWithoutResult) {
    open(1000, 800);
    auto showing = openPage();
    EXPECT_EQ(labelText("settingsTitle"), l10n::tr("s085"));
    for (const char* name : {"settingsLanguage", "settingsSafety", "settingsAbout", "settingsPassword", "settingsServer"})
        EXPECT_TRUE(need(window.get(), name)->isVisible()) << name;
    EXPECT_EQ(labelText("settingsServer.subtitle"), "https://chat.example.org");
    shot("settings-page");
    click(find(window.get(), "settingsBack"));
    ASSERT_TRUE(waitUntil([&] { return showing->done; }));
    EXPECT_FALSE(showing->value->has_value());
    EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(BotSettingsScreenTest, AgentsModeHasItsOwnTitleAndNoGeneralSection) {
    open(1000, 800);
    auto showing = openPage(true);
    EXPECT_EQ(labelText("settingsTitle"), l10n::tr("s239"));
    EXPECT_EQ(find(window.get(), "settingsGeneral"), nullptr);
    // System back must give the same empty result as the page's own back button.
    navigator->systemBack();
    ASSERT_TRUE(waitUntil([&] { return showing->done; }));
    EXPECT_FALSE(showing->value->has_value());
}

TEST_F(BotSettingsScreenTest, AnotherServerClosesThePageWithItsOriginTheSameServerKeepsIt) {
    open(1000, 800);
    auto showing = openPage();
    chooseServer("https://chat.example.org");
    // Nothing happening cannot be waited for, so pending work gets time to run before the page is
    // checked to be still open.
    settle();
    EXPECT_FALSE(showing->done) << "the current server is no change";
    chooseServer("https://other.example.org/");
    ASSERT_TRUE(waitUntil([&] { return showing->done; }));
    EXPECT_EQ(*showing->value, std::optional<std::string>("https://other.example.org"));
    EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(BotSettingsScreenTest, ScreenshotsInHindi) {
    if (!screenshotsEnabled()) GTEST_SKIP() << "TAVIK_SCREENSHOTS not set";
    language("hi");
    open(1000, 800);
    auto showing = openPage();
    shot("settings-page");
}

}  // namespace
}  // namespace tavik::test
