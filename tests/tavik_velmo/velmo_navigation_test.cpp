#include "tavik_velmo/velmo_navigation.h"

#include <QLabel>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "support/widget_driver.h"
#include "tavik_messenger/ui/navigator.h"

namespace tavik::velmo {
namespace {

using test::waitUntil;

class VelmoNavigationTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QMainWindow>();
        navigator = new ui::Navigator;
        window->setCentralWidget(navigator);
        navigator->push(new QLabel("below"));
        page = new QLabel("conversation");
        frame = new VelmoNavigation(page, false, [this] { ++backs; });
        navigator->push(frame);
        test::showAt(window.get(), 480, 600);
    }

    // A drag with the left button over the page, in frame coordinates.
    void swipe(QPoint from, QPoint travel) {
        QTest::mousePress(page, Qt::LeftButton, {}, page->mapFrom(frame, from));
        QTest::mouseRelease(page, Qt::LeftButton, {}, page->mapFrom(frame, from + travel));
    }

    std::unique_ptr<QMainWindow> window;
    ui::Navigator* navigator = nullptr;
    QLabel* page = nullptr;
    VelmoNavigation* frame = nullptr;
    int backs = 0;
};

TEST_F(VelmoNavigationTest, EdgeSwipeCallsOnBackOnlyWithinTheLimits) {
    struct Case {
        int startX, dx, dy;
        int expected;
    };
    const Case cases[] = {
        {31, 81, 59, 1},                    // the closest yes
        {31, 81, -59, 1},                   // upwards counts the same
        {0, 300, 0, 1},   {32, 81, 59, 0},  // not at the edge
        {31, 80, 0, 0},                     // exactly 80 is not more than 80
        {31, 81, 60, 0},                    // too steep
        {31, 81, -60, 0}, {31, -81, 0, 0},  // leftwards
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.startX << " +" << c.dx << " " << c.dy);
        backs = 0;
        swipe(QPoint(c.startX, 200), QPoint(c.dx, c.dy));
        EXPECT_EQ(backs, c.expected);
    }
}

TEST_F(VelmoNavigationTest, TheLatestPressDecidesAndUpdatesKeepAStartedSwipe) {
    QTest::mousePress(page, Qt::LeftButton, {}, QPoint(10, 200));
    QTest::mousePress(page, Qt::LeftButton, {}, QPoint(200, 200));
    QTest::mouseRelease(page, Qt::LeftButton, {}, QPoint(300, 200));
    EXPECT_EQ(backs, 0);

    int updatedBacks = 0;
    QTest::mousePress(page, Qt::LeftButton, {}, QPoint(10, 200));
    frame->update(false, [&] { ++updatedBacks; });
    QTest::mouseRelease(page, Qt::LeftButton, {}, QPoint(120, 210));
    EXPECT_EQ(updatedBacks, 1);
    // One release, one call: a second release without a press does nothing.
    QTest::mouseRelease(page, Qt::LeftButton, {}, QPoint(200, 210));
    EXPECT_EQ(updatedBacks, 1);
    EXPECT_EQ(backs, 0);

    // A press on an overlay over the page (a sheet is a child of the window, not of the page) is no swipe.
    auto* overlay = new QLabel("sheet", window.get());
    overlay->setGeometry(0, 0, 480, 600);
    overlay->show();
    QTest::mousePress(page, Qt::LeftButton, {}, QPoint(10, 200));
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(10, 200));
    QTest::mouseRelease(page, Qt::LeftButton, {}, QPoint(120, 200));
    EXPECT_EQ(updatedBacks, 1);
}

TEST_F(VelmoNavigationTest, SystemBackCallsOnBackOffTheRootAndPopsOnTheRoot) {
    test::press(page, Qt::Key_Escape);
    EXPECT_EQ(backs, 1);
    test::press(page, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(backs, 2);
    EXPECT_EQ(navigator->top(), frame);

    frame->update(true, [this] { ++backs; });
    swipe(QPoint(10, 200), QPoint(150, 0));
    EXPECT_EQ(backs, 2);
    QPointer<VelmoNavigation> gone(frame);
    test::press(page, Qt::Key_Escape);
    EXPECT_EQ(backs, 2);
    EXPECT_NE(navigator->top(), frame);
    ASSERT_TRUE(waitUntil([&] { return gone.isNull(); }));
}

}  // namespace
}  // namespace tavik::velmo
