// The call bar and the call list on real widgets, driven by a call controller over a scripted server.
#include <QDateTime>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <boost/json/serialize.hpp>

#include <cstdint>

#include "support/dialog_window.h"
#include "support/fill.h"
#include "tavik_messenger/calls/call_fixture.h"
#include "tavik_messenger/calls/call_history.h"
#include "tavik_messenger/calls/call_panel.h"
#include "tavik_messenger/calls/call_status.h"

namespace tavik::test {
namespace {

// Looks the key up in the language chosen at the moment of the call, so an expectation built with
// it after a switch to Hindi compares against the Hindi text.
std::string text(const std::string& key) {
    return l10n::tr(key).toStdString();
}

// Tests call make() before openWindow(), because the panel is constructed with the controller.
// From there a test changes the scripted call list and polls, clicks a control or raises a media
// event, then reads the widgets back by object name.
class CallPanelTest : public CallControllerTest {
public:
    static void SetUpTestSuite() { prepareScreens(); }
    void TearDown() override {
        // The window goes first, and the loop gets a moment to run what its destruction left
        // queued, before the base class tears down its own part.
        window.reset();
        settle(20);
        // The language outlives a single test. One test here ends in Hindi on purpose, and a
        // failed ASSERT can return before a test switches back, so English is restored for
        // whichever test runs next.
        if (l10n::language() != "en") runTask(l10n::selectLanguage("en"));
        CallControllerTest::TearDown();
    }

    // A window with the bar above a stand-in for the chat content.
    void openWindow(std::function<void()> onVerify = nullptr) {
        window = std::make_unique<QMainWindow>();
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        panel = new CallPanel(controller, std::move(onVerify), page);
        layout->addWidget(panel);
        layout->addWidget(new QLabel(QStringLiteral("conversation")), 1);
        window->setCentralWidget(page);
        showAt(window.get(), 720, 420);
    }
    template <class W = QWidget>
    Found<W> control(const char* name) {
        return lookUp<W>(window.get(), QString::fromLatin1(name));
    }
    std::string label(const char* name) { return control<QLabel>(name)->text().toStdString(); }
    // Qt reports a widget as visible only if its ancestors are visible too. A false answer
    // therefore says something about the control itself only while the panel is showing, which is
    // why the tests also check the panel.
    bool shown(const char* name) { return control(name)->isVisible(); }
    // Expects English on entry and leaves English behind, so the text comparisons after it are not
    // affected by the Hindi screenshot.
    void shotBoth(const QString& name) {
        screenshot(window.get(), "call-" + name + "-en");
        runTask(l10n::selectLanguage("hi"));
        settle(10);
        screenshot(window.get(), "call-" + name + "-hi");
        runTask(l10n::selectLanguage("en"));
        settle(10);
    }

    std::unique_ptr<QMainWindow> window;
    // Not owned: the window's widget tree deletes the panel, so the pointer dangles once window is
    // reset.
    CallPanel* panel = nullptr;
};

TEST_F(CallPanelTest, BarFollowsTheCallFromRingingToConnectedMutedAndAFailedEnd) {
    make();
    openWindow();
    EXPECT_FALSE(panel->isVisible());

    list = {incomingCall()};
    pollNow();
    settle(10);
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(label("callPanel.headline"), text("s376") + " · bob");
    EXPECT_EQ(label("callPanel.protection"), text("s378"));
    EXPECT_TRUE(shown("callPanel.accept"));
    // One button serves both states under the same object name. Its text is s385 while the call
    // rings and s386 once it is accepted.
    EXPECT_EQ(control<QPushButton>("callPanel.end")->text().toStdString(), text("s385"));
    // No key dialog to open here: no verify control; never a mute control while ringing.
    EXPECT_FALSE(shown("callPanel.verify"));
    EXPECT_FALSE(shown("callPanel.mute"));
    shotBoth("ringing");

    click(control("callPanel.accept"));
    settle(20);
    ASSERT_TRUE(controller->remoteSet()) << controller->error().value_or("").toStdString();
    EXPECT_EQ(label("callPanel.headline"), text("s370") + " · bob");
    EXPECT_EQ(control<QPushButton>("callPanel.end")->text().toStdString(), text("s386"));
    // Hanging up is a destructive action: a button in the error colour, not a plain link.
    EXPECT_EQ(fillOf(control("callPanel.end")).rgb(), QColor::fromRgb(ui::currentTheme().colors.error).rgb());
    EXPECT_FALSE(shown("callPanel.accept"));
    EXPECT_TRUE(shown("callPanel.mute"));
    // Accepting alone leaves the headline at s370. It takes the media's report of a connection to
    // turn it into s377.
    media->events.connected(true);
    EXPECT_EQ(label("callPanel.headline"), text("s377") + " · bob");
    shotBoth("in-call");

    click(control("callPanel.mute"));
    EXPECT_TRUE(controller->muted());
    EXPECT_EQ(control<QToolButton>("callPanel.mute")->toolTip().toStdString(), text("s382"));
    shotBoth("muted");

    // The failure clears the controller's call, yet the bar stays up to show the reason, with
    // close in place of end. It hides only when the user closes it.
    media->events.failed(CallMedia::Failure::Certificate);
    settle(20);
    EXPECT_FALSE(controller->call());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(label("callPanel.error"), text("s363"));
    EXPECT_TRUE(shown("callPanel.close"));
    EXPECT_FALSE(shown("callPanel.end"));
    shotBoth("ended");
    click(control("callPanel.close"));
    EXPECT_FALSE(panel->isVisible());
}

// The error line speaks of the call, and it is kept by its key: a change of language reaches it as it reaches
// every other text of the bar.
TEST_F(CallPanelTest, TheErrorLineFollowsAChangeOfLanguage) {
    alice.reopen();
    make();
    openWindow();
    controller->start(kDhChat, "bob");
    drain();
    settle(10);
    const std::string english = label("callPanel.error");
    // The English wording is spelled out here, while the Hindi check goes through the key.
    EXPECT_EQ(english, "Unlock your key to call in this encrypted chat.");
    runTask(l10n::selectLanguage("hi"));
    settle(10);
    EXPECT_EQ(label("callPanel.error"), text("call_key_locked"));
    // Without this check the test would also pass if the Hindi lookup gave back the English text
    // and the label never changed.
    EXPECT_NE(label("callPanel.error"), english);
    screenshot(window.get(), "call-key-locked-hi");
}

TEST_F(CallPanelTest, AcceptIsOffWhileTheControllerIsBusy) {
    // The server's answers wait behind a gate, so the accept stays on its way.
    auto gated = std::make_shared<GatedTransport>();
    // The gated transport takes over the scripted handler and replaces server before make(), so
    // that the controller is built on the gate.
    gated->handler = server->handler;
    server = gated;
    make();
    openWindow();
    list = {incomingCall()};
    pollNow();
    settle(10);
    ASSERT_TRUE(control("callPanel.accept")->isEnabled());

    // Closed only now: the poll that brought the call in had to get its answer first.
    gated->gate.close();
    click(control("callPanel.accept"));
    ASSERT_TRUE(waitUntil([&] { return controller->busy(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(shown("callPanel.accept"));
    EXPECT_FALSE(control("callPanel.accept")->isEnabled());
    gated->gate.open();
    ASSERT_TRUE(waitUntil([&] { return !controller->busy(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(controller->remoteSet());
}

TEST_F(CallPanelTest, IncomingCallOffersVerifyOnlyInADhChatWhereTheScreenCanVerify) {
    make();
    int verified = 0;
    openWindow([&verified] { ++verified; });
    // The verify callback is set this time, so the hidden control can only be due to the cloud
    // chat.
    list = {incomingCall(kCloudChat)};
    pollNow();
    settle(10);
    EXPECT_EQ(label("callPanel.protection"), text("s379"));
    EXPECT_FALSE(shown("callPanel.verify"));
    // The first call is ended before the list offers the second, so the bar has to take up the DH
    // call afresh.
    runTask(controller->end());
    list = {incomingCall()};
    pollNow();
    settle(10);
    ASSERT_TRUE(shown("callPanel.verify"));
    click(control("callPanel.verify"));
    EXPECT_EQ(verified, 1);
}

TEST_F(CallPanelTest, StateTextsAndTheCallList) {
    // Both connecting and active give s370: the server's state does not tell whether audio is up.
    for (const auto& [state, key] : std::vector<std::pair<std::string, std::string>>{
             {"preparing", "s368"}, {"ringing", "s369"}, {"connecting", "s370"}, {"active", "s370"},
             {"missed", "s371"}, {"declined", "s372"}, {"cancelled", "s373"}, {"ended", "s374"},
             {"disconnected", "s375"}}) {
        EXPECT_EQ(call_status::text(state).toStdString(), text(key)) << state;
    }
    // A state without a text of its own is shown as the server sent it.
    EXPECT_EQ(call_status::text("transferred").toStdString(), "transferred");

    make();
    window = std::make_unique<QMainWindow>();
    window->setCentralWidget(new QLabel(QStringLiteral("chats")));
    showAt(window.get(), 800, 700);
    // The task is kept rather than awaited, since it finishes only when the dialog closes. It is
    // run to its end after the click on close.
    auto opening = call_history::show(window.get(), controller);
    settle(20);
    ASSERT_NE(findWidget(window.get(), "callHistory.empty"), nullptr);
    screenshot(window->findChildren<ui::AdaptiveDialog*>().front(), "call-history-empty-en");

    bj::object out = record(ids::newId(), "ended", true);
    bj::object in = record(ids::newId(), "missed", false);
    // The second record is 100 seconds newer than the first but is still expected in row1, so rows
    // keep the order of the list and are not sorted by time.
    in["created"] = 1700000100;
    list = {out, in};
    // The dialog is already open, so this also checks that a poll replaces the empty notice with
    // rows.
    pollNow();
    settle(10);
    // Joins the labels in child order, so the expected strings fix title before subtitle as well
    // as the wording.
    auto rowText = [this](const char* row) {
        QStringList texts;
        for (auto* l : findWidget(window.get(), row)->findChildren<QLabel*>()) texts << l->text();
        return texts.join(" | ").toStdString();
    };
    EXPECT_EQ(rowText("callHistory.row0"),
              "→ bob | " + text("s374") + " · " + call_history::when(1700000000).toStdString());
    EXPECT_EQ(rowText("callHistory.row1"),
              "← bob | " + text("s371") + " · " + call_history::when(1700000100).toStdString());
    auto* dialog = window->findChildren<ui::AdaptiveDialog*>().front();
    screenshot(dialog, "call-history-en");
    runTask(l10n::selectLanguage("hi"));
    settle(10);
    screenshot(dialog, "call-history-hi");
    runTask(l10n::selectLanguage("en"));
    click(findWidget(window.get(), "callHistory.close"));
    runTask(std::move(opening));
    // A closed dialog may already be deleted or may still exist hidden; either counts as closed.
    EXPECT_TRUE(window->findChildren<ui::AdaptiveDialog*>().isEmpty() ||
                !window->findChildren<ui::AdaptiveDialog*>().front()->isVisible());
}

// A server's odd "created" costs the row its time, never the list: the dialog builds every row from it.
TEST(CallHistoryRowTest, ACreatedTimeThatIsNoCalendarDateIsLeftOut) {
    // The separator belongs to the expected text even when the time is left out, so such a row
    // ends in " · ".
    const QString ended = call_status::text("ended") + QStringLiteral(" · ");
    struct Case {
        bj::value created;
        QString time;
    };
    // An empty time means the value must be dropped. The cases cover wrong types, a fraction,
    // dates outside the years 1 to 9999, and the two integer limits, which would overflow if
    // scaled to milliseconds.
    const std::vector<Case> cases = {
        {bj::value(1700000000), call_history::when(1700000000)},
        {bj::value("yesterday"), QString()},
        {bj::value(1.5), QString()},
        {bj::value(true), QString()},
        {bj::value(253402473600), QString()},  // 10000-01-03, in every time zone after the year 9999
        {bj::value(-62135769601), QString()},  // 0000-12-29, before the year 1 in every zone
        {bj::value(INT64_MIN), QString()},
        {bj::value(INT64_MAX), QString()},
    };
    for (const Case& c : cases) {
        const bj::object record{{"caller", "me"}, {"callee", "bob"}, {"state", "ended"}, {"created", c.created}};
        call_history::RowText row;
        ASSERT_NO_THROW(row = call_history::rowText(record, "me")) << bj::serialize(c.created);
        EXPECT_EQ(row.title, QStringLiteral("→ bob"));
        EXPECT_EQ(row.subtitle, ended + c.time) << bj::serialize(c.created);
    }
    // This is about three and a half days before the year 10000, so it falls in 9999 in every time
    // zone. The 23 characters are 10 for the date, a space, 8 for the time and 4 for the
    // milliseconds.
    EXPECT_EQ(call_history::when(253402000000).size(), 23) << "late in the year 9999 is still shown";
}

TEST(CallHistoryTimeTest, LocalTimeWithMilliseconds) {
    const QString shown = call_history::when(0);
    // The expected value is also built in local time, so the test holds in any time zone. Zero is
    // a real time here, not a missing one.
    EXPECT_EQ(shown, QDateTime::fromSecsSinceEpoch(0).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + ".000");
    EXPECT_EQ(shown.size(), 23);
}

}  // namespace
}  // namespace tavik::test
