// The history search page on the real chat screen against the local server: messages sent through the
// composer are found by the page (decoded on the client), media mode lists the link text, and choosing a hit
// opens its conversation at the message.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "tavik_messenger/chat/chat_screen_fixture.h"
#include "tavik_messenger/chat_tools/history_browser.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {
namespace {

using test::runTask;
using test::waitUntil;

// Drives the history search page inside the chat screens of alice and bob, from sent messages to
// the opened hit. A test creates a cloud chat, sends texts through the composer and calls
// browseHistory(), whose task stays pending while the page is open. The test therefore keeps that
// task, works on the page, closes it by choosing a hit or going back, and only then runs the task
// to its end. Results are read from the page's scanner, which does not exist in search mode until
// the first query.
class HistorySearchTest : public test::ChatScreenTest {
public:
    static void SetUpTestSuite() {
        // This static function hides the base class's one, so the base setup runs only because it
        // is called here.
        ChatScreenTest::SetUpTestSuite();
        ui::Theme theme;
        theme.pageBackground = 0xFFF6F7FB;
        theme.appBarBackground = 0xFFF6F7FB;
        ui::installTheme(theme);
    }

protected:
    // Returns void because ASSERT_NE needs that, and a failed assertion leaves only this helper,
    // not the test. Sending is run to its end, so consecutive calls give messages in that order.
    static void say(Account& account, const QString& text) {
        auto* field = account.window->findChild<QPlainTextEdit*>("composer.input");
        ASSERT_NE(field, nullptr);
        field->setPlainText(text);
        runTask(account.screen()->send());
    }
    // Looked up afresh on each call: the result is null before the page opens and again after it
    // has closed, which the tests use as their signal.
    static HistoryBrowser* page(const Account& account) {
        return account.window->findChild<HistoryBrowser*>();
    }
    // Dereferences the scanner, so a search must have been started on this page before.
    static QStringList hitTexts(const HistoryBrowser& browser) {
        QStringList texts;
        for (const HistoryHit& hit : browser.scanner()->hits()) texts << hit.text;
        return texts;
    }
    static void search(HistoryBrowser& browser, const QString& query) {
        auto* field = test::need<ui::OutlinedLineEdit>(&browser, "historyQuery.input");
        field->setText(query);
        QTest::keyClick(field, Qt::Key_Return);
        // Before the first query the scanner is null, so its existence is part of the condition.
        // On later searches it already exists, and busy() is what holds the wait.
        ASSERT_TRUE(waitUntil([&] { return browser.scanner() && !browser.busy(); }));
    }
};

TEST_F(HistorySearchTest, FindsDecodedTextsAndOpensTheConversationAtTheHit) {
    Account& alice = open("alice");
    Account& bob = open("bob");
    ChatScreen& a = *alice.screen();
    const std::string key =
        runTask(a.directory().createChat(DirectoryController::newId(), "bob", "cloud", ""));
    a.openPeer(key);
    say(alice, "Hello Bob");
    say(alice, "see https://example.org/page");
    say(alice, "good night");

    ChatScreen& b = *bob.screen();
    cycle(b);
    // Bob has the list in front and no conversation open. The check at the end that the list is
    // gone therefore shows that choosing the hit opened the chat.
    ASSERT_TRUE(b.openConversation().listShown());
    auto browsing = b.browseHistory();
    ASSERT_TRUE(waitUntil([&] { return page(bob) != nullptr && page(bob)->isVisible(); }));
    HistoryBrowser& browser = *page(bob);
    EXPECT_EQ(browser.scanner(), nullptr);  // search mode waits for the query

    search(browser, "HELLO");
    EXPECT_EQ(hitTexts(browser), QStringList{"Hello Bob"});
    // The field and the line under it stand in the reading column with the results, not across the window.
    {
        // The widgets may have different parents, so their left edges are compared in the page's
        // coordinates.
        const auto left = [&](const QWidget* widget) { return widget->mapTo(&browser, QPoint(0, 0)).x(); };
        const QWidget* query = test::need(&browser, "historyQuery");
        const QWidget* scanned = test::need(&browser, "historyScanned");
        const QWidget* hit = test::need<QAbstractButton>(&browser, "historyHit.0");
        // A precondition for the width checks: in a window narrower than the reading column they
        // would pass without proving anything.
        ASSERT_GT(browser.width(), ui::spacing::kReadingMaxWidth + 2 * ui::spacing::kL);
        EXPECT_LE(query->width(), ui::spacing::kReadingMaxWidth - 2 * ui::spacing::kL);
        EXPECT_LE(scanned->width(), ui::spacing::kReadingMaxWidth - 2 * ui::spacing::kL);
        // The field starts one large spacing inside the row's edge; a pixel is allowed for
        // rounding.
        EXPECT_NEAR(left(query), left(hit) + ui::spacing::kL, 1);
        EXPECT_EQ(left(scanned), left(query));
    }
    // The query is trimmed first.
    search(browser, " \thello  ");
    EXPECT_EQ(hitTexts(browser), QStringList{"Hello Bob"});
    EXPECT_FALSE(test::need<QPushButton>(&browser, "historyMore")->isVisible());
    EXPECT_FALSE(test::need<QProgressBar>(&browser, "historyProgress")->isVisible());

    // An empty query filters nothing and lists all three messages, newest first.
    search(browser, "");
    EXPECT_EQ(hitTexts(browser), (QStringList{"good night", "see https://example.org/page", "Hello Bob"}));

    search(browser, "absent");
    EXPECT_TRUE(hitTexts(browser).isEmpty());
    EXPECT_TRUE(test::need<QLabel>(&browser, "historyEmpty")->isVisible());

    search(browser, "night");
    // Read before the click, because choosing the hit closes the page and the scanner goes with
    // it.
    const std::int64_t sequence = browser.scanner()->hits().at(0).sequence();
    auto* row = browser.findChild<QAbstractButton*>("historyHit.0");
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton);
    // Ends only now that the click has closed the page; run earlier, it would wait for a choice
    // nobody makes.
    runTask(std::move(browsing));
    EXPECT_EQ(page(bob), nullptr);
    EXPECT_FALSE(b.openConversation().listShown());
    EXPECT_EQ(b.openConversation().openKey(), key);
    EXPECT_EQ(b.openConversation().anchorSequence(), sequence);
}

TEST_F(HistorySearchTest, MediaModeStartsAtOnceAndListsLinks) {
    Account& alice = open("alice");
    open("bob");
    ChatScreen& a = *alice.screen();
    const std::string key =
        runTask(a.directory().createChat(DirectoryController::newId(), "bob", "cloud", ""));
    a.openPeer(key);
    say(alice, "plain words");
    // The scheme in capitals must still count as a link, while the message without an address
    // stays out of the list.
    say(alice, "docs at HTTP://example.org");

    auto browsing = a.browseHistory(true);
    // No query is typed here: the scanner has to appear by itself.
    ASSERT_TRUE(
        waitUntil([&] { return page(alice) != nullptr && page(alice)->scanner() && !page(alice)->busy(); }));
    EXPECT_EQ(hitTexts(*page(alice)), QStringList{"docs at HTTP://example.org"});
    test::need<QToolButton>(page(alice), "historyBack")->click();
    runTask(std::move(browsing));
    // Going back leaves the conversation that was open before in place and sets no message to jump
    // to.
    EXPECT_EQ(a.openConversation().openKey(), key);
    EXPECT_FALSE(a.openConversation().anchorSequence().has_value());
}

TEST_F(HistorySearchTest, ServerFailureShowsTheErrorAndMoreRetries) {
    Account& alice = open("alice");
    open("bob");
    ChatScreen& a = *alice.screen();
    const std::string key =
        runTask(a.directory().createChat(DirectoryController::newId(), "bob", "cloud", ""));
    a.openPeer(key);
    say(alice, "kept");

    auto browsing = a.browseHistory();
    ASSERT_TRUE(waitUntil([&] { return page(alice) != nullptr; }));
    HistoryBrowser& browser = *page(alice);
    // Set after the page is open and before the query, so it is the search's own history request
    // that gets the 500.
    server_.injectFault("/api/v1/history", devserver::Fault::reply(500, R"({"error":"internal"})"));
    // The helper returns after a failure too, since the page stops being busy either way.
    search(browser, "kept");
    EXPECT_TRUE(test::need<QLabel>(&browser, "historyError")->isVisible());
    auto* more = test::need<QPushButton>(&browser, "historyMore");
    ASSERT_TRUE(more->isVisible());
    // Must come before the click, so that the retry reaches the real route. The same button that
    // loads further results serves as the retry after an error.
    server_.clearFaults();
    more->click();
    ASSERT_TRUE(waitUntil([&] { return !browser.busy(); }));
    EXPECT_FALSE(test::need<QLabel>(&browser, "historyError")->isVisible());
    EXPECT_EQ(hitTexts(browser), QStringList{"kept"});
    test::need<QToolButton>(&browser, "historyBack")->click();
    runTask(std::move(browsing));
}

TEST_F(HistorySearchTest, Screenshots) {
    if (!test::screenshotsEnabled()) GTEST_SKIP() << "TAVIK_SCREENSHOTS not set";
    Account& alice = open("alice");
    open("bob");
    ChatScreen& a = *alice.screen();
    const std::string key =
        runTask(a.directory().createChat(DirectoryController::newId(), "bob", "cloud", ""));
    a.openPeer(key);
    say(alice,
        "The meeting moved to Thursday at 10, room 4B. Bring the printed plan and the budget sheet, "
        "we will go through every line of it before lunch.");
    say(alice, "Meeting notes: https://example.org/notes");
    // Together with the next message this puts Devanagari, skin tones, flags and joined emoji into
    // the pictures, next to Latin text and alone.
    say(alice, "मीटिंग गुरुवार को है 👍🏽 🇮🇳 नमस्ते 🏳️‍🌈👩‍👩‍👧🇮🇳");
    say(alice, "Meeting in Berlin 🇩🇪 🏳️‍🌈 👍🏽 c 🙂🇮🇳");
    for (const char* language : {"en", "hi"}) {
        // Selected before the page is opened, so that the page is built with that language's
        // texts.
        runTask(l10n::selectLanguage(language));
        auto browsing = a.browseHistory();
        ASSERT_TRUE(waitUntil([&] { return page(alice) != nullptr && page(alice)->isVisible(); }));
        // Each language searches for a word that occurs in the messages: "meeting" finds three of
        // them, the Hindi word one. The comparison goes through std::string because two char
        // pointers would be compared by address.
        search(*page(alice), language == std::string("en") ? "meeting" : "मीटिंग");
        test::screenshot(alice.window.get(), QStringLiteral("history-search-%1").arg(language));
        // The page is closed in each round so that the next one opens a new page in the other
        // language.
        test::need<QToolButton>(page(alice), "historyBack")->click();
        runTask(std::move(browsing));
    }
}

}  // namespace
}  // namespace tavik
