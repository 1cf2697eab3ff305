/*
 * Drives the directory view in a real window through clicks, typing and menus, and checks its
 * rows, the callbacks it makes and the directory state behind it. The fixture seeds an account,
 * hands the view the controller together with callbacks that write to a log, and finds widgets by
 * object name. Opening, editing and deleting end up in that log, whereas pinning and archiving go
 * to the controller and are checked there and in the rows. These flag changes finish later, so
 * tests wait for them. The language is shared by the whole process, so a test that switches it
 * must switch back to English.
 */
#include "tavik_messenger/ui/switch.h"
#include "tavik_messenger/directory/directory_view.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>

#include <optional>
#include <vector>

#include "support/list_rows.h"
#include "support/memory_session_backend.h"
#include "support/widget_driver.h"
#include "tavik_messenger/directory/directory_list_fixture.h"
#include "tavik_messenger/directory/directory_row_delegate.h"
#include "tavik_messenger/directory/directory_row_model.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/segmented_selector.h"
#include "tavik_messenger/ui/snack_bar.h"
#include "tavik_messenger/ui/text_field.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik::test {
namespace {

using l10n::tr;
using namespace directory_row;

// The widget driver's wait (the directory fixture brings a second one).
bool eventually(const std::function<bool()>& done) {
    return test::waitUntil(done, 5000);
}

// What the callbacks were called with, in order: "openChat @aaa…", "newChat", ...
struct Calls {
    std::vector<std::string> log;
    // The callbacks capture this, so the Calls object must outlive a view that holds them and must
    // not be moved meanwhile. Each call builds a fresh set of callbacks over the same log, which
    // lets tests pass a new one to update().
    DirectoryActions actions(DirectoryController* directory) {
        DirectoryActions a;
        a.directory = directory;
        a.openChat = [this](const std::string& key) { log.push_back("openChat " + key); };
        a.openContact = [this](const std::string& id) { log.push_back("openContact " + id); };
        a.deleteContact = [this](const std::string& id) { log.push_back("deleteContact " + id); };
        a.deleteChat = [this](const std::string& key) { log.push_back("deleteChat " + key); };
        a.editContact = [this](const std::optional<std::string>& id) {
            // An empty id means a contact to be created; it is logged as "(new)" to tell it from
            // editing an existing one.
            log.push_back("editContact " + id.value_or("(new)"));
        };
        a.newChat = [this] { log.push_back("newChat"); };
        return a;
    }
};

class DirectoryViewTest : public DirectoryListTest {
protected:
    // Runs once for the suite, before a view is built, so that translated texts and the theme are
    // in place. Individual tests do not set English again, they count on it.
    static void SetUpTestSuite() {
        auto starting = l10n::initializeLanguage(std::make_shared<MemorySessionBackend>(std::string("en")), {},
                                                 QString(l10n::kAssetRoot));
        runTask(std::move(starting));
        ui::installTheme(ui::Theme{});
    }

    // Declared before the window on purpose: members are destroyed in reverse order, so the window
    // and the view it owns go first, while the log their callbacks point to still exists.
    Calls calls;
    QMainWindow window;
    DirectoryView* view = nullptr;

    // Seeds the lists before the view is built, so its first rows already come from the seeded
    // controller. The window takes ownership of the view, and the view member is just a pointer to
    // it. With withCommunities false the view gets an empty function.
    void open(bool withCommunities = true) {
        seedLists();
        std::function<void()> communities;
        if (withCommunities) communities = [this] { calls.log.push_back("communities"); };
        view = new DirectoryView(calls.actions(dir.get()), std::move(communities));
        window.setCentralWidget(view);
        showAt(&window, 520, 900);
    }
    Found<QListView> list() { return lookUp<QListView>(&window, "directoryView.list"); }
    QVariant data(const std::string& key, int role) { return rowOfKey(list(), key).data(role); }
    // Opens a row's menu the way a user does, by clicking its button. The button is painted by the
    // delegate and is no widget, so its place is worked out from the row's rectangle; scrolling
    // comes first because that rectangle is relative to the viewport. The result is null if no
    // menu turned up in time, so callers check it before use.
    QMenu* menuOf(const std::string& key) {
        const QModelIndex index = rowOfKey(list(), key);
        list()->scrollTo(index);
        const QRect button = DirectoryRowDelegate::menuButtonRect(list()->visualRect(index));
        clickRow(list(), key, Qt::LeftButton, button.center());
        QMenu* menu = nullptr;
        eventually([&] { return (menu = find<QMenu>(&window, "directoryView.menu")) && menu->isVisible(); });
        return menu;
    }
    // Finds an action by the last part of its object name, so "pinned" matches
    // "directoryView.menu.pinned" in every language. Returns null if the menu has no such action.
    QAction* item(QMenu* menu, const QString& value) {
        for (QAction* action : menu->actions())
            if (action->objectName() == "directoryView.menu." + value) return action;
        return nullptr;
    }
};

TEST_F(DirectoryViewTest, RowsShowTitleSubtitleLeadingAndBadge) {
    open();
    struct Case {
        std::string key, title;
        QString subtitle, avatar, icon, badge;
        bool pin = false;
    };
    const QString dot = " · ";
    // The title is the contact's name if there is one, else the peer's id, and a chat's own title
    // moves to the subtitle: chat B shows "carol" above "DH · Project". Without a title the
    // subtitle has the peer and the first six characters of the chat id. Badges are not capped, so
    // 100 unread messages show as "100".
    const std::vector<Case> cases = {
        {"@" + kChatA, "Bob", tr("s060") + dot + "@bob · aaaaaa", "B", "", "100"},
        {"@" + kChatB, "carol", "DH · Project", "C", "", "99", true},
        {"@" + kChatE, "Dave", "OTP · Dave", "D", "", ""},
        {"@" + kGroup, "group member", tr("s191") + dot + tr("s192"), "", "groups", ""},
        {"@" + kChannel, "channel member", tr("s190") + dot + tr("s193"), "", "campaign", ""},
        {"erin", "erin", tr("s194"), "E", "", "1"},
        {"frank", "frank", tr("s079"), "F", "", ""},
        {"dave", "Dave", "@dave", "D", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(rowOfKey(list(), c.key).isValid());
        EXPECT_EQ(data(c.key, Qt::DisplayRole).toString().toStdString(), c.title);
        EXPECT_EQ(data(c.key, SubtitleRole).toString(), c.subtitle);
        EXPECT_EQ(data(c.key, AvatarIconRole).toString(), c.icon);
        // A row with an icon, such as a group or channel, has no letter to compare.
        if (c.icon.isEmpty()) {
            EXPECT_EQ(data(c.key, AvatarTextRole).toString(), c.avatar);
        }
        EXPECT_EQ(data(c.key, BadgeRole).toString(), c.badge);
        EXPECT_EQ(data(c.key, PinIconRole).toBool(), c.pin);
        // Bold marks unread rows, so it has to agree with the badge in each case.
        EXPECT_EQ(data(c.key, BoldRole).toBool(), !c.badge.isEmpty());
    }
    // The archived chat is not listed; the pinned one comes first, in the directory's order.
    EXPECT_FALSE(rowOfKey(list(), "@" + kChatF).isValid());
    EXPECT_EQ(rowKeys(list()).first().toStdString(), "@" + kChatB);
    // The tooltip names the chat by its own title, "Project", although the row is headed "carol";
    // erin's conversation has no title and falls back to the id.
    EXPECT_EQ(data("@" + kChatB, MenuTooltipRole).toString(), tr("s198", {"Project"}));
    EXPECT_EQ(data("erin", MenuTooltipRole).toString(), tr("s198", {"erin"}));
}

TEST_F(DirectoryViewTest, ALanguageChangeRewritesTheRowsInPlace) {
    open();
    const QString english = data("erin", SubtitleRole).toString();
    // There is no update() call after the switch: the view has to rewrite its rows by itself. The
    // comparison with the saved English text shows that the row really changed.
    auto german = l10n::selectLanguage("de");
    runTask(std::move(german));
    EXPECT_EQ(data("erin", SubtitleRole).toString(), tr("s194"));
    EXPECT_NE(data("erin", SubtitleRole).toString(), english);
    EXPECT_EQ(need<ui::Switch>(&window, "directoryView.archived")->text(), tr("tools_archive"));
    // Restores the language for the tests that follow in this process.
    auto back = l10n::selectLanguage("en");
    runTask(std::move(back));
    EXPECT_EQ(data("erin", SubtitleRole).toString(), english);
}

TEST_F(DirectoryViewTest, ArchiveSwitchQueryAndModeFilterTheRows) {
    open();
    auto* archived = need<ui::Switch>(&window, "directoryView.archived");
    archived->setChecked(true);
    // The switch replaces the list instead of adding to it: with it on, the one archived chat is
    // the only row.
    EXPECT_EQ(rowKeys(list()), QStringList{QString::fromStdString("@" + kChatF)});
    archived->setChecked(false);
    EXPECT_FALSE(rowOfKey(list(), "@" + kChatF).isValid());

    // No row matches this query, so the list gives way to a label. Its text depends on the mode,
    // and seeing the contacts' text after the switch below proves that the query was kept.
    type(find(&window, "directoryView.search.input"), "nothing-like-it");
    auto* empty = need<QLabel>(&window, "directoryView.empty");
    EXPECT_TRUE(empty->isVisible());
    EXPECT_FALSE(list()->isVisible());
    EXPECT_EQ(empty->text(), tr("s189"));

    // The query stays when the mode changes.
    click(find(&window, "directoryView.mode.contacts"));
    EXPECT_TRUE(view->contactsMode());
    EXPECT_EQ(empty->text(), tr("s188"));
    EXPECT_FALSE(need(&window, "directoryView.archived")->isVisible());
    EXPECT_FALSE(need(&window, "directoryView.communities")->isVisible());
    auto* search = need<ui::TextField>(&window, "directoryView.search");
    // The kept query has to be cleared first, or "zo" would be typed onto its end and still match
    // nothing.
    search->lineEdit()->clear();
    type(search->lineEdit(), "zo");
    EXPECT_EQ(rowKeys(list()), QStringList{"zoe"});
    EXPECT_EQ(data("zoe", Qt::DisplayRole).toString(), QString("Zoë"));
    EXPECT_EQ(data("zoe", SubtitleRole).toString(), QString("@zoe"));
    EXPECT_EQ(data("zoe", AvatarTextRole).toString(), QString("Z"));
    // The contact's tooltip uses the id "zoe", not the display name "Zoë".
    EXPECT_EQ(data("zoe", MenuTooltipRole).toString(), tr("s195", {"zoe"}));
}

TEST_F(DirectoryViewTest, ClicksAndButtonsCallTheCallbacks) {
    open();
    ASSERT_TRUE(clickRow(list(), "@" + kChatA));
    click(find(&window, "directoryView.add"));
    click(find(&window, "directoryView.communities"));
    click(find(&window, "directoryView.mode.contacts"));
    ASSERT_TRUE(clickRow(list(), "bob"));
    click(find(&window, "directoryView.add"));
    // The add button is clicked twice and means a new chat in one mode and a new contact in the
    // other. Chat rows pass their key with the leading "@", contact rows the bare id.
    EXPECT_EQ(calls.log, (std::vector<std::string>{"openChat @" + kChatA, "newChat", "communities",
                                                   "openContact bob", "editContact (new)"}));
}

TEST_F(DirectoryViewTest, NoCommunitiesButtonWithoutItsCommand) {
    open(false);
    // The button still exists and is merely hidden, so it can be looked up by name.
    EXPECT_FALSE(need(&window, "directoryView.communities")->isVisible());
    EXPECT_TRUE(need(&window, "directoryView.add")->isVisible());
}

TEST_F(DirectoryViewTest, MenusFollowTheFlagsAndChangeThem) {
    open();
    const std::string a = "@" + kChatA;
    QMenu* menu = menuOf(a);
    ASSERT_NE(menu, nullptr);
    screenshot(menu, "directory-view-menu-en");
    EXPECT_EQ(item(menu, "pinned")->text(), tr("tools_pin"));
    EXPECT_EQ(item(menu, "archived")->text(), tr("tools_archive_chat"));
    EXPECT_EQ(item(menu, "delete")->text(), tr("s067"));
    item(menu, "pinned")->trigger();
    menu->close();
    // The change is stored asynchronously, so this waits for both the controller and the row.
    // Opening the next menu sooner could still show the old flag.
    ASSERT_TRUE(eventually([&] { return dir->pinned(a) && data(a, PinIconRole).toBool(); }));

    menu = menuOf(a);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(item(menu, "pinned")->text(), tr("tools_unpin"));
    item(menu, "archived")->trigger();
    menu->close();
    ASSERT_TRUE(eventually([&] { return dir->archived(a) && !rowOfKey(list(), a).isValid(); }));
    // Archiving leaves the pin untouched; the two flags are independent.
    EXPECT_TRUE(dir->pinned(a));

    // A community offers its page in place of deletion; both go to deleteChat.
    menu = menuOf("@" + kGroup);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(item(menu, "delete")->text(), tr("s090"));
    item(menu, "delete")->trigger();
    menu->close();
    menu = menuOf("erin");
    item(menu, "delete")->trigger();
    menu->close();

    click(find(&window, "directoryView.mode.contacts"));
    // The key "dave" is also a legacy conversation in the chats list. The mode decides which menu
    // appears, here the contact's with edit and delete.
    menu = menuOf("dave");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(item(menu, "edit")->text(), tr("s196"));
    EXPECT_EQ(item(menu, "delete")->text(), tr("s197"));
    item(menu, "edit")->trigger();
    menu->close();
    menu = menuOf("dave");
    item(menu, "delete")->trigger();
    menu->close();
    // Pinning and archiving left no entries, as the view handles them through the controller
    // without a callback.
    EXPECT_EQ(calls.log, (std::vector<std::string>{"deleteChat @" + kGroup, "deleteChat erin", "editContact dave",
                                                   "deleteContact dave"}));
}

TEST_F(DirectoryViewTest, AFailedFlagChangeShowsTheSnackBarAndKeepsTheRow) {
    open();
    const std::string b = "@" + kChatB;
    // Chat B is seeded as pinned, so the click asks to unpin it. As the write fails, the pin must
    // remain in both the controller and the row.
    storage->failWrites = true;
    QMenu* menu = menuOf(b);
    ASSERT_NE(menu, nullptr);
    item(menu, "pinned")->trigger();
    menu->close();
    ASSERT_TRUE(eventually([&] { return ui::SnackBar::of(view)->currentText() == tr("tools_save_error"); }));
    EXPECT_TRUE(dir->pinned(b));
    EXPECT_TRUE(data(b, PinIconRole).toBool());
}

TEST_F(DirectoryViewTest, AViewGoneDuringAFlagChangeIsLeftAlone) {
    open();
    const std::string a = "@" + kChatA;
    QMenu* menu = menuOf(a);
    ASSERT_NE(menu, nullptr);
    // The closed gate holds the write back, so the view can be deleted while the change is under
    // way. The failure set here would give the view an error to show once the gate opens.
    storage->gate = Gate::closedShared();
    storage->failWrites = true;
    item(menu, "pinned")->trigger();
    menu->close();
    // Lets the change start and reach the gate before the view goes.
    settle();
    // takeCentralWidget hands ownership back to the caller, so the view is deleted here and the
    // view member must not be used afterwards.
    delete window.takeCentralWidget();
    storage->gate->open();
    settle(100);
    // The late failure must not reach a snack bar in the window that remains, and chat A stays
    // unpinned because its write failed.
    EXPECT_EQ(ui::SnackBar::of(&window)->currentText(), QString());
    EXPECT_FALSE(dir->pinned(a));
}

TEST_F(DirectoryViewTest, UpdateChangesOnlyWhatChangedAndKeepsScrollAndCurrentRow) {
    open();
    // Enough rows to scroll.
    bj::object chats = module().at("chats").as_object();
    bj::array messages;
    for (int i = 0; i < 40; ++i) {
        // Thirty digits and a two-digit hex number make a 32-character id: i = 39 ends in "27".
        // Each of these chats gets one message from its peer, so it has something unread.
        const std::string id = std::string(30, '1') + QString("%1").arg(i, 2, 16, QChar('0')).toStdString();
        chats[id] = directChat(id, "me", "peer" + std::to_string(i));
        messages.push_back(message(i + 1, "peer" + std::to_string(i), "me", id));
    }
    seed({{"chats", chats}}, messages);
    // Seeding again creates a new controller, and the view still refers to the previous one until
    // it is given new actions.
    view->update(calls.actions(dir.get()));
    window.resize(520, 500);
    settle();
    ASSERT_GE(list()->model()->rowCount(), 40);
    QAbstractItemModelTester tester(list()->model(), QAbstractItemModelTester::FailureReportingMode::Warning);

    const std::string current = rowKeys(list()).at(30).toStdString();
    list()->setCurrentIndex(rowOfKey(list(), current));
    list()->verticalScrollBar()->setValue(700);
    // Read back because the scroll bar limits 700 to its own range; later checks compare with the
    // value it really took.
    const int scroll = list()->verticalScrollBar()->value();

    QSignalSpy changed(list()->model(), &QAbstractItemModel::dataChanged);
    QSignalSpy layout(list()->model(), &QAbstractItemModel::layoutChanged);
    QSignalSpy reset(list()->model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(list()->model(), &QAbstractItemModel::rowsInserted);

    // Same objects: nothing happens.
    view->update(calls.actions(dir.get()));
    EXPECT_EQ(changed.count() + layout.count() + reset.count(), 0);

    // The row in the middle is read: only that row changes, in place.
    ASSERT_GT(data(current, BadgeRole).toString().toInt(), 0);
    // The badge check above makes sure that there is something to mark, as an already read row
    // would give no change. The expected result is a single dataChanged from row 30 to row 30,
    // with no move and no insertion.
    auto marking = dir->markRead(current);
    runTask(std::move(marking));
    view->update(calls.actions(dir.get()));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 30);
    EXPECT_EQ(changed.at(0).at(1).toModelIndex().row(), 30);
    EXPECT_EQ(layout.count() + reset.count() + inserted.count(), 0);
    EXPECT_EQ(data(current, BadgeRole).toString(), QString());
    EXPECT_EQ(list()->verticalScrollBar()->value(), scroll);
    EXPECT_EQ(list()->currentIndex().data(KeyRole).toString().toStdString(), current);

    // A new chat comes in as an insertion; the current row stays.
    auto adding = dir->rememberCommunity(community(std::string(32, '9'), "group", "member"));
    runTask(std::move(adding));
    view->update(calls.actions(dir.get()));
    // Layout changes are not ruled out here, since a new row may also need a reorder; a reset is,
    // because it would lose the current row.
    EXPECT_EQ(reset.count(), 0);
    EXPECT_TRUE(rowOfKey(list(), "@" + std::string(32, '9')).isValid());
    EXPECT_EQ(list()->currentIndex().data(KeyRole).toString().toStdString(), current);
}

// The screens in each language, for looking at them (TAVIK_SCREENSHOTS).
class DirectoryViewLookTest : public DirectoryViewTest, public ::testing::WithParamInterface<const char*> {};

// Selects the language before the view is built, so the pictures show its first layout. The
// language code ends each picture's name, as in "directory-view-chats-hi", which keeps the runs
// from overwriting each other.
TEST_P(DirectoryViewLookTest, ChatsContactsAndEmpty) {
    auto selecting = l10n::selectLanguage(GetParam());
    runTask(std::move(selecting));
    open();
    const QString code = GetParam();
    EXPECT_GT(list()->model()->rowCount(), 0);
    screenshot(&window, "directory-view-chats-" + code);
    click(find(&window, "directoryView.mode.contacts"));
    screenshot(&window, "directory-view-contacts-" + code);
    type(find(&window, "directoryView.search.input"), "nothing-like-it");
    screenshot(&window, "directory-view-empty-" + code);
    auto back = l10n::selectLanguage("en");
    runTask(std::move(back));
}

INSTANTIATE_TEST_SUITE_P(Languages, DirectoryViewLookTest, ::testing::Values("en", "hi"));

// Takes the first character as a reader sees it, however many code units it has. The decomposed
// "e" plus U+0301 stays together and becomes a capital with its accent, the thumb keeps its skin
// tone, and the letter outside the basic plane is not cut in half. Empty text gives an empty
// string.
TEST(DirectoryRowTest, FirstGraphemeIsAWholeCharacterUpperCased) {
    EXPECT_EQ(firstGrapheme(""), QString());
    EXPECT_EQ(firstGrapheme("émile"), QString("É"));
    EXPECT_EQ(firstGrapheme(QString::fromUtf8("e\u0301mile")), QString::fromUtf8("E\u0301"));
    EXPECT_EQ(firstGrapheme(QString::fromUtf8("👍🏽 team")), QString::fromUtf8("👍🏽"));
    EXPECT_EQ(firstGrapheme(QString::fromUtf8("𝔸lpha")), QString::fromUtf8("𝔸"));
}

}  // namespace
}  // namespace tavik::test
