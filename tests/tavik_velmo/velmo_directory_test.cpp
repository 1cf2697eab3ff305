/*
 * Drives the directory widget, with its chats page and its contacts page, in a real window over
 * seeded data, and checks what the rows hold, what is painted and which callbacks run. open()
 * seeds the data, builds the widget with callbacks from actions() that write to log, and makes it
 * the window's central widget. Tests then act by row key or object name and compare log, model
 * data or the directory's flags. Page slides, sheets and flag writes finish over the event loop,
 * so steps that depend on them wait with eventually(). The language is shared by the whole
 * process, so tests that change it set it back to English.
 */
#include "tavik_velmo/velmo_directory.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>

#include <optional>
#include <vector>

#include "support/ink.h"
#include "support/list_rows.h"
#include "support/memory_session_backend.h"
#include "support/widget_driver.h"
#include "tavik_messenger/ui/switch.h"
#include "tavik_messenger/directory/directory_list_fixture.h"
#include "tavik_messenger/directory/directory_row_model.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/bottom_sheet.h"
#include "tavik_messenger/ui/snack_bar.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/theme.h"
#include "tavik_velmo/velmo_theme.h"

namespace tavik::test {
namespace {

using l10n::tr;
using namespace directory_row;

// Waits with a longer limit than the plain waitUntil() call and gives false when the time runs
// out. Wrap it in an assertion wherever the following steps depend on the condition.
bool eventually(const std::function<bool()>& done) {
    return test::waitUntil(done, 5000);
}

// The directory, the storage and the seeding come from the base class. C++ destroys the members of
// this class before those of its base, so the window and the list in it are gone before the
// directory that the list points to.
class VelmoDirectoryTest : public DirectoryListTest {
protected:
    static void SetUpTestSuite() {
        auto starting = l10n::initializeLanguage(std::make_shared<MemorySessionBackend>(std::string("en")), {},
                                                 QString(l10n::kAssetRoot));
        runTask(std::move(starting));
        ui::installTheme(velmo::velmoTheme());
    }

    std::vector<std::string> log;
    QMainWindow window;
    // Null until open() has run. The window owns the widget, so this pointer must not be used once
    // the central widget has been taken out and deleted.
    velmo::VelmoDirectory* list = nullptr;

    // Each callback writes one line with its argument to log, so a test can compare the calls and
    // their order at once. Every call builds a fresh bundle over the same directory, which lets
    // update() be tested with actions that mean the same as before.
    DirectoryActions actions() {
        DirectoryActions a;
        a.directory = dir.get();
        a.openChat = [this](const std::string& key) { log.push_back("openChat " + key); };
        a.openContact = [this](const std::string& id) { log.push_back("openContact " + id); };
        a.deleteContact = [this](const std::string& id) { log.push_back("deleteContact " + id); };
        a.deleteChat = [this](const std::string& key) { log.push_back("deleteChat " + key); };
        a.editContact = [this](const std::optional<std::string>& id) {
            // A missing id means that a new contact is to be made; the marker keeps that apart
            // from editing an existing one.
            log.push_back("editContact " + id.value_or("(new)"));
        };
        a.newChat = [this] { log.push_back("newChat"); };
        return a;
    }
    void open() {
        // The seeding comes first so that the widget finds its rows when it is built.
        seedLists();
        list = new velmo::VelmoDirectory(actions());
        window.setCentralWidget(list);
        showAt(&window, 480, 900);
    }
    Found<QListView> chats() { return lookUp<QListView>(&window, "velmoDirectory.chats"); }
    Found<QListView> contacts() { return lookUp<QListView>(&window, "velmoDirectory.contacts"); }
    // An invalid index gives an empty QVariant, so a row that isn't there reads as an empty string
    // or false. Check the row itself first where an empty value is what you expect.
    QVariant data(QListView* view, const std::string& key, int role) { return rowOfKey(view, key).data(role); }
    ui::BottomSheet* sheet() { return window.findChild<ui::BottomSheet*>(); }
    // Opens the sheet of a row by a long press and waits for it.
    ui::BottomSheet* sheetOf(QListView* view, const std::string& key) {
        // Null when the row couldn't be pressed. The result of the wait isn't passed on, so
        // callers assert that they got a sheet.
        if (!longPressRow(view, key)) return nullptr;
        eventually([&] { return sheet() != nullptr && sheet()->isVisible(); });
        return sheet();
    }
    QString rowText(int n) {
        auto* row = find<QPushButton>(&window, QString("actionsSheet.row.%1").arg(n));
        // A missing row gives an empty text, so the comparison in the test fails with a message
        // instead of crashing on a null pointer.
        return row ? row->text() : QString();
    }
    void tapRow(int n) {
        click(find(&window, QString("actionsSheet.row.%1").arg(n)));
        // Waits until the sheet is gone; otherwise the next sheetOf() could find this one while it
        // is closing.
        eventually([&] { return sheet() == nullptr; });
    }
    std::string lang() { return l10n::language(); }
};

TEST_F(VelmoDirectoryTest, RowsShowTitleSubtitleAvatarAndTrailing) {
    open();
    struct Case {
        std::string key;
        QString title, subtitle, avatar, icon, badge;
        bool clock = false;
    };
    const QString dot = " · ";
    // Keys with a leading @ belong to chats. The keys "erin" and "frank" are people with a
    // conversation but no chat, named by their plain name. The last field is set only for the row
    // that must show as pending.
    const std::vector<Case> cases = {
        // 100 unread read as "99+", 99 (the next row) as they are.
        {"@" + kChatA, "Bob", tr("s060") + dot + "@bob", "B", "", "99+"},
        // Pinned: the mark before the title, the avatar from the plain title; the title equal to the shown
        // title is left out of the subtitle.
        {"@" + kChatB, "📌 Project", "DH · @carol", "P", "", "99"},
        // The stored title equals the contact name.
        {"@" + kChatE, "Dave", "OTP · @dave", "D", "", ""},
        {"@" + kGroup, "group member", tr("s191"), "", "groups", ""},
        {"@" + kChannel, "channel member", tr("s190"), "", "campaign", ""},
        {"erin", "erin", "LEGACY · @erin", "E", "", "1"},
        {"frank", "frank", "LEGACY · @frank", "F", "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Has to come first: for a missing row, the checks that expect an empty icon or badge
        // would pass by accident.
        ASSERT_TRUE(rowOfKey(chats(), c.key).isValid());
        EXPECT_EQ(data(chats(), c.key, Qt::DisplayRole).toString(), c.title);
        EXPECT_EQ(data(chats(), c.key, SubtitleRole).toString(), c.subtitle);
        EXPECT_EQ(data(chats(), c.key, AvatarIconRole).toString(), c.icon);
        // Rows drawn with an icon have no letter to compare, so the avatar text is checked only
        // for the others.
        if (c.icon.isEmpty()) {
            EXPECT_EQ(data(chats(), c.key, AvatarTextRole).toString(), c.avatar);
        }
        EXPECT_EQ(data(chats(), c.key, BadgeRole).toString(), c.badge);
        // The title is bold exactly when there is a badge: the row with "1" is bold, the one for
        // Dave without a badge isn't.
        EXPECT_EQ(data(chats(), c.key, BoldRole).toBool(), !c.badge.isEmpty());
        EXPECT_EQ(data(chats(), c.key, PendingRole).toBool(), c.clock);
    }
    EXPECT_EQ(data(contacts(), "zoe", Qt::DisplayRole).toString(), QString("Zoë"));
    EXPECT_EQ(data(contacts(), "zoe", SubtitleRole).toString(), QString("@zoe"));
    EXPECT_EQ(data(contacts(), "zoe", AvatarTextRole).toString(), QString("Z"));
}

TEST_F(VelmoDirectoryTest, ArchiveSwitchAndAQueryThatStaysAcrossPages) {
    open();
    auto* archived = need<ui::Switch>(&window, "velmoDirectory.archived");
    archived->setChecked(true);
    // With the switch on, only archived chats are listed, not archived ones added to the rest.
    // With it off, that row disappears again.
    EXPECT_EQ(rowKeys(chats()), QStringList{QString::fromStdString("@" + kChatF)});
    archived->setChecked(false);
    EXPECT_FALSE(rowOfKey(chats(), "@" + kChatF).isValid());

    type(find(&window, "velmoDirectory.search"), "dav");
    // The query "dav" finds two rows: the one with the key "dave" and the chat titled Dave, in
    // this order.
    EXPECT_EQ(rowKeys(chats()), (QStringList{"dave", QString::fromStdString("@" + kChatE)}));
    need<QLineEdit>(&window, "velmoDirectory.search")->setText("nothing-like-it");
    EXPECT_TRUE(need(&window, "velmoDirectory.chatsEmpty")->isVisible());
    EXPECT_FALSE(chats()->isVisible());

    click(find(&window, "velmoDirectory.tab.contacts"));
    // The page number and the checked tab change at once with the click, while the page itself is
    // still sliding in.
    EXPECT_EQ(list->page(), 1);
    EXPECT_TRUE(need<QPushButton>(&window, "velmoDirectory.tab.contacts")->isChecked());
    EXPECT_FALSE(need<QPushButton>(&window, "velmoDirectory.tab.chats")->isChecked());
    EXPECT_FALSE(need(&window, "velmoDirectory.archived")->isVisible());
    // Both pages share one search field, so the text typed on the chats page also filters the
    // contacts.
    EXPECT_EQ(need<QLineEdit>(&window, "velmoDirectory.search")->text(), QString("nothing-like-it"));
    // After the slide the contacts page fills the pager.
    ASSERT_TRUE(
        eventually([&] { return need(&window, "velmoDirectory.contactsEmpty")->parentWidget()->x() == 0; }));
    EXPECT_TRUE(need(&window, "velmoDirectory.contactsEmpty")->isVisible());
    screenshot(&window, QString("velmo-directory-contacts-empty-%1").arg(lang().c_str()));
    need<QLineEdit>(&window, "velmoDirectory.search")->setText("zo");
    EXPECT_EQ(rowKeys(contacts()), QStringList{"zoe"});
}

// Pixels of `area` (the whole image when empty) dark enough to be text.
int darkPixels(const QImage& image, QRect area) {
    // An area without width or height is empty as well, so it also stands for the whole image, not
    // for no pixels.
    if (area.isEmpty()) area = image.rect();
    int count = 0;
    // The bounds are inclusive because bottom() and right() of a QRect are its last row and
    // column: a rectangle at 0 with a width of 10 ends at 9.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) count += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
    }
    return count;
}

// The switch's label drawn alone on one line, in its font and colour, over white.
QImage labelAlone(const ui::Switch* toggle) {
    const QFontMetrics metrics(toggle->font());
    // The extra 20 by 10 pixels leave a margin around the centred text, so that no ink is lost at
    // the edges and the count is that of the whole label.
    QImage image(metrics.horizontalAdvance(toggle->text()) + 20, metrics.height() + 10, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(toggle->font());
    painter.setPen(toggle->palette().color(QPalette::WindowText));
    painter.drawText(image.rect(), Qt::AlignCenter | Qt::TextSingleLine, toggle->text());
    return image;
}

// The archive switch keeps its label clear of the track in every language and pane width, as the two-pane
// chat screen places the list (its geometry set, its minimum size not honoured): a label that does not fit on
// one line wraps, and the switch grows to hold it.
TEST_F(VelmoDirectoryTest, TheArchiveSwitchLabelWrapsRatherThanRunUnderTheTrack) {
    // open() isn't used here: each pass below builds a directory of its own in a bare pane, with
    // no layout that could widen it.
    seedLists();
    for (const char* code : {"en", "hi", "de", "tr"}) {
        // Selected before the directory is built, so that the switch gets its label in this
        // language.
        runTask(l10n::selectLanguage(code));
        for (const int width : {300, 240}) {
            SCOPED_TRACE(std::string(code) + " at " + std::to_string(width) + " px");
            QWidget pane;
            pane.resize(width, 600);
            // The pane owns the directory and lives on the stack, so both are gone before the next
            // width is tried.
            auto* directory = new velmo::VelmoDirectory(actions(), &pane);
            directory->setGeometry(0, 0, width, 600);
            pane.show();
            settle(10);
            auto* archived = need<ui::Switch>(directory, "velmoDirectory.archived");
            const QRect track = archived->trackRect();
            EXPECT_GE(archived->mapTo(directory, track.topLeft()).x(), 0);
            EXPECT_LE(archived->mapTo(directory, track.topRight()).x(), width - ui::spacing::kL) << "the track is whole";
            // For a wrapped label the needed height depends on the width, so it is asked for at
            // the width that the switch really got.
            EXPECT_GE(archived->height(), archived->heightForWidth(archived->width())) << "room for every line";
            // Between the label and the track (outside the focus ring's place) no text is drawn, and the whole
            // label is: as much ink before the track as the label takes on a line of its own.
            const QImage painted = paintedOnWhite(archived);
            // The strip ends 5 columns before the track and leaves the last 4 to the focus ring.
            // With the track at 200 and a spacing of 16, it would cover columns 185 to 195 and
            // leave out 196 to 199.
            const QRect gap(track.left() - ui::spacing::kL + 1, 0, ui::spacing::kL - 5, archived->height());
            EXPECT_EQ(inkWidth(painted, gap), 0) << archived->text().toStdString() << " runs under the switch";
            const int drawn = darkPixels(painted, QRect(0, 0, track.left(), archived->height()));
            const int whole = darkPixels(labelAlone(archived), {});
            // Letters may fall differently on the pixels once the label wraps, so 5% less ink is
            // allowed: of 400 dark pixels, more than 380 must be there. A cut word would cost more
            // than that.
            EXPECT_GT(drawn, whole * 95 / 100) << archived->text().toStdString() << " is cut: " << drawn << " of " << whole;
            screenshot(&pane, QStringLiteral("velmo-archive-switch-%1-%2").arg(width).arg(code));
        }
    }
    // Later tests in this process compare against English texts.
    runTask(l10n::selectLanguage("en"));
}

TEST_F(VelmoDirectoryTest, RowsTabsAndTheFloatingButtonCallTheCallbacks) {
    open();
    ASSERT_TRUE(clickRow(chats(), "@" + kChatA));
    click(find(&window, "velmoDirectory.fab"));
    // The one round button serves both pages. Its tooltip and its action follow the chosen tab: a
    // new chat here, a new contact on the other page.
    EXPECT_EQ(need(&window, "velmoDirectory.fab")->toolTip(), tr("s186"));
    click(find(&window, "velmoDirectory.tab.contacts"));
    EXPECT_EQ(need(&window, "velmoDirectory.fab")->toolTip(), tr("s185"));
    // The 3-point underline moved under the chosen tab.
    const QRect underline = need(&window, "velmoDirectory.underline")->geometry();
    const QRect tab = need(&window, "velmoDirectory.tab.contacts")->geometry();
    // Read right after the click, so the underline must already be in place and can't still be on
    // its way.
    EXPECT_EQ(underline.left(), tab.left());
    EXPECT_EQ(underline.width(), tab.width());
    EXPECT_EQ(underline.height(), 3);
    // The slide has to be over before a row is clicked, as the rows are moving until then.
    ASSERT_TRUE(eventually([&] { return contacts()->parentWidget()->x() == 0; }));
    ASSERT_TRUE(clickRow(contacts(), "bob"));
    click(find(&window, "velmoDirectory.fab"));
    // Comparing the whole log also proves that each click ran one callback and no other.
    EXPECT_EQ(log, (std::vector<std::string>{"openChat @" + kChatA, "newChat", "openContact bob",
                                             "editContact (new)"}));
    screenshot(&window, QString("velmo-directory-contacts-%1").arg(lang().c_str()));
}

// The part of the widget that its ancestors leave in view, in window coordinates.
QRect shownArea(QWidget* widget) {
    QRect area = widget->rect();
    // Climbs towards the window, moving the area into the parent's coordinates and cutting it to
    // the parent's rectangle at each step. A page 100 wide at x -100 covers -100 to -1, shares
    // nothing with its parent and ends up empty, although isVisible() is still true for it.
    for (QWidget* w = widget; !w->isWindow(); w = w->parentWidget()) {
        area = area.translated(w->pos()) & w->parentWidget()->rect();
    }
    return area;
}

// Tab walks only through what is shown: the page out of view (beside the pager) is never reached.
TEST_F(VelmoDirectoryTest, TabFromTheSearchFieldReachesOnlyWhatIsShown) {
    open();
    // Qt gives the keyboard focus only within the active window; without this, focusWidget() could
    // be null.
    window.activateWindow();
    ASSERT_TRUE(eventually([&] { return window.isActiveWindow(); }));
    for (const int page : {0, 1}) {
        SCOPED_TRACE(page == 0 ? "chats" : "contacts");
        if (page == 1) {
            click(find(&window, "velmoDirectory.tab.contacts"));
            // The slide's end: the chats page wholly beside the pager.
            QWidget* chatsPage = chats()->parentWidget();
            ASSERT_TRUE(eventually([&] { return chatsPage->x() == -chatsPage->width(); }));
        }
        QWidget* search = need(&window, "velmoDirectory.search");
        search->setFocus(Qt::TabFocusReason);
        QStringList walked;
        // The walk ends when Tab comes round to the search field again. Twelve steps are the limit
        // that keeps a broken tab order from looping for ever.
        for (int step = 0; step < 12; ++step) {
            press(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            walked << focus->objectName();
            EXPECT_TRUE(focus->isVisible()) << focus->objectName().toStdString();
            // isVisible() alone isn't enough, since it is also true for a page that has slid out
            // beside the pager.
            EXPECT_FALSE(shownArea(focus).isEmpty()) << focus->objectName().toStdString() << " is out of view";
            if (focus == search) break;
        }
        // The list to avoid and the list to reach change places with the page, so each list is
        // tested in both roles.
        EXPECT_FALSE(walked.contains(page == 0 ? "velmoDirectory.contacts" : "velmoDirectory.chats"))
            << walked.join(", ").toStdString();
        EXPECT_TRUE(walked.contains(page == 0 ? "velmoDirectory.chats" : "velmoDirectory.contacts"))
            << walked.join(", ").toStdString();
        EXPECT_TRUE(walked.contains("velmoDirectory.fab")) << walked.join(", ").toStdString();
    }
}

// Rows, tabs and the round button show the theme's focus ring when the keyboard brings the focus there, and
// look as before when the focus came by mouse.
TEST_F(VelmoDirectoryTest, RowsTabsAndTheRoundButtonShowTheKeyboardFocus) {
    open();
    window.activateWindow();
    ASSERT_TRUE(eventually([&] { return window.isActiveWindow(); }));
    QWidget* search = need(&window, "velmoDirectory.search");
    QListView* view = chats();
    ASSERT_NE(view, nullptr);
    // Gives the list a current row before any picture is taken, so that there is a row to carry
    // the ring and the pictures differ by the focus alone.
    view->setCurrentIndex(view->model()->index(0, 0));
    struct Case {
        const char* name;
        QWidget* target;   // takes the focus
        // For the list these are two widgets: the view holds the focus, but its rows are painted
        // on the viewport. For the buttons both are the same.
        QWidget* painted;  // is grabbed
    };
    // In the order Tab reaches them from the search field.
    const Case cases[] = {
        {"tab", need(&window, "velmoDirectory.tab.chats"), need(&window, "velmoDirectory.tab.chats")},
        {"row", view, view->viewport()},
        {"round button", need(&window, "velmoDirectory.fab"), need(&window, "velmoDirectory.fab")},
    };
    search->setFocus(Qt::MouseFocusReason);
    settle(20);
    std::vector<QImage> unfocused;
    // The reference pictures, taken while the focus is in the search field. They are stored in the
    // order of the cases and found again by index.
    for (const Case& c : cases) unfocused.push_back(c.painted->grab().toImage());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // One Tab per case, starting from the search field, so the order of the cases has to match
        // the tab order. A new focusable widget in between breaks this test.
        press(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(eventually([&] { return c.target->hasFocus(); }));
        settle(20);
        EXPECT_NE(c.painted->grab().toImage(), unfocused[i]) << "no focus indicator";
        screenshot(&window, QString("velmo-directory-focus-%1-%2").arg(QString(c.name).replace(' ', '-'), lang().c_str()));
    }
    // Focus that came by mouse draws no ring.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        search->setFocus(Qt::MouseFocusReason);
        // Qt sets this attribute on a window when the keyboard moves the focus, and the Tab
        // presses above have left it set. A direct setFocus() call isn't a real mouse press, so
        // the test clears it by hand.
        window.setAttribute(Qt::WA_KeyboardFocusChange, false);
        c.target->setFocus(Qt::MouseFocusReason);
        settle(20);
        EXPECT_EQ(c.painted->grab().toImage(), unfocused[i]);
    }
}

// The floating button hides no row for good: the list scrolls its last row clear of it. And a snack bar
// lifts it rather than covering it.
TEST_F(VelmoDirectoryTest, TheFloatingButtonLeavesTheLastRowAndTheSnackBarVisible) {
    open();
    // A low window, so that the rows don't all fit and the list has something to scroll.
    window.resize(480, 520);
    QListView* view = chats();
    ASSERT_NE(view, nullptr);
    auto* fab = find<QPushButton>(&window, "velmoDirectory.fab");
    ASSERT_NE(fab, nullptr);
    // Worked out anew on each call, because the button moves when the snack bar comes and goes.
    const auto fabRect = [&] { return QRect(fab->mapTo(&window, QPoint(0, 0)), fab->size()); };
    ASSERT_TRUE(eventually([&] { return view->verticalScrollBar()->maximum() > 0; }));
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    settle(30);
    const QModelIndex last = view->model()->index(view->model()->rowCount() - 1, 0);
    // visualRect() is relative to the viewport, so it is mapped to the window, where the button's
    // rectangle is measured too.
    const QRect row(view->viewport()->mapTo(&window, view->visualRect(last).topLeft()), view->visualRect(last).size());
    // Needed beside the next check: a last row that is scrolled out of view wouldn't touch the
    // button either.
    EXPECT_TRUE(view->viewport()->rect().contains(view->visualRect(last))) << "the last row is not all in view";
    EXPECT_FALSE(row.intersects(fabRect())) << "the floating button covers the last row";
    screenshot(&window, "velmo-directory-scrolled-to-end");

    const QRect resting = fabRect();
    ui::SnackBar* bar = ui::SnackBar::of(&window);
    // The long duration keeps the bar up while its place is checked; the test then ends it itself.
    bar->post({"Saved", "Undo", [] {}, std::chrono::milliseconds(5000)});
    ASSERT_TRUE(eventually([&] { return bar->isVisible(); }));
    settle(20);
    EXPECT_FALSE(fabRect().intersects(bar->geometry())) << "the snack bar covers the floating button";
    // Not overlapping could also mean lying side by side. This makes sure that the button is above
    // the bar.
    EXPECT_LT(fabRect().bottom(), bar->geometry().top());
    screenshot(&window, "velmo-directory-snack");
    bar->dismissCurrent();
    ASSERT_TRUE(eventually([&] { return fabRect() == resting; }));
}

TEST_F(VelmoDirectoryTest, SheetEntriesFollowTheFlagsAndChangeThem) {
    open();
    const std::string a = "@" + kChatA;
    ASSERT_NE(sheetOf(chats(), a), nullptr);
    EXPECT_EQ(rowText(0), tr("tools_pin"));
    EXPECT_EQ(rowText(1), tr("tools_archive_chat"));
    EXPECT_EQ(rowText(2), tr("s067"));
    EXPECT_TRUE(log.empty());  // the long press opened nothing else
    tapRow(0);
    // The flag is written asynchronously. The directory is waited for first, then the row that
    // shows it.
    ASSERT_TRUE(eventually([&] { return dir->pinned(a); }));
    ASSERT_TRUE(eventually([&] { return data(chats(), a, Qt::DisplayRole).toString() == "📌 Bob"; }));
    // The letter comes from the title without the pin mark, so pinning must not change it.
    EXPECT_EQ(data(chats(), a, AvatarTextRole).toString(), QString("B"));

    // A right click opens the same sheet.
    ASSERT_TRUE(clickRow(chats(), a, Qt::RightButton));
    ASSERT_TRUE(eventually([&] { return sheet() != nullptr; }));
    // The label of the first entry follows the flag: after the pinning above it offers the
    // opposite.
    EXPECT_EQ(rowText(0), tr("tools_unpin"));
    tapRow(1);
    // The row disappears as well, because the archive switch is off and archived chats aren't
    // listed then.
    ASSERT_TRUE(eventually([&] { return dir->archived(a) && !rowOfKey(chats(), a).isValid(); }));

    ASSERT_NE(sheetOf(chats(), "erin"), nullptr);
    tapRow(2);
    click(find(&window, "velmoDirectory.tab.contacts"));
    ASSERT_TRUE(eventually([&] { return contacts()->parentWidget()->x() == 0; }));
    ASSERT_NE(sheetOf(contacts(), "dave"), nullptr);
    EXPECT_EQ(rowText(0), tr("s196"));
    EXPECT_EQ(rowText(1), tr("s197"));
    tapRow(0);
    ASSERT_NE(sheetOf(contacts(), "dave"), nullptr);
    tapRow(1);
    // Pinning and archiving leave no line here, because the widget changes these flags in the
    // directory itself. Deleting and editing are handed to the callbacks.
    EXPECT_EQ(log, (std::vector<std::string>{"deleteChat erin", "editContact dave", "deleteContact dave"}));
}

TEST_F(VelmoDirectoryTest, AFailedFlagChangeShowsTheSnackBar) {
    open();
    const std::string b = "@" + kChatB;
    // Set only after open(), so that the seeding can still write.
    storage->failWrites = true;
    ASSERT_NE(sheetOf(chats(), b), nullptr);
    EXPECT_EQ(rowText(0), tr("tools_unpin"));
    tapRow(0);
    ASSERT_TRUE(eventually([&] { return ui::SnackBar::of(list)->currentText() == tr("tools_save_error"); }));
    // Neither the directory nor the row may show the new state when the write has failed: the chat
    // stays pinned and keeps its mark.
    EXPECT_TRUE(dir->pinned(b));
    EXPECT_EQ(data(chats(), b, Qt::DisplayRole).toString(), QString("📌 Project"));
}

TEST_F(VelmoDirectoryTest, AListGoneDuringAFlagChangeIsLeftAlone) {
    open();
    const std::string a = "@" + kChatA;
    ASSERT_NE(sheetOf(chats(), a), nullptr);
    // Closed before the entry is tapped, so that the write is still under way when the list is
    // deleted.
    storage->gate = Gate::closedShared();
    storage->failWrites = true;
    tapRow(0);
    // takeCentralWidget() passes the ownership to the caller, so the delete is needed. From here
    // on, list is dangling and must not be used.
    delete window.takeCentralWidget();
    storage->gate->open();
    // There is no event to wait for when nothing should happen, so the test just gives the
    // finished write time to reach a list that is gone.
    settle(100);
    // Asked through the window, since the list no longer exists. The failure must not be reported
    // anywhere once its list has gone.
    EXPECT_EQ(ui::SnackBar::of(&window)->currentText(), QString());
    EXPECT_FALSE(dir->pinned(a));
}

TEST_F(VelmoDirectoryTest, UpdateRereadsOnlyAChangedDirectory) {
    open();
    const std::string a = "@" + kChatA;
    // Counts the model's change signals, which shows a needless re-read even when the values would
    // come out the same.
    QSignalSpy changed(chats()->model(), &QAbstractItemModel::dataChanged);
    list->update(actions());
    EXPECT_EQ(changed.count(), 0);
    // Changes the directory directly and not through the list, so the list learns of it only at
    // the next update().
    auto marking = dir->markRead(a);
    runTask(std::move(marking));
    EXPECT_EQ(data(chats(), a, BadgeRole).toString(), QString("99+"));  // not re-read until update()
    list->update(actions());
    EXPECT_EQ(data(chats(), a, BadgeRole).toString(), QString());
    // One signal for one changed chat; the first update() with nothing changed added none.
    EXPECT_EQ(changed.count(), 1);
}

// The screens in each language, for looking at them (TAVIK_SCREENSHOTS).
class VelmoDirectoryLookTest : public VelmoDirectoryTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(VelmoDirectoryLookTest, ChatsContactsEmptyAndSheet) {
    // Comes before open(), so that the widget is built with texts in the chosen language.
    auto selecting = l10n::selectLanguage(GetParam());
    runTask(std::move(selecting));
    open();
    const QString code = GetParam();
    EXPECT_GT(chats()->model()->rowCount(), 0);
    // A conversation without a chat is named in the interface's words.
    EXPECT_EQ(data(chats(), "erin", SubtitleRole).toString(), l10n::tr("chat_mode_legacy") + " · @erin");
    screenshot(&window, "velmo-directory-chats-" + code);
    // Emoji sequences in titles, apart and without spaces after Latin and Devanagari letters, and the
    // keyboard's focus on the first row (Tab from the search field).
    std::vector<DirectoryRow> rows = list->model(0)->rows();
    // The next lines use the indexes 0 to 2, so the test has to stop here if there are fewer rows.
    ASSERT_GE(rows.size(), 3u);
    rows[0].title += QString::fromUtf8(" 🇩🇪 🏳️‍🌈 👍🏽");
    rows[1].title = QString::fromUtf8("🧑🏽‍💻 ") + rows[1].title + QString::fromUtf8(" c🙂🇮🇳");
    rows[2].title = QString::fromUtf8("नमस्ते 🏳️‍🌈👩‍👩‍👧🇮🇳");
    // The edited copy is put back into the chats model only; the directory keeps its titles. A
    // later re-read of the directory would therefore undo this, so the pictures come right after
    // it.
    list->model(0)->setRows(rows);
    window.activateWindow();
    ASSERT_TRUE(eventually([&] { return window.isActiveWindow(); }));
    need(&window, "velmoDirectory.search")->setFocus(Qt::MouseFocusReason);
    // The first Tab reaches the chats tab and the second the list, as in the keyboard focus test.
    for (int i = 0; i < 2; ++i) press(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(chats()->hasFocus());
    settle(20);
    screenshot(&window, "velmo-directory-keyboard-" + code);
    ASSERT_NE(sheetOf(chats(), "@" + kChatB), nullptr);
    screenshot(&window, "velmo-directory-sheet-" + code);
    // Closes the sheet without choosing an entry, so the chat stays pinned for what follows.
    sheet()->requestDismiss();
    ASSERT_TRUE(eventually([&] { return sheet() == nullptr; }));
    click(find(&window, "velmoDirectory.tab.contacts"));
    ASSERT_TRUE(eventually([&] { return contacts()->parentWidget()->x() == 0; }));
    screenshot(&window, "velmo-directory-contacts-" + code);
    // Set while the contacts page is shown. The query applies to both pages, so the chats page is
    // already empty when its tab is clicked.
    need<QLineEdit>(&window, "velmoDirectory.search")->setText("nothing-like-it");
    click(find(&window, "velmoDirectory.tab.chats"));
    ASSERT_TRUE(eventually([&] { return chats()->parentWidget()->x() == 0; }));
    screenshot(&window, "velmo-directory-empty-" + code);
    // The tests that run after this one expect English again.
    auto back = l10n::selectLanguage("en");
    runTask(std::move(back));
}

INSTANTIATE_TEST_SUITE_P(Languages, VelmoDirectoryLookTest, ::testing::Values("en", "hi"));

}  // namespace
}  // namespace tavik::test
