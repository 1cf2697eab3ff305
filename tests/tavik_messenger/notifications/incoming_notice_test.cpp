#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/notifications/incoming_notice.h"

namespace tavik {
namespace {

void settle(int ms = 0) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(IncomingNotice, ShowsOutsideTextAsPlainTextWithItsButtons) {
    QWidget window;
    window.resize(800, 600);
    auto* child = new QWidget(&window);
    window.show();

    const QString text = "<b>bob</b> <img src=x>: new message";
    IncomingNotice* notice = incoming_notice::showIncomingNotice(
        child, [] {}, text);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->parentWidget(), &window);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(notice->label()->text(), text);
    EXPECT_EQ(notice->dismissButton()->text(), l10n::tr("s066"));
    EXPECT_EQ(notice->openButton()->text(), l10n::tr("s057"));
    // At the bottom of the window, inside it.
    EXPECT_LE(notice->geometry().bottom(), window.height());
    EXPECT_GT(notice->geometry().top(), window.height() / 2);
}

TEST(IncomingNotice, OpenHidesAndCallsBackOnceDismissOnlyHides) {
    QWidget window;
    window.resize(800, 600);
    window.show();

    int opened = 0;
    QPointer<IncomingNotice> notice = incoming_notice::showIncomingNotice(
        &window, [&] { ++opened; }, "hi");
    notice->openButton()->click();
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(notice->isVisible());
    settle();
    EXPECT_TRUE(notice.isNull());

    QPointer<IncomingNotice> second = incoming_notice::showIncomingNotice(
        &window, [&] { ++opened; }, "hi");
    second->dismissButton()->click();
    settle();
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(second.isNull());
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
    QElapsedTimer waited;
    waited.start();
    while (!second.isNull() && waited.elapsed() < IncomingNotice::kDisplayMs + 2000) settle(20);
    EXPECT_TRUE(second.isNull());
}

}  // namespace
}  // namespace tavik
