/*
 * Drives a navigator, the central widget of a shown window, through pushes, pops, replacements and
 * back input, and checks the page on top, the depth and the outcome of the pushes. A push yields a
 * pending result that the tests wrap in a watched object. Navigation shows in the stack at once,
 * but the result arrives later through the event loop, so the tests check the stack directly and
 * wait for outcomes. The root page is itself pushed during setup, so its own outcome can be
 * followed too.
 */
#include "tavik_messenger/ui/navigator.h"

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "support/watch.h"
#include "support/widget_driver.h"
#include "tavik_messenger/ui/back_interceptor.h"

namespace tavik::ui {
namespace {

using test::waitUntil;
using test::watch;

// Counts how often it is asked as well as answering, so a refusal can be told from a back request
// that never reached it. It refuses until a test sets `allow`.
class Refusing : public QWidget, public BackInterceptor {
public:
    bool allowBack() override {
        ++asked;
        return allow;
    }
    bool allow = false;
    int asked = 0;
};

class NavigatorTest : public ::testing::Test {
protected:
    // The window takes ownership of the navigator here, so the raw pointers stay valid only as
    // long as the window does.
    void SetUp() override {
        window = std::make_unique<QMainWindow>();
        navigator = new Navigator;
        window->setCentralWidget(navigator);
        root = new QLabel("root");
        rootResult = watch(navigator->push(root));
        test::showAt(window.get(), 480, 600);
    }

    std::unique_ptr<QMainWindow> window;
    Navigator* navigator = nullptr;
    QLabel* root = nullptr;
    std::shared_ptr<test::Watched<PageResult>> rootResult;
};

TEST_F(NavigatorTest, PushCompletesWithTheResultOfPopAndTheRootStays) {
    // The guarded pointer turns null when the page is deleted, which shows that popping also
    // destroys the page.
    QPointer<QWidget> page = new QLineEdit;
    auto outcome = watch(navigator->push(page));
    EXPECT_EQ(navigator->top(), page.data());
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_FALSE(outcome->done);

    ASSERT_TRUE(navigator->pop(std::string("saved")));
    // The pop has succeeded, yet the awaiting side hears of it only once the event loop runs.
    EXPECT_FALSE(outcome->done);
    ASSERT_TRUE(waitUntil([&] { return outcome->done && page.isNull(); }));
    EXPECT_EQ(resultAs<std::string>(outcome->value.value()), "saved");
    EXPECT_EQ(navigator->top(), root);

    // The root page is never popped.
    EXPECT_FALSE(navigator->pop(std::string("no")));
    EXPECT_EQ(navigator->top(), root);
    EXPECT_FALSE(rootResult->done);
}

// Results go out last in, first out: the first pop ends "b" with 2 while "a" is still pending, and
// the second ends "a" with 1.
TEST_F(NavigatorTest, ResultsReachTheRightPushWhenPagesStack) {
    auto first = watch(navigator->push(new QLabel("a")));
    auto second = watch(navigator->push(new QLabel("b")));
    navigator->pop(2);
    ASSERT_TRUE(waitUntil([&] { return second->done; }));
    EXPECT_FALSE(first->done);
    navigator->pop(1);
    ASSERT_TRUE(waitUntil([&] { return first->done; }));
    EXPECT_EQ(resultAs<int>(first->value.value()), 1);
    EXPECT_EQ(resultAs<int>(second->value.value()), 2);
}

TEST_F(NavigatorTest, ReplaceDestroysTheOldPageAndEndsItsPushEmpty) {
    QPointer<QWidget> old = new QLabel("old");
    // Replacing keeps the depth at 2: the old push ends without a value, and the new page gets a
    // pending push of its own.
    auto oldOutcome = watch(navigator->push(old));
    QPointer<QWidget> fresh = new QLabel("new");
    auto freshOutcome = watch(navigator->replace(fresh));

    EXPECT_EQ(navigator->top(), fresh.data());
    EXPECT_EQ(navigator->depth(), 2);
    ASSERT_TRUE(waitUntil([&] { return old.isNull(); }));
    ASSERT_TRUE(waitUntil([&] { return oldOutcome->done; }));
    EXPECT_FALSE(oldOutcome->value.value().has_value());
    EXPECT_FALSE(freshOutcome->done);

    // Replacing the root is how the app swaps screens.
    navigator->pop();
    // The pop above brought the depth down to 1, so this replacement hits the root and ends the
    // push made in setup.
    QPointer<QWidget> oldRoot = root;
    navigator->replace(new QLabel("next root"));
    ASSERT_TRUE(waitUntil([&] { return oldRoot.isNull() && rootResult->done; }));
    EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(NavigatorTest, SystemBackKeysAndMouseButtonPopWithAnEmptyResult) {
    struct Case {
        const char* name;
        std::function<void(QWidget*)> act;
    };
    const Case cases[] = {
        {"Esc", [](QWidget* w) { test::press(w, Qt::Key_Escape); }},
        {"Alt+Left", [](QWidget* w) { test::press(w, Qt::Key_Left, Qt::AltModifier); }},
        {"mouse back", [](QWidget* w) { QTest::mouseClick(w, Qt::BackButton); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* page = new QLineEdit;
        auto outcome = watch(navigator->push(page));
        c.act(page);
        ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
        EXPECT_FALSE(outcome->value.value().has_value());
        EXPECT_EQ(navigator->top(), root);
    }
    // On the root the keys go on to the widget.
    test::press(root, Qt::Key_Escape);
    EXPECT_EQ(navigator->top(), root);
}

TEST_F(NavigatorTest, AnInterceptorInThePageCanRefuseSystemBack) {
    auto* page = new QWidget;
    auto* guard = new Refusing;
    // The interceptor is a child of the pushed page, not the page itself, so the navigator has to
    // look inside the page for it.
    guard->setParent(page);
    auto outcome = watch(navigator->push(page));

    EXPECT_FALSE(navigator->systemBack());
    EXPECT_EQ(guard->asked, 1);
    // Lets queued work run, so that a wrongly delivered result would show before the check.
    test::settle();
    EXPECT_FALSE(outcome->done);

    guard->allow = true;
    EXPECT_TRUE(navigator->systemBack());
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
}

TEST_F(NavigatorTest, PendingPushesEndEmptyWhenPagesOrTheNavigatorGo) {
    auto* page = new QLabel("deleted by someone else");
    auto gone = watch(navigator->push(page));
    delete page;
    EXPECT_EQ(navigator->top(), root);
    // The awaiting code resumes on the next turn, not inside the deletion.
    EXPECT_FALSE(gone->done);
    ASSERT_TRUE(waitUntil([&] { return gone->done; }));

    auto pending = watch(navigator->push(new QLabel("pending")));
    // Destroying the window takes the navigator and its pages along. `navigator` and `root` dangle
    // from here on; the outcomes are held by shared pointers and can still be read.
    window.reset();
    ASSERT_TRUE(waitUntil([&] { return pending->done && rootResult->done; }));
    EXPECT_FALSE(pending->value.value().has_value());
}

}  // namespace
}  // namespace tavik::ui
