/*
 * Drives the chat screen's app bar, body and conversation column without accounts or a server, and
 * checks what they show for hand-built state. A test fills a request or view, passes it to
 * update(), then finds the widgets by object name and reads their text, visibility and geometry.
 * Clicks come back through callbacks that bump counters or record names. Many widget pointers are
 * taken once and used again after later updates, so the tests depend on updates filling widgets in
 * place. Widgets are shown at a fixed size before positions are compared, and after a resize the
 * tests wait for the layout.
 */
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "support/dialog_window.h"
#include "tavik_messenger/chat/chat_app_bar_actions.h"
#include "tavik_messenger/chat/chat_body.h"
#include "tavik_messenger/chat/conversation_column.h"
#include "tavik_messenger/chat/conversation_header.h"
#include "tavik_messenger/chat/plain_chat_app_bar.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/clamped_label.h"
#include "tavik_messenger/ui/elided_label.h"

namespace tavik {
namespace {

using test::find;
using test::need;

// The arguments are positional and mostly strings, so a swapped pair still compiles. In the tests
// an empty type means a direct chat, an empty role means a viewer who has not joined, and a
// community has a peer such as "community:k" with the chat id "k".
ChatEntry entry(std::string peer, std::string chatId, std::string mode, std::string type = "",
                std::string role = "", std::string title = "") {
    ChatEntry e;
    e.peer = std::move(peer);
    e.chatId = std::move(chatId);
    e.mode = std::move(mode);
    e.type = std::move(type);
    e.viewerRole = std::move(role);
    e.title = std::move(title);
    return e;
}

// A stand-in chat list: a pane with a few rows of text.
QWidget* standInList() {
    // Made without a parent: Screen hands it to setListPane(), and from then on the tests find it
    // by name below the window.
    auto* list = new QWidget;
    list->setObjectName("standInList");
    ui::setSurface(list, "page");
    auto* rows = new QVBoxLayout(list);
    for (const char* name : {"Bob", "Carol", "Project news"}) rows->addWidget(new QLabel(name, list));
    // The stretch takes the spare height, so the rows stay together at the top of a tall pane.
    rows->addStretch(1);
    return list;
}

// The screen as the chat screen puts it together without a presentation: the plain bar over the body.
struct Screen {
    Screen() : window(std::make_unique<QWidget>()) {
        auto* column = new QVBoxLayout(window.get());
        // Without margins the body is exactly as wide as the window, so a window resized to 850
        // tests the body's limit at 850.
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        bar = new PlainChatAppBar(window.get());
        body = new ChatBody(window.get());
        conversation = new ConversationColumn;
        body->setListPane(standInList());
        body->setConversation(conversation);
        column->addWidget(bar);
        // The stretch factor gives the body the height that the bar leaves over. That height
        // depends on the bar, so the tests compare with body->height() and not with the window's
        // height.
        column->addWidget(body, 1);
    }
    // The one owning member. The raw pointers below it are widgets in this window's tree and die
    // with it, so they must not be deleted separately.
    std::unique_ptr<QWidget> window;
    PlainChatAppBar* bar;
    ChatBody* body;
    ConversationColumn* conversation;
};

class ChatLayoutTest : public test::DialogWindowTest {
public:
    // Settles first so that pending layout and painting are in the picture. The language code ends
    // the name, for example "chat-two-pane-list-en", which keeps the rounds of a language loop
    // from overwriting each other.
    void shoot(QWidget* widget, const QString& name) {
        test::settle(30);
        test::screenshot(widget, name + "-" + QString::fromStdString(l10n::language()));
    }
};

TEST_F(ChatLayoutTest, TwoPanesFromEightHundredFiftyOfTheBodysOwnWidth) {
    EXPECT_TRUE(ChatBody::twoPanesFor(850));
    EXPECT_TRUE(ChatBody::twoPanesFor(1200));
    // The limit is checked on the fractional width: 849.9 must not be rounded up to 850.
    EXPECT_FALSE(ChatBody::twoPanesFor(849.9));
    EXPECT_FALSE(ChatBody::twoPanesFor(0));
    // Every ordered comparison with NaN is false, so "width >= 850" gives one pane here, while a
    // test turned round as "not below 850" would give two.
    EXPECT_FALSE(ChatBody::twoPanesFor(std::numeric_limits<double>::quiet_NaN()));

    Screen screen;
    QWidget* list = need(screen.window.get(), "standInList");
    auto* placeholder = need<QLabel>(screen.window.get(), "chatBody.placeholder");
    QWidget* divider = need(screen.window.get(), "chatBody.divider");

    test::showAt(screen.window.get(), 1200, 800);
    ASSERT_TRUE(screen.body->twoPanes());
    EXPECT_EQ(list->geometry(), QRect(0, 0, 300, screen.body->height()));
    // The divider takes the one pixel column right after the list's 300, so the conversation side
    // starts at x = 301.
    EXPECT_EQ(divider->geometry(), QRect(300, 0, 1, screen.body->height()));
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_EQ(placeholder->text(), l10n::tr("s113"));
    // With the list in front, the wide layout fills the conversation's side with the placeholder;
    // the conversation itself stays hidden until one is opened.
    EXPECT_FALSE(screen.conversation->isVisible());

    screen.body->setListShown(false);
    // In two panes setListShown(false) does not hide the list. It just swaps the placeholder for
    // the conversation.
    EXPECT_TRUE(list->isVisible());
    EXPECT_FALSE(placeholder->isVisible());
    EXPECT_TRUE(screen.conversation->isVisible());
    // 1200 less 300 for the list and 1 for the divider leaves 899.
    EXPECT_EQ(screen.conversation->geometry(), QRect(301, 0, 899, screen.body->height()));

    // Narrow: the conversation alone, then the list alone once it is back in front.
    screen.window->resize(600, 800);
    // The new width reaches the body through the layout, perhaps after resize() has returned, so
    // the test waits for the body and not for the window.
    ASSERT_TRUE(test::waitUntil([&] { return screen.body->width() == 600; }));
    EXPECT_FALSE(screen.body->twoPanes());
    EXPECT_FALSE(list->isVisible());
    EXPECT_FALSE(divider->isVisible());
    EXPECT_EQ(screen.conversation->geometry(), QRect(0, 0, 600, screen.body->height()));
    screen.body->setListShown(true);
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->geometry(), QRect(0, 0, 600, screen.body->height()));
    EXPECT_FALSE(screen.conversation->isVisible());
    // One pane has no empty side to fill, so the placeholder stays away although the list is in
    // front.
    EXPECT_FALSE(placeholder->isVisible());

    // The boundary on a real resize.
    for (const auto& [width, two] : {std::pair{850, true}, std::pair{849, false}}) {
        screen.window->resize(width, 800);
        // The width is copied into the lambda by name because C++17 does not let a lambda capture
        // a structured binding.
        ASSERT_TRUE(test::waitUntil([&, w = width] { return screen.body->width() == w; }));
        EXPECT_EQ(screen.body->twoPanes(), two) << width;
        EXPECT_EQ(divider->isVisible(), two) << width;
    }
}

TEST_F(ChatLayoutTest, PlainAppBarShowsTheAccountBackButtonAndCommands) {
    Screen screen;
    int backs = 0;
    int refreshes = 0;
    std::vector<QString> chosen;
    // Builds a fresh request for a given state: root means that the list is in front, and
    // refreshing is what turns the sync command off. Equal arguments give the same actions in the
    // same order, which the menu lookup further down depends on.
    const auto request = [&](bool root, bool refreshing) {
        ChatBarState state;
        state.listShown = root;
        state.refreshing = refreshing;
        state.entry = entry("bob", "c1", "cloud");
        state.peerText = "bob";
        ChatBarCommands commands;
        commands.refresh = [&] { ++refreshes; };
        commands.report = [] {};
        commands.block = [] {};
        AppBarRequest r;
        r.actions = chatAppBarActions(state, commands);
        r.isRoot = root;
        r.onBack = [&] { ++backs; };
        // The plain bar names the account; these are ignored.
        r.title = "ignored";
        if (!root) {
            // A menu of our own, to see the choice arrive.
            MenuAction menu;
            menu.icon = "more_vert";
            menu.tooltip = "More";
            menu.items = [] {
                // The divider takes a place of its own, so "b" becomes entry 2 of the opened menu.
                // Its flags are both set, and the test expects to see it checked.
                return std::vector<MenuEntry>{MenuItem{"a", "First"}, MenuDivider{}, MenuItem{"b", "Second", true, true}};
            };
            menu.onSelected = [&](const QString& value) { chosen.push_back(value); };
            // Added after the regular actions, so this menu's index is the number of actions less
            // one.
            r.actions.push_back(menu);
        }
        return r;
    };
    test::showAt(screen.window.get(), 900, 600);
    screen.bar->update(request(true, false), "alice", "online");
    auto* title = need<ui::ElidedLabel>(screen.window.get(), "chatAppBar.title");
    auto* status = need<ui::ElidedLabel>(screen.window.get(), "chatAppBar.status");
    auto* back = need<QToolButton>(screen.window.get(), "chatAppBar.back");
    EXPECT_EQ(title->text(), "Tavik · alice");
    EXPECT_EQ(status->text(), "online");
    // QFont::pixelSize() gives -1 for a font sized in points, so this compares real sizes as long
    // as both labels set theirs in pixels.
    EXPECT_LT(status->font().pixelSize(), title->font().pixelSize());
    EXPECT_FALSE(back->isVisible());
    auto* sync = find<QToolButton>(screen.window.get(), "chatAppBar.sync");
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(sync->toolTip(), l10n::tr("s092"));
    test::click(sync);
    EXPECT_EQ(refreshes, 1);

    // A conversation in front: back button, the same buttons reused, a disabled refresh, a working menu.
    screen.bar->update(request(false, true), "alice", "syncing");
    EXPECT_TRUE(back->isVisible());
    EXPECT_EQ(back->toolTip(), l10n::tr("s082"));
    test::click(back);
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(status->text(), "syncing");
    sync = find<QToolButton>(screen.window.get(), "chatAppBar.sync");
    EXPECT_FALSE(sync->isEnabled());
    // A click on the disabled button must not reach the command, so the count stays at the 1 from
    // the first click.
    test::click(sync);
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(need<QToolButton>(screen.window.get(), "chatAppBar.shield")->isVisible());

    // The bar opens a menu by its action index. The request is built again just to count its
    // actions.
    QMenu* menu = screen.bar->openMenu(static_cast<int>(request(false, true).actions.size()) - 1);
    ASSERT_NE(menu, nullptr);
    const auto entries = menu->actions();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_TRUE(entries[1]->isSeparator());
    EXPECT_TRUE(entries[2]->isChecked());
    entries[2]->trigger();
    // The callback receives the item's value, "b", and not its label, "Second".
    EXPECT_EQ(chosen, std::vector<QString>{"b"});
    menu->close();

    // Back to the list: fewer commands, the extra buttons hidden.
    screen.bar->update(request(true, false), "alice", "online");
    // Holds both when the button has been removed and when it is kept but hidden.
    EXPECT_FALSE(find<QToolButton>(screen.window.get(), "chatAppBar.shield") != nullptr &&
                 need<QToolButton>(screen.window.get(), "chatAppBar.shield")->isVisible());
    EXPECT_FALSE(back->isVisible());
    // Refreshes reuse the bar's buttons instead of adding new ones.
    const auto buttons = screen.bar->findChildren<QToolButton*>().size();
    screen.bar->update(request(false, true), "alice", "syncing");
    screen.bar->update(request(true, false), "alice", "online");
    EXPECT_EQ(screen.bar->findChildren<QToolButton*>().size(), buttons);
}

TEST_F(ChatLayoutTest, CommandsThatDoNotFitMoveIntoTheOverflowMenu) {
    Screen screen;
    // Commands write their names here in the order they run, which shows both that the right one
    // ran and that no other did.
    std::vector<std::string> ran;
    ChatBarCommands commands;
    commands.browseHistory = [&] { ran.push_back("search"); };
    commands.browseMedia = [&] { ran.push_back("media"); };
    commands.agents = [&] { ran.push_back("agents"); };
    commands.notificationSettings = [&] { ran.push_back("notifications"); };
    commands.keyDialog = [&] { ran.push_back("keys"); };
    commands.report = [&] { ran.push_back("report"); };
    commands.block = [&] { ran.push_back("block"); };
    commands.refresh = [&] { ran.push_back("refresh"); };
    commands.logout = [&] { ran.push_back("logout"); };
    ChatBarState state;
    state.listShown = false;
    state.entry = entry("bob", "", "legacy");
    state.peerText = "bob";
    AppBarRequest request;
    request.actions = chatAppBarActions(state, commands);
    request.isRoot = false;
    // Taken from the built actions and not from the number of commands set above, because
    // chatAppBarActions() decides from the state what goes into the bar.
    const int count = static_cast<int>(request.actions.size());

    test::showAt(screen.window.get(), 1200, 800);
    screen.bar->update(request, "alice", "online");
    EXPECT_EQ(screen.bar->shownCommands(), count);
    EXPECT_FALSE(need(screen.window.get(), "chatAppBar.overflow")->isVisible());
    // With everything in the bar there is nothing to list, and openOverflow() answers null instead
    // of an empty menu.
    EXPECT_EQ(screen.bar->openOverflow(), nullptr);

    screen.window->resize(480, 800);
    ASSERT_TRUE(test::waitUntil([&] { return screen.bar->width() == 480; }));
    // How many commands fit depends on button and text sizes, so the test asks for some but not
    // all of them instead of an exact number.
    const int shown = screen.bar->shownCommands();
    EXPECT_LT(shown, count);
    EXPECT_GT(shown, 0);
    EXPECT_TRUE(need(screen.window.get(), "chatAppBar.overflow")->isVisible());
    // The title keeps a readable width: commands move to the overflow before it shrinks below 100
    // pixels.
    EXPECT_GE(need(screen.window.get(), "chatAppBar.title")->width(), 100);
    // Sign-out comes last in the actions, so it is among the first to leave the bar.
    EXPECT_FALSE(need(screen.window.get(), "chatAppBar.logout")->isVisible());

    // The overflow lists the rest in order; the last is sign-out, and choosing it runs it.
    QMenu* menu = screen.bar->openOverflow();
    ASSERT_NE(menu, nullptr);
    const auto entries = menu->actions();
    // Shown and listed commands must add up to the whole: if 5 stay in the bar, the menu has count
    // - 5 entries, with none lost or listed twice.
    ASSERT_EQ(entries.size(), count - shown);
    EXPECT_EQ(entries.last()->text(), l10n::tr("s093"));
    entries.last()->trigger();
    // Sign-out is the single name recorded, so neither resizing the bar nor opening the menu ran a
    // command.
    EXPECT_EQ(ran, std::vector<std::string>{"logout"});
    menu->close();
}

// Counts how often the column calls back. The lambdas hold this object's address, so it has to
// stay in place for as long as one of them can run.
struct Calls {
    int retry = 0, addContact = 0, communityInfo = 0, join = 0, drop = 0;
    ConversationCallbacks callbacks() {
        // Filled by position: the order here has to follow the order of the fields in
        // ConversationCallbacks.
        return {[this] { ++retry; }, [this] { ++addContact; }, [this] { ++communityInfo; }, [this] { ++join; },
                [this] { ++drop; }};
    }
};

TEST_F(ChatLayoutTest, ConnectionBannerSaysWhatThePollIsDoing) {
    ConversationColumn column;
    Calls calls;
    test::showAt(&column, 700, 600);
    auto* banner = need(&column, "conversation.banner");
    auto* text = need<QLabel>(&column, "conversation.bannerText");
    auto* retry = need<QPushButton>(&column, "conversation.retry");
    struct Case {
        bool failed, refreshing;
        const char* key;  // null: no banner
        bool retryEnabled;
    };
    // A refresh without an earlier failure shows no banner. After a failure the text depends on
    // whether a new try is running, and during that try the retry button is off. In the rows
    // without a banner the last value is not read.
    for (const Case& c : {Case{false, false, nullptr, true}, Case{false, true, nullptr, false},
                          Case{true, false, "tools_connection_error", true}, Case{true, true, "tools_reconnecting", false}}) {
        SCOPED_TRACE(testing::Message() << c.failed << c.refreshing);
        ConversationView view;
        view.entry = entry("bob", "c1", "cloud");
        view.refreshFailed = c.failed;
        view.refreshing = c.refreshing;
        column.update(view, calls.callbacks());
        EXPECT_EQ(banner->isVisible(), c.key != nullptr);
        // Must come before the texts are compared, since there is no key to translate in these
        // rows.
        if (c.key == nullptr) continue;
        EXPECT_EQ(text->text(), l10n::tr(c.key));
        EXPECT_EQ(retry->text(), l10n::tr("tools_retry"));
        const int before = calls.retry;
        test::click(retry);
        // Compares the change and not the total, because the counter runs on through the rows: the
        // third row adds 1 and the fourth, with the button off, adds 0.
        EXPECT_EQ(calls.retry - before, c.retryEnabled ? 1 : 0);
    }
    // The widgets were filled in place, never made anew.
    EXPECT_EQ(find<QPushButton>(&column, "conversation.retry"), retry);

    ConversationView withError;
    withError.draftError = "The draft could not be saved";
    column.update(withError, calls.callbacks());
    EXPECT_TRUE(need(&column, "conversation.draftError")->isVisible());
    EXPECT_EQ(need<QLabel>(&column, "conversation.draftError")->text(), "The draft could not be saved");
    // A view carries the whole state, so an update with a default one takes the earlier draft
    // error away.
    column.update(ConversationView{}, calls.callbacks());
    EXPECT_FALSE(need(&column, "conversation.draftError")->isVisible());
}

TEST_F(ChatLayoutTest, WriteBarReadsOnlyOffersToJoinOrGivesWayToTheComposer) {
    ConversationColumn column;
    auto* composer = new QLabel("composer");
    column.setComposer(composer);
    auto* timeline = new QLabel("timeline");
    column.setTimeline(timeline);
    // Once a timeline has been set, no widget named "conversation.timeline" is left in the column.
    EXPECT_EQ(find(&column, "conversation.timeline"), nullptr);
    Calls calls;
    test::showAt(&column, 700, 600);
    struct Case {
        const char* name;
        ChatEntry entry;
        const char* barKey;  // null: the composer instead
        bool join;
    };
    // The role decides within one type: in a channel a member reads, an admin writes and an
    // outsider is offered to join. In a group a member writes, and an outsider gets the same kind
    // of offer with a text of its own.
    const std::vector<Case> cases{
        {"direct chat", entry("bob", "c1", "cloud"), nullptr, false},
        {"channel member", entry("community:k", "k", "cloud", "channel", "member"), "s109", false},
        {"channel admin", entry("community:k", "k", "cloud", "channel", "admin"), nullptr, false},
        {"channel outsider", entry("community:k", "k", "cloud", "channel"), "s107", true},
        {"group outsider", entry("community:g", "g", "cloud", "group"), "s108", true},
        {"group member", entry("community:g", "g", "cloud", "group", "member"), nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConversationView view;
        view.entry = c.entry;
        column.update(view, calls.callbacks());
        EXPECT_TRUE(timeline->isVisible());
        EXPECT_EQ(need(&column, "conversation.writeBar")->isVisible(), c.barKey != nullptr);
        // Together with the line above: the write bar and the composer take turns, never both and
        // never neither.
        EXPECT_EQ(composer->isVisible(), c.barKey == nullptr);
        if (c.barKey == nullptr) continue;
        auto* readOnly = need<QLabel>(&column, "conversation.readOnly");
        auto* join = need<QPushButton>(&column, "conversation.join");
        EXPECT_EQ(join->isVisible(), c.join);
        // Inside the write bar the join button and the read-only line exclude each other as well.
        EXPECT_EQ(readOnly->isVisible(), !c.join);
        if (c.join) {
            EXPECT_EQ(join->text(), l10n::tr(c.barKey));
            test::click(join);
            EXPECT_EQ(calls.join, 1);
            // Set back so that the next outsider row can again expect exactly one call.
            calls.join = 0;
        } else {
            EXPECT_EQ(readOnly->text(), l10n::tr(c.barKey));
        }
    }
}

TEST_F(ChatLayoutTest, TheReplyBarIsClampedAndCloseable) {
    ConversationColumn column;
    Calls calls;
    test::showAt(&column, 900, 600);
    ConversationView view;
    view.entry = entry("bob", "c1", "dh");
    column.update(view, calls.callbacks());
    EXPECT_FALSE(need(&column, "conversation.reply")->isVisible());

    // The sentence has 61 characters with its last space, so eight copies make 488, more than two
    // lines hold at this width.
    const QString longText = QString("A long message that waits for the server's preparation step. ").repeated(8);
    view.replyQuote = std::pair{QString("Carol"), longText};
    column.update(view, calls.callbacks());
    // The shown lines depend on the label's final width, so the layout has to be done before they
    // are read.
    test::settle();
    EXPECT_TRUE(need(&column, "conversation.reply")->isVisible());
    EXPECT_EQ(need<ui::ElidedLabel>(&column, "conversation.replyAuthor")->text(), "Carol");
    EXPECT_EQ(need<ui::ClampedLabel>(&column, "conversation.replyText")->shownLines().size(), 2);
    auto* close = need<QToolButton>(&column, "conversation.replyClose");
    EXPECT_EQ(close->toolTip(), l10n::tr("s066"));
    test::click(close);
    EXPECT_EQ(calls.drop, 1);
}

TEST_F(ChatLayoutTest, ClampedTextKeepsItsLinesAndMarksWhatIsLeftOut) {
    // The argument is the greatest number of lines. The label is never shown: linesFor() is given
    // the width directly.
    ui::ClampedLabel label(3);
    const QString ellipsis(QChar(0x2026));
    struct Case {
        const char* name;
        QString text;
        int width;
        qsizetype lines;
        bool cut;
    };
    // Five short lines become three, the last one ending in the ellipsis. The 2000 letters without
    // a space have no word break, so they must be split inside the word and then cut in the same
    // way.
    const std::vector<Case> cases{
        {"short", "ok", 300, 1, false},
        {"line breaks", "one\ntwo", 300, 2, false},
        {"more lines than allowed", "1\n2\n3\n4\n5", 300, 3, true},
        {"one long word", QString(2000, 'w'), 300, 3, true},
        // Longer than what is laid out, yet all of that fits a very wide line: still marked as cut.
        {"beyond the layout limit", QString(20000, 'x'), 1000000, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        label.setText(c.text);
        const QStringList lines = label.linesFor(c.width);
        // Stops the test here on a wrong count, because last() must not be called on an empty
        // list.
        ASSERT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines.last().endsWith(ellipsis), c.cut);
        // The ellipsis counts too: a cut line has to give up enough text for the mark to fit
        // within the width.
        for (const QString& line : lines) EXPECT_LE(label.fontMetrics().horizontalAdvance(line), c.width);
    }
}

TEST_F(ChatLayoutTest, ProtectionLineTakesTheFirstRuleThatHolds) {
    struct Case {
        const char* mode;
        bool enabled, unlocked, required;
        const char* key;
    };
    // The row order follows the rules. Mode otp gives s097 although all three flags are set. Two
    // legacy rows differ just in the enabled flag and give s100 and s102, so that flag counts
    // before the required one. Mode dh without it gives s101 whatever the other two flags are.
    const std::vector<Case> cases{
        {"otp", true, true, true, "s097"},     {"cloud", true, true, true, "s098"},
        {"dh", true, true, false, "s099"},     {"legacy", true, false, true, "s100"},
        {"dh", false, true, false, "s101"},    {"dh", false, false, true, "s101"},
        {"legacy", false, false, true, "s102"}, {"legacy", false, true, false, "s103"},
    };
    ConversationColumn column;
    test::showAt(&column, 700, 600);
    Calls calls;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << c.enabled << c.unlocked << c.required);
        // Checks the rule by itself first; the label further down then shows that the column
        // passes the same four values on. EXPECT_STREQ compares the characters, where EXPECT_EQ
        // would compare two addresses.
        EXPECT_STREQ(protectionLineKey(c.mode, c.enabled, c.unlocked, c.required), c.key);
        ConversationView view;
        view.showHeader = true;
        // One side is made a std::string so that the text is compared and not two pointers. A
        // legacy chat is given no chat id.
        view.entry = entry("bob", c.mode == std::string("legacy") ? "" : "c1", c.mode);
        view.peerText = "bob";
        view.dhEnabled = c.enabled;
        view.dhUnlocked = c.unlocked;
        view.dhRequired = c.required;
        column.update(view, calls.callbacks());
        EXPECT_EQ(need<QLabel>(&column, "conversationHeader.protection")->text(), l10n::tr(c.key));
    }
}

TEST_F(ChatLayoutTest, HeaderShowsTheRecipientOrTheCommunity) {
    ConversationColumn column;
    test::showAt(&column, 700, 600);
    Calls calls;
    ConversationView view;
    view.entry = entry("bob", "c1", "cloud", "", "", "Plans");
    view.peerText = "bob";
    column.update(view, calls.callbacks());
    // A title and a peer are not enough: the header stays hidden until the view asks for it.
    EXPECT_FALSE(need(&column, "conversationHeader")->isVisible());

    view.showHeader = true;
    view.contactName = "Bob B.";
    view.isContact = true;
    column.update(view, calls.callbacks());
    auto* peer = need<QLineEdit>(&column, "conversationHeader.peer.input");
    EXPECT_EQ(peer->text(), "bob");
    EXPECT_TRUE(peer->isReadOnly());
    EXPECT_EQ(need<QLabel>(&column, "conversationHeader.title")->text(), "Plans");
    EXPECT_TRUE(need(&column, "conversationHeader.contactName")->isVisible());
    auto* add = need<QToolButton>(&column, "conversationHeader.addContact");
    EXPECT_EQ(add->toolTip(), l10n::tr("s095"));
    test::click(add);
    EXPECT_EQ(calls.addContact, 1);

    // Not a contact, no title, no peer: those lines go, the button cannot add anyone.
    view.entry = entry("", "", "legacy");
    view.peerText = "";
    // The contact's name is still in the view, so this flag alone has to take the name line away.
    view.isContact = false;
    column.update(view, calls.callbacks());
    EXPECT_FALSE(need(&column, "conversationHeader.title")->isVisible());
    EXPECT_FALSE(need(&column, "conversationHeader.contactName")->isVisible());
    EXPECT_FALSE(add->isEnabled());

    view.entry = entry("community:k", "k", "cloud", "channel", "member", "News");
    column.update(view, calls.callbacks());
    // The peer field is hidden and not removed, so need() still finds it and the header can change
    // back to a direct chat.
    EXPECT_FALSE(need(&column, "conversationHeader.peer")->isVisible());
    EXPECT_EQ(need<QLabel>(&column, "conversationHeader.communityTitle")->text(), "News");
    auto* info = need<QPushButton>(&column, "conversationHeader.communityInfo");
    // The text is put together from two entries: s190 is translated first and then set into s094.
    EXPECT_EQ(info->text(), l10n::tr("s094", {l10n::tr("s190")}));
    test::click(info);
    EXPECT_EQ(calls.communityInfo, 1);
}

TEST_F(ChatLayoutTest, ALanguageChangeRetranslatesTheShownTexts) {
    Screen screen;
    ConversationView view;
    view.showHeader = true;
    view.entry = entry("bob", "c1", "otp");
    view.peerText = "bob";
    view.refreshFailed = true;
    // Empty callbacks are enough here, as nothing in this test is clicked.
    screen.conversation->update(view, {});
    screen.body->setListShown(false);
    test::showAt(screen.window.get(), 1200, 800);
    // Kept as a string of its own, so it still holds the English text after the label has changed.
    const QString english = need<QLabel>(screen.window.get(), "conversation.bannerText")->text();

    // No update() follows the switch, so the widgets have to translate their texts again by
    // themselves.
    language("hi");
    // The placeholder is among them although it is hidden while a conversation is in front: hidden
    // texts must follow the language too, or they would come back in the old one.
    const std::vector<std::pair<QString, QString>> shown{
        {need<QLabel>(screen.window.get(), "conversation.bannerText")->text(),
         l10n::tr("tools_connection_error")},
        {need<QLabel>(screen.window.get(), "conversationHeader.protection")->text(), l10n::tr("s097")},
        {need<QLabel>(screen.window.get(), "chatBody.placeholder")->text(), l10n::tr("s113")},
        {need(screen.window.get(), "chatAppBar.back")->toolTip(), l10n::tr("s082")},
    };
    for (const auto& [text, expected] : shown) EXPECT_EQ(text, expected);
    // Guards against a translation that falls back to English, with which the comparisons above
    // would pass even if nothing had changed.
    EXPECT_NE(shown[0].first, english);
}

TEST_F(ChatLayoutTest, Screenshots) {
    if (!test::screenshotsEnabled()) GTEST_SKIP() << "TAVIK_SCREENSHOTS is not set";
    for (const char* code : {"en", "hi"}) {
        language(code);
        Screen screen;
        ChatBarCommands commands;
        // The commands share one type, so a loop over their addresses gives them all an empty
        // function.
        for (auto* command : {&commands.browseHistory, &commands.browseMedia, &commands.report, &commands.block,
                              &commands.agents, &commands.callHistory, &commands.startCall, &commands.settings,
                              &commands.notificationSettings, &commands.keyDialog, &commands.toggleImages,
                              &commands.deleteChat, &commands.refresh, &commands.logout}) {
            *command = [] {};
        }
        ChatBarState state;
        state.entry = entry("bob", "c1", "dh");
        state.peerText = "bob";
        AppBarRequest request;
        request.actions = chatAppBarActions(state, commands);
        screen.bar->update(request, "alice", l10n::tr("tools_reconnecting"));

        test::showAt(screen.window.get(), 1200, 800);
        shoot(screen.window.get(), "chat-two-pane-list");
        screen.window->resize(600, 800);
        shoot(screen.window.get(), "chat-one-pane-list");

        state.listShown = false;
        // The actions were computed from the state at that time, so changing listShown has no
        // effect on the bar until they are built again and passed to update().
        request.actions = chatAppBarActions(state, commands);
        request.isRoot = false;
        screen.bar->update(request, "alice", "online");
        screen.body->setListShown(false);
        ConversationView view;
        view.showHeader = true;
        view.entry = state.entry;
        view.peerText = "bob";
        view.contactName = "Bob Example";
        view.isContact = true;
        view.dhEnabled = true;
        view.refreshFailed = true;
        view.draftError = l10n::tr("tools_connection_error");
        view.replyQuote = std::pair{QString("Carol"), QString("Can we move the meeting to Thursday? ").repeated(4)};
        screen.conversation->update(view, {});
        shoot(screen.window.get(), "chat-one-pane-conversation");
        // The same width at which the overflow test expects some of the commands to leave the bar.
        screen.window->resize(480, 800);
        shoot(screen.window.get(), "chat-narrowest-conversation");
        screen.window->resize(1200, 800);
        shoot(screen.window.get(), "chat-two-pane-conversation");

        ConversationView channel;
        channel.showHeader = true;
        // With no role the viewer is an outsider, so this picture shows the offer to join.
        channel.entry = entry("community:k", "k", "cloud", "channel", "", "Project news");
        screen.conversation->update(channel, {});
        shoot(screen.window.get(), "chat-channel-join");
        // As a member the same channel turns read-only. With both refresh flags set, the banner
        // says that it is reconnecting and its retry button is off.
        channel.entry.viewerRole = "member";
        channel.refreshFailed = true;
        channel.refreshing = true;
        screen.conversation->update(channel, {});
        shoot(screen.window.get(), "chat-channel-read-only");
    }
}

}  // namespace
}  // namespace tavik
