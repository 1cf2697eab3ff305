/*
 * Feeds the row model one full list after another and checks which Qt model signals come out,
 * since a view relies on them to keep its selection and scroll position. Rows are matched by key:
 * keys that go, come or change place show up as removals, insertions and layout changes, while new
 * content under a kept key arrives as dataChanged. Spies are attached after the first setRows, so
 * the initial fill is not counted.
 */
#include "tavik_messenger/directory/directory_row_model.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik {
namespace {

// Makes one row per character, with that character as both key and title. A key kept between two
// calls therefore has equal content, which is why the table test can expect no dataChanged.
std::vector<DirectoryRow> rows(const std::string& keys) {
    std::vector<DirectoryRow> out;
    for (char key : keys) out.push_back({.key = std::string(1, key), .title = QString(QChar(key))});
    return out;
}

std::string keysOf(const DirectoryRowModel& model) {
    std::string keys;
    for (const auto& row : model.rows()) keys += row.key;
    return keys;
}

// Each change of keys as the view would see it: the resulting order, the persistent index of a tracked
// key follows its row, and no reset happens.
TEST(DirectoryRowModelTest, ChangesByKeyKeepingPersistentRows) {
    struct Case {
        const char* name;
        std::string before, after;
        char tracked;
        int inserts, removes, layouts;
    };
    // The counts are signals, not rows, and neighbours share one. From "abcdef" to "aef" the run
    // b, c, d goes in one removal, while "bdf" needs three because a, c and e lie apart. "xabc"
    // costs an insertion and a layout change. A tracked value of 0 means no key survives to be
    // followed.
    const std::vector<Case> cases = {
        {"same keys", "abcde", "abcde", 'c', 0, 0, 0},
        {"moved to top", "abcde", "dabce", 'c', 0, 0, 1},
        {"removed run", "abcdef", "aef", 'e', 0, 1, 0},
        {"removed apart", "abcdef", "bdf", 'd', 0, 3, 0},
        {"added at the end", "abc", "abcxy", 'b', 1, 0, 0},
        {"added on top", "abc", "xabc", 'b', 1, 0, 1},
        {"all replaced", "abc", "xyz", 0, 1, 1, 0},
        {"mixed", "abcdef", "fxbd", 'd', 1, 3, 1},
        {"to empty", "abc", "", 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DirectoryRowModel model;
        // Checks the model's consistency while setRows emits its signals; in Fatal mode a broken
        // rule ends the test program.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setRows(rows(c.before));
        QPersistentModelIndex tracked;
        if (c.tracked) tracked = model.index(model.indexOf(std::string(1, c.tracked)));
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

        model.setRows(rows(c.after));
        EXPECT_EQ(keysOf(model), c.after);
        EXPECT_EQ(inserts.count(), c.inserts);
        EXPECT_EQ(removes.count(), c.removes);
        EXPECT_EQ(layouts.count(), c.layouts);
        EXPECT_EQ(resets.count(), 0);
        EXPECT_EQ(changes.count(), 0);  // no content changed
        if (c.tracked) {
            ASSERT_TRUE(tracked.isValid());
            EXPECT_EQ(tracked.row(), model.indexOf(std::string(1, c.tracked)));
        }
    }
}

TEST(DirectoryRowModelTest, OnlyChangedRowsAreSignalled) {
    DirectoryRowModel model;
    model.setRows(rows("abcdef"));
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    auto next = rows("abcdef");
    // Rows 1 and 2 are neighbours and share the range 1 to 2; row 3 is unchanged, so row 4 needs a
    // second signal of its own.
    next[1].badge = "3";
    next[2].badge = "1";
    next[4].subtitle = "typing";
    model.setRows(next);
    ASSERT_EQ(changes.count(), 2);
    EXPECT_EQ(changes.at(0).at(0).toModelIndex().row(), 1);
    EXPECT_EQ(changes.at(0).at(1).toModelIndex().row(), 2);
    EXPECT_EQ(changes.at(1).at(0).toModelIndex().row(), 4);
    EXPECT_EQ(changes.at(1).at(1).toModelIndex().row(), 4);
    EXPECT_EQ(model.index(1).data(directory_row::BadgeRole).toString(), QString("3"));
    EXPECT_EQ(model.index(4).data(directory_row::SubtitleRole).toString(), QString("typing"));
}

TEST(DirectoryRowModelTest, ToolTipsShowMarkupAsWritten) {
    DirectoryRowModel model;
    model.setRows({{.key = "a", .title = "<b>x</b>", .menuButton = true, .menuTooltip = "Options for <img src=x>"},
                   {.key = "b", .title = "plain"}});
    // The tip is rich text with the angle brackets escaped, while MenuTooltipRole keeps the raw
    // string. Row "b" has no menu button or tooltip text and yields an invalid variant.
    const QString tip = model.index(0).data(Qt::ToolTipRole).toString();
    EXPECT_EQ(tip, QString("<qt>Options for &lt;img src=x&gt;</qt>"));
    EXPECT_EQ(model.index(0).data(directory_row::MenuTooltipRole).toString(), QString("Options for <img src=x>"));
    EXPECT_FALSE(model.index(1).data(Qt::ToolTipRole).isValid());
}

}  // namespace
}  // namespace tavik
