/*
 * Opens the action sheet of an app bar in a real window and checks it from outside, through
 * clicks, object names and painted pixels. The sheet tests hand a list of actions to bar(), click
 * the bar's menu button and look the sheet up with sheet(). Rows and groups are named by the
 * action's position in that list, entries of a group by their value, and a group has to be opened
 * before its entries can be clicked. A closed sheet goes away only once the event loop has run, so
 * tests that need it gone wait until sheet() gives null. The last test checks the bar itself.
 */
#include "tavik_velmo/actions_sheet.h"

#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

#include "support/ink.h"
#include "support/widget_driver.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/bottom_sheet.h"
#include "tavik_messenger/ui/clamped_label.h"
#include "tavik_messenger/ui/elided_label.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/modal_surface.h"
#include "tavik_messenger/ui/switch.h"
#include "tavik_messenger/ui/theme.h"
#include "tavik_velmo/velmo_app_bar.h"

namespace tavik::velmo {
namespace {

using test::find;
using test::need;
using test::waitUntil;

class ActionsSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QMainWindow>();
        // bar() places its bars inside this central widget, so it has to exist before a test calls
        // bar().
        window->setCentralWidget(new QWidget);
        // The height matters: the long-list test expects a panel of 560, which is 80% of these 700
        // pixels.
        test::showAt(window.get(), 600, 700);
    }

    // The central widget owns the bar, so a test needs to delete it only when the bar has to go
    // early. The window is already on screen here, and Qt keeps a child added to a visible parent
    // hidden until it is shown, hence the show() call.
    VelmoAppBar* bar(AppBarRequest request) {
        auto* appBar = new VelmoAppBar(request, window->centralWidget());
        appBar->setGeometry(0, 0, 600, 64);
        appBar->show();
        return appBar;
    }

    // Searches the window anew on each call, so it can be polled until the sheet is destroyed.
    // Don't keep the pointer across a close.
    ui::BottomSheet* sheet() const { return window->findChild<ui::BottomSheet*>(); }

    std::unique_ptr<QMainWindow> window;
};

TEST_F(ActionsSheetTest, RowsFollowTheCommandsAndTheirEnabledState) {
    int searched = 0;
    QString selected;
    // Starts as true so that a command that never runs fails the check below instead of passing it
    // unnoticed.
    bool sheetOpenDuringCommand = true;
    MenuAction filters{.tooltip = "Filters",
                       .enabled = false,
                       .items =
                           [] {
                               return std::vector<MenuEntry>{
                                   MenuItem{"muted", "Muted", true, true}, MenuDivider{},
                                   MenuItem{"archived", "Archived", true, false}, MenuItem{"sort", "Sort"}};
                           },
                       .onSelected = [&](const QString& v) { selected = v; }};
    bar({.actions = {IconAction{"search", "Search",
                                [&] {
                                    ++searched;
                                    // A sheet that still exists but is hidden counts as closed,
                                    // since its destruction comes later than its hiding.
                                    sheetOpenDuringCommand = sheet() != nullptr && sheet()->isVisible();
                                }},
                     IconAction{"delete", "Delete", {}}, filters},
         .isRoot = true,
         .title = "Chats"});

    test::click(find(window.get(), "appBar.menu"));
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(need<ui::ClampedLabel>(sheet(), "actionsSheet.title")->text(), "Chats");
    auto* search = find<QPushButton>(sheet(), "actionsSheet.row.0");
    auto* remove = find<QPushButton>(sheet(), "actionsSheet.row.1");
    ASSERT_NE(search, nullptr);
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(search->text(), "Search");
    EXPECT_TRUE(search->isEnabled());
    // The delete action was given an empty callback, and that alone is what disables its row.
    EXPECT_FALSE(remove->isEnabled());

    // The disabled menu: its group opens, every string entry is a disabled row, the divider is left out.
    auto* group = find<QPushButton>(sheet(), "actionsSheet.group.2");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->text(), "Filters");
    test::click(group);
    // The 2 is the menu's place among all the actions, after the two icon actions at 0 and 1;
    // groups have no count of their own.
    QWidget* rows = need(sheet(), "actionsSheet.groupRows.2");
    ASSERT_TRUE(rows->isVisible());
    // Four entries went in and one of them is a divider, which leaves three buttons.
    EXPECT_EQ(rows->findChildren<QPushButton*>().size(), 3);
    for (const char* value : {"muted", "archived", "sort"}) {
        auto* item = find<QPushButton>(sheet(), QString("actionsSheet.item.%1").arg(value));
        ASSERT_NE(item, nullptr) << value;
        EXPECT_FALSE(item->isEnabled()) << value;
    }
    // The checked state is still told to screen readers although the entry can't be used.
    EXPECT_EQ(need<QPushButton>(sheet(), "actionsSheet.item.muted")->accessibleDescription(), "checked");
    test::click(find(sheet(), "actionsSheet.item.sort"));
    // The click landed on a disabled entry, so the handler must have left the string as it began.
    EXPECT_EQ(selected, "");

    // A command closes the sheet first, then runs.
    test::click(search);
    EXPECT_EQ(searched, 1);
    // The command ran within the click, so its result can be read at once. Only the removal of the
    // sheet, checked next, needs waiting for.
    EXPECT_FALSE(sheetOpenDuringCommand);
    ASSERT_TRUE(waitUntil([&] { return sheet() == nullptr; }));
}

// A chat's name in the title keeps its sequences whole: each as wide as one emoji, not its pieces side by side.
TEST_F(ActionsSheetTest, TheTitleDrawsEachEmojiSequenceAsOneGlyph) {
    // Measures the painted width of one title, then removes everything it made. The wait matters:
    // without it the next call's sheet() could find the sheet that is still closing and measure
    // the previous title.
    const auto titleInk = [&](const QString& title) {
        auto* appBar = bar({.actions = {IconAction{"search", "Search", [] {}}}, .title = title});
        test::click(find(appBar, "appBar.menu"));
        auto* heading = need<ui::ClampedLabel>(sheet(), "actionsSheet.title");
        const int ink = test::inkWidth(test::paintedOnWhite(heading));
        ui::closeSurface(sheet());
        EXPECT_TRUE(waitUntil([&] { return sheet() == nullptr; }));
        delete appBar;
        return ink;
    };
    const int one = titleInk(QString::fromUtf8("😀"));
    // Makes sure something was really painted; with a blank reference the comparisons below would
    // say nothing.
    ASSERT_GT(one, 8);
    for (const char* sequence : {"🏳️‍🌈", "👍🏽", "🇮🇳"}) {
        SCOPED_TRACE(sequence);
        // Allows 40% either way. If one emoji were 20 pixels wide, a sequence would have to differ
        // by less than 8; two glyphs side by side, about 40 wide, would be off by 20 and fail.
        EXPECT_LT(std::abs(titleInk(QString::fromUtf8(sequence)) - one), one * 0.4);
    }
}

TEST_F(ActionsSheetTest, AnEnabledMenuPassesTheChosenValue) {
    QString selected;
    bar({.actions = {MenuAction{.tooltip = "Sort",
                                .items =
                                    [] {
                                        return std::vector<MenuEntry>{MenuItem{"new", "Newest"}};
                                    },
                                .onSelected = [&](const QString& v) { selected = v; }}},
         .title = "Chats"});
    test::click(find(window.get(), "appBar.menu"));
    test::click(find(sheet(), "actionsSheet.group.0"));
    // The entry belongs to the group opened just before. Its value "new" is passed on, not its
    // label "Newest".
    test::click(find(sheet(), "actionsSheet.item.new"));
    EXPECT_EQ(selected, "new");
    ASSERT_TRUE(waitUntil([&] { return sheet() == nullptr; }));
}

// On/off entries end in a switch showing their state, after their text, as on/off settings do elsewhere.
TEST_F(ActionsSheetTest, OnOffEntriesShowTheirSwitch) {
    bar({.actions = {MenuAction{.tooltip = "Options",
                                .items =
                                    [] {
                                        // The first flag makes an entry an on/off one and the
                                        // second gives its state. The delete entry leaves both at
                                        // their defaults and so gets no switch.
                                        return std::vector<MenuEntry>{MenuItem{"images", "Load images", true, true},
                                                                      MenuItem{"trim", "Trim spaces", true, false},
                                                                      MenuItem{"delete", "Delete chat"}};
                                    },
                                .onSelected = [](const QString&) {}}},
         .title = QString::fromUtf8("bob 🏳️‍🌈👍🏽🇮🇳")});
    test::click(find(window.get(), "appBar.menu"));
    test::click(find(sheet(), "actionsSheet.group.0"));
    test::settle(30);
    test::screenshot(window.get(), "actions-sheet-switches-en");
    const QRgb primary = ui::currentTheme().colors.primary;
    // Counts exact matches with the theme's primary colour. Blended edge pixels don't match, which
    // is why a row without a filled track can be expected to give exactly 0.
    const auto primaryPixels = [&](const char* value) {
        auto* row = need<QPushButton>(sheet(), QString("actionsSheet.item.%1").arg(value));
        const QImage image = row->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) count += image.pixel(x, y) == primary ? 1 : 0;
        }
        return count;
    };
    EXPECT_GT(primaryPixels("images"), 100) << "on: a filled track";
    EXPECT_EQ(primaryPixels("trim"), 0) << "off";
    EXPECT_EQ(primaryPixels("delete"), 0) << "no switch on a command";
    // Label first, then the track in the switch's one size, a full gap after the label's last letter.
    for (const char* value : {"images", "trim"}) {
        SCOPED_TRACE(value);
        auto* row = need<QPushButton>(sheet(), QString("actionsSheet.item.%1").arg(value));
        auto* toggle = need<ui::Switch>(row, QString("actionsSheet.switch.%1").arg(value));
        EXPECT_EQ(toggle->trackRect().size(), QSize(ui::Switch::kTrackWidth, ui::Switch::kTrackHeight));
        // The switch reports its track in its own coordinates; mapped to the row, the value can be
        // compared with columns of the row's picture.
        const int trackLeft = toggle->mapTo(row, toggle->trackRect().topLeft()).x();
        const QImage image = row->grab().toImage();
        // Columns are visited from left to right and each dark pixel overwrites the value, so it
        // ends as the rightmost column with text. It stays -1 if no text was found.
        int textEnd = -1;
        for (int x = 0; x < trackLeft; ++x) {
            for (int y = 0; y < image.height(); ++y) {
                const QRgb p = image.pixel(x, y);
                // Dark means that the three channels average below 110: a grey of 100 sums to 300
                // and counts, one of 120 sums to 360 and doesn't.
                if (qRed(p) + qGreen(p) + qBlue(p) < 3 * 110) textEnd = x;
            }
        }
        ASSERT_GE(textEnd, 0) << "the label is drawn before the switch";
        EXPECT_GE(trackLeft - textEnd, ui::spacing::kL) << "the label runs up to the switch";
    }
}

TEST_F(ActionsSheetTest, ALongListStopsAtEightyPercentAndScrolls) {
    std::vector<AppBarAction> many;
    // Thirty rows are more than the panel can hold, and the last one gets index 29.
    for (int i = 0; i < 30; ++i) many.push_back(IconAction{"settings", QString("Command %1").arg(i), [] {}});
    bar({.actions = many, .title = "Chats"});
    test::click(find(window.get(), "appBar.menu"));
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(sheet()->panel()->height(), 560);
    // The scroll range is known only after the rows are laid out, so it can't be read right after
    // the click.
    ASSERT_TRUE(waitUntil([&] { return sheet()->scrollArea()->verticalScrollBar()->maximum() > 0; }));
    // The last command is reachable by scrolling.
    auto* last = find<QPushButton>(sheet(), "actionsSheet.row.29");
    sheet()->scrollArea()->ensureWidgetVisible(last);
    EXPECT_GT(sheet()->scrollArea()->verticalScrollBar()->value(), 0);
}

TEST_F(ActionsSheetTest, TheBarHasABackButtonOnlyOffTheRootAndElidesItsTitle) {
    VelmoAppBar* root = bar({.isRoot = true, .title = "Tavik Velmo"});
    EXPECT_EQ(find(root, "appBar.back"), nullptr);
    EXPECT_EQ(need<QToolButton>(root, "appBar.menu")->toolTip(), l10n::tr("velmo_menu"));
    // Without a subtitle the label still exists but is hidden.
    EXPECT_FALSE(need(root, "appBar.subtitle")->isVisible());
    delete root;

    int backs = 0;
    // 31 characters six times over make 186, far more than a bar 600 pixels wide can show at a
    // font size of 20.
    const QString longTitle = QString("A very long conversation title ").repeated(6);
    VelmoAppBar* inner =
        bar({.isRoot = false, .onBack = [&] { ++backs; }, .title = longTitle, .subtitle = "online"});
    auto* back = find<QToolButton>(inner, "appBar.back");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->toolTip(), l10n::tr("s082"));
    test::click(back);
    EXPECT_EQ(backs, 1);
    auto* title = need<ui::ElidedLabel>(inner, "appBar.title");
    EXPECT_EQ(title->font().pixelSize(), 20);
    EXPECT_TRUE(title->font().bold());
    EXPECT_NE(title->shownText(), longTitle);
    // U+2026 is the ellipsis character. The tooltip checked next keeps the full title within
    // reach.
    EXPECT_TRUE(title->shownText().endsWith(QChar(0x2026)));
    EXPECT_EQ(title->toolTip(), longTitle);
}

}  // namespace
}  // namespace tavik::velmo
