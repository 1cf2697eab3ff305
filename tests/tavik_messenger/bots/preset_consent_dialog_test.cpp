// The preset bot's consent dialog on real widgets: what it shows, how each way of closing it answers, and
// the chat screen's question that refuses to answer for a screen that is gone.
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "message_pipeline/core/errors.h"
#include "support/dialog_window.h"
#include "tavik_messenger/bots/bot_permissions.h"
#include "tavik_messenger/bots/preset_consent_dialog.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/safety/legal_links.h"

namespace tavik {
namespace {

using test::find;
using test::need;
using test::waitUntil;

const PresetBot kBot{"ParleyBOT", "https://bots.example.org/webhook"};

// What a question came to: "true", "false", or the text of its failure.
QCoro::Task<std::string> outcome(preset_bot::Ask ask) {
    try {
        auto asking = ask();
        const bool accepted = co_await std::move(asking);
        co_return accepted ? "true" : "false";
    } catch (const StateError& e) {
        co_return std::string("failed: ") + e.what();
    }
}

class PresetConsentDialogTest : public test::DialogWindowTest {
public:
    void SetUp() override {
        fakes.registerIn(registry);
        // The registry is a member and its address is handed out, so TearDown() has to take it
        // back before the fixture ends.
        usePlatformServices(&registry);
    }
    void TearDown() override {
        test::DialogWindowTest::TearDown();
        usePlatformServices(nullptr);
    }

    test::Found<QPushButton> button(const char* name) { return test::lookUp<QPushButton>(top(), name); }
    QString text(const char* name) { return need<QLabel>(top(), name)->text(); }
    // findChildren() gives the labels in the order they were added, so the lines can be compared
    // with the expected order.
    QStringList permissionLines() {
        QStringList lines;
        for (auto* label : need(top(), "presetConsentPermissions")->findChildren<QLabel*>())
            lines << label->text();
        return lines;
    }

    platform::PlatformRegistry registry;
    test::FakePlatform fakes;
};

// Checks the two lists against each other as well: the keys come from one function and the
// labelled pairs from another, and they must agree entry by entry.
TEST(BotPermissions, EightKeysInOrderEachWithItsLabel) {
    test::prepareScreens();
    const auto labels = botPermissionLabels();
    const std::vector<std::pair<std::string, QString>> expected = {
        {"messages.process_incoming", "Process your incoming messages"},
        {"messages.process_outgoing", "Process your outgoing messages"},
        {"contacts.create", "Add contacts"},
        {"chats.create", "Start chats"},
        {"groups.create", "Create groups"},
        {"channels.create", "Create channels"},
        {"audio.read", "Listen to voice and audio messages"},
        {"communities.join", "Join communities"},
    };
    EXPECT_EQ(labels, expected);
    // The sizes are asserted first, or the loop could read past the end of the keys.
    ASSERT_EQ(botPermissionKeys().size(), labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(botPermissionKeys()[i], labels[i].first);

    // Built afresh: a list made after a language change speaks the new language.
    auto german = l10n::selectLanguage("de");
    test::runTask(std::move(german));
    EXPECT_EQ(botPermissionLabels()[2].second, QString("Kontakte hinzufügen"));
    // The selected language outlives this test, so English is put back for the ones after it.
    auto english = l10n::selectLanguage("en");
    test::runTask(std::move(english));
}

TEST_F(PresetConsentDialogTest, ShowsTheBotItsAddressAndTheRequestedPermissionsInOrder) {
    for (const char* code : {"en", "hi"}) {
        SCOPED_TRACE(code);
        language(code);
        open(800, 700);
        auto asked = test::watch(preset_consent::showDialog(navigator, kBot));
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));

        EXPECT_EQ(text("adaptiveTitle"), l10n::tr("safety_ai_title", {"ParleyBOT"}));
        // The line above compares with tr() itself and could pass if the name were not filled in;
        // this one proves that it is.
        EXPECT_TRUE(text("adaptiveTitle").contains("ParleyBOT"));
        EXPECT_EQ(text("presetConsentHelp"), l10n::tr("safety_ai_help"));
        auto* url = need<QLabel>(top(), "presetConsentUrl");
        EXPECT_EQ(url->text(), QString("https://bots.example.org/webhook"));
        // A QLabel guesses the format by default, so an address with markup in it could be drawn
        // as rich text. Plain text shows it character by character.
        EXPECT_EQ(url->textFormat(), Qt::PlainText);
        EXPECT_TRUE(url->textInteractionFlags() & Qt::TextSelectableByMouse);
        // The install body's permissions, not the eight of the bot screens.
        const QStringList expected = {"• " + l10n::tr("s209"), "• " + l10n::tr("s210"), "• " + l10n::tr("s211"),
                                      "• " + l10n::tr("s212"), "• " + l10n::tr("s213"), "• " + l10n::tr("s214")};
        EXPECT_EQ(permissionLines(), expected);
        // A fixed English text beside the tr() comparisons, which would also agree if both sides
        // gave the same wrong text.
        if (std::string(code) == "en") {
            EXPECT_EQ(permissionLines().front(), QString("• Add contacts"));
        }
        EXPECT_EQ(button("presetConsentLegal")->text(), l10n::tr("safety_legal"));
        EXPECT_EQ(button("presetConsentCancel")->text(), l10n::tr("safety_cancel"));
        EXPECT_EQ(button("presetConsentContinue")->text(), l10n::tr("safety_continue"));
        EXPECT_EQ(button("presetConsentContinue")->property("variant").toString(), QString("filled"));
        shot("preset-consent");
        EXPECT_FALSE(asked->done);
        // Taking the window away must end the question as well; waiting for it keeps the task from
        // running on into the next language.
        window.reset();
        ASSERT_TRUE(waitUntil([&] { return asked->done; }));
    }
}

// Each case opens a new dialog, closes it in its own way and compares the answer. Closing without
// a choice counts as no: Esc and the window's close give the same false as Cancel.
TEST_F(PresetConsentDialogTest, OnlyContinueAnswersYes) {
    struct Case {
        const char* name;
        std::function<void(PresetConsentDialogTest&)> act;
        bool accepted;
    };
    const Case cases[] = {
        {"continue", [](PresetConsentDialogTest& t) { test::click(t.button("presetConsentContinue")); }, true},
        {"cancel", [](PresetConsentDialogTest& t) { test::click(t.button("presetConsentCancel")); }, false},
        {"Esc", [](PresetConsentDialogTest& t) { test::press(t.dialog(), Qt::Key_Escape); }, false},
        {"window closed", [](PresetConsentDialogTest& t) { t.dialog()->close(); }, false},
        {"Enter presses nothing, then continue",
         [](PresetConsentDialogTest& t) {
             // Return is pressed first and the dialog must survive it; the yes then comes from the
             // click, so the key cannot accept by accident.
             test::press(t.dialog(), Qt::Key_Return);
             test::settle();
             ASSERT_NE(t.dialog(), nullptr);
             test::click(t.button("presetConsentContinue"));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(800, 700);
        auto asked = test::watch(preset_consent::showDialog(navigator, kBot));
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
        c.act(*this);
        ASSERT_TRUE(waitUntil([&] { return asked->done; }));
        EXPECT_EQ(*asked->value, c.accepted);
        EXPECT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
        window.reset();
    }
}

TEST_F(PresetConsentDialogTest, TheLegalButtonOpensTheLegalPageAndKeepsTheQuestionOpen) {
    open(800, 700);
    auto asked = test::watch(preset_consent::showDialog(navigator, kBot));
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    test::click(button("presetConsentLegal"));
    ASSERT_TRUE(waitUntil([&] { return !fakes.urlLauncher->urls.empty(); }));
    // The fake launcher records the address instead of opening a browser, so the test can compare
    // it.
    EXPECT_EQ(fakes.urlLauncher->urls, std::vector<std::string>{safety_ui::legalPageAddress()});
    // Lets pending events run first, so that an answer given late would show up in the checks
    // below.
    test::settle();
    EXPECT_FALSE(asked->done);
    EXPECT_NE(dialog(), nullptr);
}

// A screen that is gone cannot stand for its user: the question fails instead of declining, before the
// dialog or while it is shown (the dialog then goes with the screen).
TEST_F(PresetConsentDialogTest, TheQuestionAnswersOnlyForAScreenStillThere) {
    open(800, 700);
    {
        auto* screen = new QLabel("screen", window.get());
        const preset_bot::Ask ask = preset_consent::question(screen, kBot);
        // The question is made while the screen lives and asked after it is deleted, so it fails
        // before a dialog appears.
        delete screen;
        EXPECT_EQ(test::runTask(outcome(ask)), "failed: No screen to ask on");
        EXPECT_EQ(dialog(), nullptr);
    }
    {
        auto* screen = new QLabel("screen", window.get());
        auto asked = test::watch(outcome(preset_consent::question(screen, kBot)));
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
        // Here the dialog is already up. The failure has another text, which tells the two cases
        // apart; and no false is returned, which would pass for the user's Cancel.
        delete screen;
        ASSERT_TRUE(waitUntil([&] { return asked->done; }));
        EXPECT_EQ(*asked->value, "failed: The screen that asked is gone");
        EXPECT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
    }
    // With the screen in place, both answers come through as given; the screen is deleted after
    // the answer, when it no longer matters.
    for (const bool accept : {true, false}) {
        auto* screen = new QLabel("screen", window.get());
        auto asked = test::watch(outcome(preset_consent::question(screen, kBot)));
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
        test::click(button(accept ? "presetConsentContinue" : "presetConsentCancel"));
        ASSERT_TRUE(waitUntil([&] { return asked->done; }));
        EXPECT_EQ(*asked->value, accept ? "true" : "false");
        delete screen;
    }
}

}  // namespace
}  // namespace tavik
