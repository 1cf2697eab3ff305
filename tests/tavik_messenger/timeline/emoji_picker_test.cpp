/*
 * Checks the emoji picker from its data up to its use: the table of entries, the number of columns
 * for a width, and the grid driven by mouse and keyboard. Table positions count from 1 while grid
 * cells count from 0, so cell 181 shows entry 182. The sheet test starts a coroutine, waits until
 * its grid exists, acts on the grid and then waits until the coroutine has stored the outcome.
 */
#include <QScrollArea>
#include <QTest>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <set>

#include "support/dialog_window.h"
#include "tavik_messenger/timeline/emoji_grid.h"
#include "tavik_messenger/timeline/message_emoji_picker.h"
#include "tavik_messenger/ui/bottom_sheet.h"

namespace tavik {
namespace {

using test::find;
using test::need;

QString entry(int position) {
    const std::string_view e = MessageEmojiPicker::emoji().at(static_cast<std::size_t>(position - 1));
    return QString::fromUtf8(e.data(), static_cast<qsizetype>(e.size()));
}

// The finder starts at 0 and each step lands on the end of one cluster, with -1 after the last, so
// the steps equal the clusters and an empty text gives 0.
int graphemes(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

TEST(EmojiTableTest, FourHundredSixtyFourDistinctEntriesEachOneCharacter) {
    const auto& table = MessageEmojiPicker::emoji();
    std::set<std::string_view> distinct(table.begin(), table.end());
    EXPECT_EQ(distinct.size(), 464u);
    EXPECT_EQ(entry(1), QString::fromUcs4(U"\U0001F600"));
    EXPECT_EQ(entry(464), QString::fromUcs4(U"\u26AA"));

    // Counts the entries that end in U+FE0F, the selector for emoji presentation; entry 187 below
    // is one of them. A selector lost from the table would change the total.
    int selectors = 0;
    for (int i = 1; i <= 464; ++i) {
        const QString e = entry(i);
        EXPECT_EQ(graphemes(e), 1) << "entry " << i;
        if (e.endsWith(QChar(0xFE0F))) ++selectors;
    }
    EXPECT_EQ(selectors, 46);

    // The joined sequences: each one grapheme cluster, with its joiner.
    const std::map<int, std::u32string> joined{
        {182, U"\U0001F9D1\u200D\U0001F4BB"},       {183, U"\U0001F469\u200D\U0001F373"},
        {184, U"\U0001F468\u200D\U0001F680"},       {187, U"\U0001F9D1\u200D\u2695\uFE0F"},
        {188, U"\U0001F9D1\u200D\U0001F393"},
    };
    for (int i = 1; i <= 464; ++i) {
        const bool hasJoiner = entry(i).contains(QChar(0x200D));
        EXPECT_EQ(hasJoiner, joined.count(i) == 1) << "entry " << i;
    }
    for (const auto& [position, codePoints] : joined) {
        EXPECT_EQ(entry(position).toStdU32String(), codePoints) << "entry " << position;
    }
    // Two emoji and the joiner make three code points, although they are five UTF-16 units and one
    // grapheme.
    EXPECT_EQ(entry(182).toStdU32String().size(), 3u);
}

TEST(EmojiTableTest, ColumnsKeepCellsAtMostFiftySixWide) {
    // The width divided by 56, rounded up: 536 / 56 is about 9.6 and gives 10, 560 fits 10
    // exactly, and one pixel more needs an eleventh. A width below one cell still gets one column.
    EXPECT_EQ(MessageEmojiPicker::columnsFor(536), 10);
    EXPECT_EQ(MessageEmojiPicker::columnsFor(560), 10);
    EXPECT_EQ(MessageEmojiPicker::columnsFor(561), 11);
    EXPECT_EQ(MessageEmojiPicker::columnsFor(56), 1);
    EXPECT_EQ(MessageEmojiPicker::columnsFor(10), 1);
}

class EmojiPickerTest : public test::DialogWindowTest {};

TEST_F(EmojiPickerTest, TappingACellClosesTheSheetWithThatEntryAndDismissingInsertsNothing) {
    open(560, 800);
    // The outer optional is empty until the coroutine ends, the inner one when nothing was chosen.
    // Waiting on the outer one keeps a dismissal apart from a pick still under way.
    std::optional<std::optional<QString>> picked;
    struct Picking {
        // Both values are passed as parameters because a coroutine keeps those in its own frame,
        // where they survive the first suspension.
        static QCoro::Task<void> pick(QWidget* context, std::optional<std::optional<QString>>* out) {
            auto picking = MessageEmojiPicker::pick(context);
            *out = co_await std::move(picking);
        }
    };
    Picking::pick(window.get(), &picked);
    ASSERT_TRUE(test::waitUntil([&] { return find(window.get(), "emojiPicker.grid") != nullptr; }));
    auto* grid = need<EmojiGrid>(window.get(), "emojiPicker.grid");
    test::settle(30);
    EXPECT_LE(grid->cellRect(0).width(), MessageEmojiPicker::kMaxCellWidth);
    EXPECT_EQ(grid->cellRect(0).height(), MessageEmojiPicker::kCellHeight);
    // Half the window high (plus the sheet's padding), well below the sheet's own cap.
    const int sheetHeight = need<ui::BottomSheet>(window.get(), QString())->panel()->height();
    EXPECT_GE(sheetHeight, window->height() / 2);
    EXPECT_LT(sheetHeight, window->height() * 0.6);

    need<QScrollArea>(window.get(), "emojiPicker.scroll")->ensureWidgetVisible(grid, 0, 0);
    const QRect target = grid->cellRect(181);
    need<QScrollArea>(window.get(), "emojiPicker.scroll")
        ->ensureVisible(target.center().x(), target.center().y());
    test::settle(20);
    // Asked for again after scrolling, and checked against the visible region, so that the click
    // lands where a user could make it.
    const QPoint cell = grid->cellRect(181).center();
    ASSERT_TRUE(grid->visibleRegion().contains(cell));
    QTest::mouseClick(grid, Qt::LeftButton, {}, cell);
    ASSERT_TRUE(test::waitUntil([&] { return picked.has_value(); }));
    EXPECT_EQ(*picked, entry(182));

    // Without the reset the wait below would end at once on the first pick's result.
    picked.reset();
    Picking::pick(window.get(), &picked);
    ASSERT_TRUE(test::waitUntil([&] { return find(window.get(), "emojiPicker.grid") != nullptr; }));
    test::press(find(window.get(), "emojiPicker.grid"), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return picked.has_value(); }));
    EXPECT_EQ(*picked, std::nullopt);
}

TEST_F(EmojiPickerTest, KeyboardMovesAndChooses) {
    std::vector<QString> chosen;
    EmojiGrid grid({"a", "b", "c", "d"});
    grid.onChosen = [&](const QString& e) { chosen.push_back(e); };
    grid.resize(112, 96);  // two columns
    // 112 pixels make two columns, with a and b above c and d. Right moves to b and Down to d, so
    // both Return and Space choose d.
    test::press(&grid, Qt::Key_Right);
    test::press(&grid, Qt::Key_Down);
    test::press(&grid, Qt::Key_Return);
    test::press(&grid, Qt::Key_Down);  // no row below: stays
    test::press(&grid, Qt::Key_Space);
    EXPECT_EQ(chosen, (std::vector<QString>{"d", "d"}));
}

}  // namespace
}  // namespace tavik
