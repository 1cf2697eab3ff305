/*
 * Shows incoming message notices in real Qt widgets and checks their placement, their legibility
 * and their lifetime. Each test builds its own window, calls showIncomingNotice and reads the
 * returned widget. Where a notice may vanish, a QPointer holds it, so that its deletion can be
 * seen as null. The settle() helper turns the event loop between steps, because layout, painting,
 * expiry timers and deferred deletion make no progress while a test body runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

#include <QCoreApplication>
#include <QImage>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "support/dialog_window.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/notifications/incoming_notice.h"
#include "tavik_messenger/ui/snack_bar.h"

namespace tavik {
namespace {

// Runs the event loop for `ms` milliseconds, then delivers the deferred deletions still queued for
// any object. Without that last step an object released with deleteLater could outlive the call,
// and checks for a null QPointer would depend on timing.
void settle(int ms = 0) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// One line of text and its open button on that line, nothing to cancel, above the composer.
TEST(IncomingNotice, ShowsOutsideTextAsPlainTextOnOneLineAboveTheComposer) {
    QWidget window;
    window.resize(800, 600);
    // The notice is requested for this child, yet is expected to be parented to the window that
    // contains it.
    auto* child = new QWidget(&window);
    auto* composer = new QWidget(&window);
    composer->setGeometry(0, 540, 800, 60);
    ui::keepClearOfSnackBars(composer);
    window.show();

    const QString text = "<b>bob</b> <img src=x>: new message";
    IncomingNotice* notice = incoming_notice::showIncomingNotice(
        child, [] {}, text);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->parentWidget(), &window);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(notice->label()->text(), text);
    EXPECT_EQ(notice->openButton()->text(), l10n::tr("s057"));
    EXPECT_EQ(notice->findChildren<QPushButton*>().size(), 1) << "no Cancel: there is nothing to cancel";
    // The row may be as high as a line of text but at least 40 pixels, with 8 more as slack; a
    // label that wrapped onto further lines in a large font would exceed this.
    const int lineHeight = std::max(40, notice->label()->fontMetrics().lineSpacing());
    EXPECT_LE(notice->height(), lineHeight + 8) << "one line of text is one line high";
    const QRect line1 = notice->label()->geometry();
    const QRect open = notice->openButton()->geometry();
    // Two vertical ranges overlap exactly when each starts before the other ends.
    EXPECT_TRUE(line1.top() < open.bottom() && open.top() < line1.bottom()) << "the button is on the text's line";
    // At the bottom of the window, inside it, above the composer.
    EXPECT_LE(notice->geometry().bottom(), composer->y());
    // With these sizes the notice has to start below y = 300 and end no lower than the composer's
    // top at 540.
    EXPECT_GT(notice->geometry().top(), window.height() / 2);
}

// Pixels of `area` in `image` that stand out from `background` enough to be read.
int readablePixels(const QImage& image, const QRect& area, const QColor& background) {
    int count = 0;
    // QRect::bottom() and right() are inclusive, hence `<=`; a 1 by 1 area examines exactly one
    // pixel.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The difference is the sum over the three channels, from 0 to 765. Against white, a
            // grey of 128 gives 3 * 127 = 381 and counts, while a grey of 200 gives 165 and does
            // not.
            const int difference = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                                   std::abs(c.blue() - background.blue());
            if (difference > 240) ++count;
        }
    }
    return count;
}

// In the app's theme the text and both buttons are painted in a colour that stands out from the notice.
TEST(IncomingNotice, TextAndButtonsAreReadableInTheTheme) {
    test::prepareScreens();
    QWidget window;
    test::showAt(&window, 800, 600);
    IncomingNotice* notice = incoming_notice::showIncomingNotice(&window, [] {}, "New message from alice");
    ASSERT_NE(notice, nullptr);
    settle(30);
    test::screenshot(&window, "incoming-notice-en");
    const QImage image = notice->grab().toImage();
    // A point 4 pixels from the left edge at half height stands for the notice's background colour
    // in the comparisons below.
    const QColor background = image.pixelColor(4, notice->height() / 2);
    // The notice itself stands out from the page behind it.
    const QImage page = window.grab().toImage();
    // The area is a single pixel, so the count is 1 or 0. The notice's position can be used
    // directly in the window's image because it is a child of that window.
    EXPECT_GT(readablePixels(page, QRect(notice->x() + 4, notice->y() + notice->height() / 2, 1, 1),
                             window.palette().color(QPalette::Window)), 0);
    for (QWidget* part : std::initializer_list<QWidget*>{notice->label(), notice->openButton()}) {
        SCOPED_TRACE(part->objectName().toStdString());
        EXPECT_GT(readablePixels(image, part->geometry(), background), 10);
    }
    if (test::screenshotsEnabled()) {
        test::runTask(l10n::selectLanguage("hi"));
        incoming_notice::showIncomingNotice(&window, [] {}, l10n::tr("s055", {QStringLiteral("alice")}));
        settle(30);
        test::screenshot(&window, "incoming-notice-hi");
        // The language is switched back so that later tests in this process do not run in Hindi.
        test::runTask(l10n::selectLanguage("en"));
    }
}

TEST(IncomingNotice, OpenHidesAndCallsBackOnce) {
    QWidget window;
    window.resize(800, 600);
    window.show();

    int opened = 0;
    QPointer<IncomingNotice> notice = incoming_notice::showIncomingNotice(
        &window, [&] { ++opened; }, "hi");
    notice->openButton()->click();
    EXPECT_EQ(opened, 1);
    // The notice is hidden at once, but the object goes away only in the event loop, which is why
    // the null check follows settle().
    EXPECT_FALSE(notice->isVisible());
    settle();
    EXPECT_TRUE(notice.isNull());
    // Counted again after the deletion: destroying the notice must not run the callback a second
    // time.
    EXPECT_EQ(opened, 1);
}

TEST(IncomingNotice, NewNoticeReplacesTheCurrentOneAndNoticesExpire) {
    QWidget window;
    window.resize(800, 600);
    window.show();

    QPointer<IncomingNotice> first = incoming_notice::showIncomingNotice(
        &window, [] {}, "one");
    QPointer<IncomingNotice> second = incoming_notice::showIncomingNotice(
        &window, [] {}, "two");
    settle();
    EXPECT_TRUE(first.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_TRUE(second->isVisible());

    // Qt's coarse timers may fire 5 % late, so wait for the expiry with a margin instead of a fixed time.
    settle(IncomingNotice::kDisplayMs / 2);
    EXPECT_FALSE(second.isNull());
    // Polls in steps of 20 ms and gives up after the display time plus two seconds, so a notice
    // that never expires fails the test instead of hanging it.
    QElapsedTimer waited;
    waited.start();
    while (!second.isNull() && waited.elapsed() < IncomingNotice::kDisplayMs + 2000) settle(20);
    EXPECT_TRUE(second.isNull());
}

}  // namespace
}  // namespace tavik
