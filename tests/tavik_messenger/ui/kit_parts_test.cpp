#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/dialog_window.h"
#include "support/widget_driver.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/page_bar.h"
#include "tavik_messenger/ui/search_pill.h"
#include "tavik_messenger/ui/switch.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik::ui {
namespace {

bool near(QRgb a, QRgb b, int tolerance = 24) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Pixels of `area` close to `color`.
int pixelsOf(const QImage& image, const QRect& area, QRgb color, int tolerance = 24) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.valid(x, y) && near(image.pixel(x, y), color, tolerance)) ++count;
        }
    }
    return count;
}

class KitPartsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::prepareScreens(); }
};

// On a wide row the track stands right after its label, not at the row's far end; a click on the label or
// the track and Space toggle it, and assistive technology reads it as a checkable control named by its label.
TEST_F(KitPartsTest, SwitchTogglesFromLabelTrackAndSpaceAndStaysBesideItsLabel) {
    // A column that offers the switch its whole width, as a page's column does.
    QWidget row;
    auto* layout = new QVBoxLayout(&row);
    auto* toggle = new Switch(QStringLiteral("Notifications"), &row);
    layout->addWidget(toggle);
    test::showAt(&row, 1280, 80);

    const int labelEnd = toggle->fontMetrics().horizontalAdvance(toggle->text());
    EXPECT_LE(toggle->trackRect().left() - labelEnd, 2 * spacing::kL) << "the track is beside its label";
    EXPECT_LT(toggle->geometry().right(), 400);
    EXPECT_EQ(toggle->trackRect().size(), QSize(Switch::kTrackWidth, Switch::kTrackHeight));

    QSignalSpy toggled(toggle, &Switch::toggled);
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(8, toggle->height() / 2));
    EXPECT_TRUE(toggle->isChecked()) << "a click on the label";
    QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->trackRect().center());
    EXPECT_FALSE(toggle->isChecked()) << "a click on the track";
    toggle->setFocus(Qt::TabFocusReason);
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_TRUE(toggle->isChecked()) << "Space";
    EXPECT_EQ(toggled.count(), 3);

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(toggle);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Notifications"));
    EXPECT_TRUE(accessible->state().checkable);
    EXPECT_TRUE(accessible->state().checked);
}

// On is the primary colour with the thumb at the end, off an outlined track with the thumb at the start; the
// focus ring shows only after the focus came by keyboard.
TEST_F(KitPartsTest, SwitchDrawsItsStateAndAKeyboardFocusRing) {
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    auto* toggle = new Switch(QString(), &row);
    auto* other = new Switch(QString(), &row);
    layout->addWidget(toggle);
    layout->addWidget(other);
    layout->addStretch(1);
    test::showAt(&row, 400, 80);
    const ColorScheme& s = currentTheme().colors;
    const QRect track = toggle->trackRect();
    const QRect startHalf(track.left(), track.top(), track.width() / 2, track.height());
    const QRect endHalf(track.center().x() + 1, track.top(), track.width() / 2, track.height());

    other->setFocus(Qt::MouseFocusReason);
    QImage off = toggle->grab().toImage();
    EXPECT_EQ(pixelsOf(off, track, s.primary), 0);
    EXPECT_GT(pixelsOf(off, startHalf, s.outline), pixelsOf(off, endHalf, s.outline)) << "the thumb at the start";

    toggle->setChecked(true);
    QImage on = toggle->grab().toImage();
    EXPECT_GT(pixelsOf(on, track, s.primary), track.width() * track.height() / 3);
    EXPECT_GT(pixelsOf(on, endHalf, s.onPrimary, 6), pixelsOf(on, startHalf, s.onPrimary, 6)) << "the thumb at the end";

    // Around the track, outside it: the ring's place.
    const QRect ringBand(track.left(), track.top() - 3, track.width(), 2);
    row.setAttribute(Qt::WA_KeyboardFocusChange, false);
    toggle->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(pixelsOf(toggle->grab().toImage(), ringBand, s.primary), 0) << "no ring after a click";
    QTest::keyClick(toggle, Qt::Key_Tab);
    QTest::keyClick(other, Qt::Key_Backtab);
    ASSERT_TRUE(toggle->hasFocus());
    EXPECT_GT(pixelsOf(toggle->grab().toImage(), ringBand, s.primary), track.width() / 2) << "a ring after Tab";
}

// Reached with Tab, an icon button (as the app bar's menu button) and the search pill show the focus in the
// primary colour, and lose it when the focus moves on.
TEST_F(KitPartsTest, IconButtonAndSearchPillShowTheKeyboardFocus) {
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    auto* field = new QLineEdit(&row);
    QToolButton* menu = makeIconButton("menu", QStringLiteral("Menu"), &row);
    auto* search = new SearchPill(&row);
    layout->addWidget(field);
    layout->addWidget(menu);
    layout->addWidget(search, 1);
    test::showAt(&row, 600, 80);
    const QRgb primary = currentTheme().colors.primary;
    const auto primaryPixels = [&](QWidget* widget) {
        const QImage image = widget->grab().toImage();
        return pixelsOf(image, image.rect(), primary);
    };
    field->setFocus(Qt::MouseFocusReason);
    const int menuIdle = primaryPixels(menu);
    const int searchIdle = primaryPixels(search);

    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_TRUE(menu->hasFocus());
    EXPECT_GT(primaryPixels(menu), menuIdle + menu->height()) << "the icon button shows its focus";
    QTest::keyClick(menu, Qt::Key_Tab);
    ASSERT_TRUE(search->lineEdit()->hasFocus());
    EXPECT_GT(primaryPixels(search), searchIdle + search->height()) << "the search pill shows its focus";
    EXPECT_EQ(primaryPixels(menu), menuIdle) << "the icon button's ring went with the focus";
    QTest::keyClick(search->lineEdit(), Qt::Key_Tab);
    EXPECT_EQ(primaryPixels(search), searchIdle) << "the pill's ring went with the focus";
}

// A menu's on/off entries end in a switch showing their state, as on/off settings do elsewhere.
TEST_F(KitPartsTest, MenuOnOffEntriesEndInASwitch) {
    QMenu plain;
    plain.addAction(QStringLiteral("Markdown"));
    plain.addAction(QStringLiteral("Trim"));
    QMenu menu;
    QAction* on = menu.addAction(QStringLiteral("Markdown"));
    on->setCheckable(true);
    on->setChecked(true);
    QAction* off = menu.addAction(QStringLiteral("Trim"));
    off->setCheckable(true);
    EXPECT_GE(menu.sizeHint().width(), plain.sizeHint().width() + 32) << "room for the switch";

    // Away from the pointer, so that no entry is highlighted.
    menu.popup(QPoint(300, 300));
    ASSERT_TRUE(test::waitUntil([&] { return menu.isVisible(); }));
    const QImage image = menu.grab().toImage();
    const ColorScheme& s = currentTheme().colors;
    const QRect onRow = menu.actionGeometry(on);
    const QRect offRow = menu.actionGeometry(off);
    const auto end = [](const QRect& row) { return QRect(row.right() - 60, row.top(), 60, row.height()); };
    const auto start = [](const QRect& row) { return QRect(row.left(), row.top(), 40, row.height()); };
    EXPECT_GT(pixelsOf(image, end(onRow), s.primary), 100) << "the checked entry's switch is on";
    EXPECT_EQ(pixelsOf(image, end(offRow), s.primary), 0);
    EXPECT_GT(pixelsOf(image, end(offRow), s.outline), 20) << "the unchecked one's is off";
    EXPECT_EQ(pixelsOf(image, start(onRow), s.primary), 0) << "no check box in front";
    EXPECT_GE(onRow.height(), Switch::kTrackHeight) << "the switch has its one size in menus too";
    EXPECT_FALSE(menu.mask().isEmpty());
    EXPECT_FALSE(menu.mask().contains(QPoint(0, 0))) << "menus have rounded corners";
    menu.hide();
}

// The first column of `area` holding an opaque dark (text) pixel, or -1.
int firstDarkColumn(const QImage& image, const QRect& area) {
    for (int x = area.left(); x <= area.right(); ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const QRgb p = image.pixel(x, y);
            if (image.valid(x, y) && qAlpha(p) > 128 && qRed(p) + qGreen(p) + qBlue(p) < 3 * 110) return x;
        }
    }
    return -1;
}

// An outlined drop-down opens its list below the field, so the page title above stays in view; the rows keep
// their text where the field shows it, the chosen row is in the soft secondary container, and the list's
// window has rounded corners like the field.
TEST_F(KitPartsTest, DropDownListOpensBelowItsFieldWithItsTextInPlace) {
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    auto* title = new QLabel(QStringLiteral("Page title"), &page);
    auto* combo = new QComboBox(&page);
    setOutlined(combo);
    for (const char* text : {"Alpha", "Beta", "Gamma", "Delta"}) combo->addItem(QString::fromLatin1(text));
    combo->setCurrentIndex(2);
    column->addWidget(title);
    column->addWidget(combo);
    column->addStretch(1);
    test::showAt(&page, 400, 500);
    const auto global = [](QWidget* widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); };

    const QImage field = combo->grab().toImage();
    // The middle of the field, clear of its rounded border.
    const int fieldText =
        firstDarkColumn(field, QRect(8, field.height() / 4, field.width() / 2, field.height() / 2));
    ASSERT_GE(fieldText, 0);
    combo->showPopup();
    QWidget* popup = combo->view()->window();
    ASSERT_TRUE(test::waitUntil([&] { return popup->isVisible(); }));
    test::settle(10);
    EXPECT_GE(global(popup).top(), global(combo).bottom() - 2) << "the list opens below its field";
    EXPECT_FALSE(global(popup).intersects(global(title))) << "the list covers the title";

    QWidget* rows = combo->view()->viewport();
    const QRect chosen = combo->view()->visualRect(combo->model()->index(2, 0));
    const QImage list = rows->grab().toImage();
    const int rowText = firstDarkColumn(list, chosen.adjusted(0, 0, -chosen.width() / 2, 0));
    ASSERT_GE(rowText, 0);
    EXPECT_NEAR(rows->mapToGlobal(QPoint(rowText, 0)).x(), combo->mapToGlobal(QPoint(fieldText, 0)).x(), 2)
        << "the text moves when the list opens";
    const QRgb chosenFill = list.pixel(chosen.right() - 4, chosen.center().y());
    EXPECT_TRUE(near(chosenFill, currentTheme().colors.secondaryContainer, 6))
        << "chosen row " << QColor::fromRgb(chosenFill).name().toStdString();
    EXPECT_FALSE(popup->mask().isEmpty());
    EXPECT_FALSE(popup->mask().contains(QPoint(0, 0))) << "a square corner";
    EXPECT_TRUE(popup->mask().contains(popup->rect().center()));
    combo->hidePopup();
}

// Pages hold their reading content to a centred column on a wide window and fill a narrow one.
TEST_F(KitPartsTest, ScrollColumnIsHeldToTheReadingWidthAndCentred) {
    for (const int width : {1280, 800, 600}) {
        SCOPED_TRACE(width);
        QWidget page;
        QVBoxLayout* layout = makePageLayout(&page);
        const ScrollColumn scrolled = addScrollColumn(&page, layout);
        scrolled.content->addWidget(new QWidget);
        test::showAt(&page, width, 600);
        const QRect column(scrolled.column->mapTo(&page, QPoint(0, 0)), scrolled.column->size());
        const int room = scrolled.scroll->viewport()->width();
        EXPECT_EQ(column.width(), std::min(spacing::kReadingMaxWidth, room));
        EXPECT_LE(std::abs((column.left()) - (room - column.right() - 1)), 1) << "centred";
    }
}

}  // namespace
}  // namespace tavik::ui
