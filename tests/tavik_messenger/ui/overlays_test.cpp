/*
 * Shows snack bars and bottom sheets over a real window and checks their geometry, order, results
 * and the return of the keyboard focus. Messages queue in one bar per window, while opening a
 * sheet gives a pending result that ends when the sheet closes, with a value from its content or
 * empty after a dismissal. Sizes and stack of widgets are checked at once where the code settles
 * them directly; closing, timeouts and scroll ranges are waited for, as they need the event loop.
 * The fixture builds a fresh 600 by 700 window for each test, and the expected numbers follow from
 * that size.
 */
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "support/watch.h"
#include "support/widget_driver.h"
#include "tavik_messenger/ui/bottom_sheet.h"
#include "tavik_messenger/ui/snack_bar.h"

namespace tavik::ui {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// A page that takes the keys nobody inside it takes, as the chat screen does with Esc and Alt+Left.
class KeyPage : public QWidget {
public:
    KeyPage() { setFocusPolicy(Qt::ClickFocus); }
    std::vector<int> keys;

protected:
    // Recording happens only for keys that the focused child left unaccepted, or when the page
    // itself has the focus.
    void keyPressEvent(QKeyEvent* event) override {
        // The modifier's own press comes first; what counts is the key it modifies.
        if (event->key() != Qt::Key_Alt) keys.push_back(event->key());
        // Accepting stops the key from travelling on to the parent widgets.
        event->accept();
    }
};

class OverlaysTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QMainWindow>();
        window->setCentralWidget(new QLabel("behind"));
        test::showAt(window.get(), 600, 700);
    }

    // The sheet is opened from the central widget, but it covers the whole window, so tests look
    // it up from the window.
    std::shared_ptr<test::Watched<PageResult>> openSheet(QWidget* content) {
        return test::watch(showBottomSheet(window->centralWidget(), content));
    }

    // The 48 pixel minimum makes the content height predictable: 40 rows need at least 1920
    // pixels, far more than the window has, while two stay short. The caller passes the list on to
    // a sheet.
    static QWidget* rows(int count) {
        auto* list = new QWidget;
        auto* layout = new QVBoxLayout(list);
        for (int i = 0; i < count; ++i) {
            auto* row = new QPushButton(QString("row %1").arg(i), list);
            row->setMinimumHeight(48);
            layout->addWidget(row);
        }
        return list;
    }

    std::unique_ptr<QMainWindow> window;
};

TEST_F(OverlaysTest, SnackBarShowsOneMessageAtATimeInOrder) {
    SnackBar* bar = SnackBar::of(window.get());
    // Asking from the window or from a widget inside it gives the same bar, so messages from
    // different places share one queue.
    ASSERT_EQ(bar, SnackBar::of(window->centralWidget()));
    std::vector<QString> shown;
    QObject::connect(bar, &SnackBar::messageShown, [&](const QString& text) { shown.push_back(text); });

    bar->post({"first", {}, {}, 80ms});
    bar->post({"second", {}, {}, 80ms});
    // The first two messages expire after 80 ms to keep the queue moving; this one stays long
    // enough for the checks below. Its tags must appear as typed, which the plain text format
    // ensures.
    bar->post({"<i>third</i>", {}, {}, 5000ms});
    EXPECT_EQ(bar->currentText(), "first");
    // The message on show does not count as waiting: three posted, one shown, two left.
    EXPECT_EQ(bar->waiting(), 2);
    EXPECT_TRUE(bar->isVisible());

    ASSERT_TRUE(waitUntil([&] { return bar->currentText() == "second"; }));
    ASSERT_TRUE(waitUntil([&] { return bar->currentText() == "<i>third</i>"; }));
    EXPECT_EQ(shown, (std::vector<QString>{"first", "second", "<i>third</i>"}));
    EXPECT_EQ(test::need<QLabel>(bar, "snackBar.text")->textFormat(), Qt::PlainText);
    // Inside the window, at its bottom.
    EXPECT_EQ(bar->parentWidget(), window.get());
    EXPECT_LE(bar->geometry().bottom(), window->height());
    EXPECT_GT(bar->geometry().top(), window->height() / 2);

    bar->dismissCurrent();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(bar->currentText(), "");
}

TEST_F(OverlaysTest, SnackBarActionRunsOnceAfterTheBarIsDown) {
    SnackBar* bar = SnackBar::of(window.get());
    int runs = 0;
    // Starts as true so that the later check fails unless the action really ran and saw the bar
    // hidden.
    bool visibleDuringAction = true;
    bar->post({"Deleted", "Undo", [&] {
                   ++runs;
                   visibleDuringAction = bar->isVisible();
               }});
    bar->post({"next"});
    QPushButton* action = bar->actionButton();
    ASSERT_TRUE(action->isVisible());
    test::click(action);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(visibleDuringAction);
    ASSERT_TRUE(waitUntil([&] { return bar->currentText() == "next"; }));
    EXPECT_FALSE(bar->actionButton()->isVisible());
    // The second message has no action. A click sent to the hidden button must not run the first
    // message's action again.
    test::click(bar->actionButton());
    EXPECT_EQ(runs, 1);
}

// A one-line message makes a one-line bar without a button, and the bar stands above what keeps clear of it
// (the composer), following it when it grows.
TEST_F(OverlaysTest, SnackBarIsOneLineHighAndStaysAboveWhatKeepsClear) {
    auto* composer = new QWidget(window->centralWidget());
    composer->setGeometry(0, window->centralWidget()->height() - 56, window->width(), 56);
    composer->show();
    keepClearOfSnackBars(composer);
    SnackBar* bar = SnackBar::of(window.get());
    bar->post({"Report sent", {}, {}, 5000ms});
    auto* text = test::need<QLabel>(bar, "snackBar.text");
    // Allows for the taller of a 40 pixel line and the font's own line spacing, plus 4 pixels
    // above and below. With a line spacing under 40 the bar may be 48 pixels high at most.
    const int line = std::max(40, text->fontMetrics().lineSpacing());
    EXPECT_LE(bar->height(), line + 2 * 4) << "one line of text is one line high";
    EXPECT_FALSE(bar->actionButton()->isVisible()) << "nothing to act on, no button";
    // Computed anew on each call, because the composer moves during the test. It still works once
    // the composer is hidden, since its geometry remains.
    const auto composerTop = [&] { return composer->mapTo(window.get(), QPoint(0, 0)).y(); };
    EXPECT_LE(bar->geometry().bottom(), composerTop()) << "the composer stays reachable";

    // The composer grows by two lines: the bar moves up with it.
    composer->setGeometry(composer->x(), composer->y() - 40, composer->width(), 96);
    EXPECT_LE(bar->geometry().bottom(), composerTop());
    // Hidden, it no longer holds the bar up.
    composer->hide();
    EXPECT_GT(bar->geometry().bottom(), composerTop());
    EXPECT_LE(bar->geometry().bottom(), window->height());
}

// Placed below the app bar, a sheet is a panel of at most the asked size under the bar, over the same dimmed
// backdrop, and it never leaves the window.
TEST_F(OverlaysTest, PanelStandsBelowTheAppBarOverTheBackdrop) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    // The `surface` property marks this widget as the bar; the sheet gets only the page and must
    // find the app bar in it.
    auto* appBar = new QWidget(page);
    appBar->setProperty("surface", QStringLiteral("bar"));
    appBar->setFixedHeight(64);
    column->addWidget(appBar);
    column->addStretch(1);
    window->setCentralWidget(page);
    ASSERT_TRUE(waitUntil([&] { return appBar->isVisible(); }));
    // Below the 64 pixel bar these heights leave 636, 736 and 556 pixels, so the asked 720 fits
    // only in the second window and the panel must shrink in the others. The asked width of 580
    // fits in all three.
    for (const QSize size : {QSize(800, 700), QSize(1280, 800), QSize(720, 620)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        ASSERT_TRUE(waitUntil([&] { return window->size() == size; }));
        SheetOptions options;
        // In this mode a click on the backdrop leaves the sheet open, but Esc still closes it
        // while nothing is busy.
        options.dismiss = Dismiss::NotWhileBusy;
        options.placement = SheetPlacement::BelowAppBar;
        options.panelSize = QSize(580, 720);
        auto* content = rows(3);
        auto closed = test::watch(showBottomSheet(page, content, options));
        auto* sheet = window->findChild<BottomSheet*>();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->geometry(), window->rect()) << "the backdrop covers the window";
        const QRect panel = sheet->panel()->geometry();
        const int barBottom = appBar->mapTo(window.get(), QPoint(0, appBar->height())).y();
        EXPECT_GE(panel.top(), barBottom) << "the app bar stays in view";
        EXPECT_LE(panel.bottom(), window->height());
        EXPECT_EQ(panel.width(), std::min(580, window->width() - 48));
        EXPECT_EQ(panel.center().x(), window->rect().center().x());
        // The backdrop is dimmed: a pixel beside the panel is darker than the page behind it.
        const QImage shown = window->grab().toImage();
        const QImage behind = page->grab().toImage();
        // Halfway between the window's left edge and the panel: at a width of 800 the panel starts
        // near 110, so the point lies near 55. The same point is read from both images.
        const QPoint beside(panel.left() / 2, panel.center().y());
        EXPECT_LT(qGray(shown.pixel(beside)), qGray(behind.pixel(beside)) - 20);
        // No dismissal by a click outside in this mode; Esc closes it.
        QTest::mouseClick(sheet, Qt::LeftButton, {}, beside);
        EXPECT_FALSE(sheet->isClosed());
        QTest::keyClick(sheet, Qt::Key_Escape);
        // The sheet must have ended before the next size, or its lookup could meet the old one.
        ASSERT_TRUE(waitUntil([&] { return closed->done; }));
    }
}

TEST_F(OverlaysTest, SheetBackdropClickDismissesAndPanelClicksDoNot) {
    QWidget* content = rows(2);
    auto outcome = openSheet(content);
    auto* sheet = window->findChild<BottomSheet*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->geometry(), window->rect());
    const QRect panel = sheet->panel()->geometry();
    // Without a placement option the panel stands on the window's bottom edge.
    EXPECT_EQ(panel.bottom(), window->rect().bottom());

    QTest::mouseClick(sheet->panel(), Qt::LeftButton, {}, QPoint(5, 5));
    // Gives a wrongly started dismissal time to finish before the check.
    test::settle();
    EXPECT_FALSE(outcome->done);

    // With only two rows the panel stays in the lower part, so this corner belongs to the
    // backdrop.
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(waitUntil([&] { return outcome->done && window->findChild<BottomSheet*>() == nullptr; }));
    EXPECT_FALSE(outcome->value.value().has_value());
}

TEST_F(OverlaysTest, SheetClosesWithTheContentsResultOrOnEsc) {
    QWidget* content = rows(1);
    auto picked = openSheet(content);
    // Any widget inside the sheet can close it; the button stands for content that knows nothing
    // of the sheet around it.
    closeSurface(content->findChild<QPushButton*>(), QString("row 0"));
    ASSERT_TRUE(waitUntil([&] { return picked->done; }));
    EXPECT_EQ(resultAs<QString>(picked->value.value()), "row 0");

    QWidget* other = rows(1);
    auto escaped = openSheet(other);
    // The key goes to a row inside the content and has to travel up from there to the sheet.
    test::press(other->findChild<QPushButton*>(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return escaped->done; }));
    EXPECT_FALSE(escaped->value.value().has_value());
}

// Keys go back to the page once a sheet is closed, whichever way it closed.
TEST_F(OverlaysTest, ThePageGetsItsKeysBackAfterTheSheetCloses) {
    auto* page = new KeyPage;
    auto* field = new QLineEdit(page);
    window->setCentralWidget(page);
    // A widget reports the focus only in the active window, so the focus checks below depend on
    // this.
    QApplication::setActiveWindow(window.get());
    // Covers both ways of closing and both kinds of focus holder: the page itself and a field
    // inside it.
    const struct {
        const char* name;
        QWidget* holder;
        std::function<void(QWidget* content)> close;
    } cases[] = {
        {"Esc", page, [&](QWidget*) { QTest::keyClick(window->windowHandle(), Qt::Key_Escape); }},
        {"result", page, [](QWidget* content) { closeSurface(content->findChild<QPushButton*>(), 1); }},
        {"field", field, [&](QWidget*) { QTest::keyClick(window->windowHandle(), Qt::Key_Escape); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.holder->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(waitUntil([&] { return c.holder->hasFocus(); }));
        QWidget* content = rows(2);
        auto outcome = openSheet(content);
        // Opening moves the focus into the content. Without this step the checks after closing
        // would prove nothing, as the focus would never have left.
        ASSERT_TRUE(content->isAncestorOf(QApplication::focusWidget()));
        c.close(content);
        ASSERT_TRUE(waitUntil([&] { return outcome->done && window->findChild<BottomSheet*>() == nullptr; }));
        EXPECT_TRUE(c.holder->hasFocus());
        page->keys.clear();
        // Sent to the window rather than to a widget, so the keys go wherever the focus really is,
        // as typed ones do. With the field focused they reach the page only because the field
        // passes them on.
        QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
        QTest::keyClick(window->windowHandle(), Qt::Key_Left, Qt::AltModifier);
        EXPECT_EQ(page->keys, (std::vector<int>{Qt::Key_Escape, Qt::Key_Left}));
    }
}

TEST_F(OverlaysTest, SheetFollowsShortContentAndStopsAtTheCapThenScrolls) {
    openSheet(rows(2));
    auto* small = test::need<BottomSheet>(window.get(), QString());
    EXPECT_LT(small->panel()->height(), window->height() / 2);
    small->requestDismiss();
    // The next lookup is by type, so the first sheet has to be gone before another opens.
    ASSERT_TRUE(waitUntil([&] { return window->findChild<BottomSheet*>() == nullptr; }));

    openSheet(rows(40));
    auto* tall = test::need<BottomSheet>(window.get(), QString());
    // The cap is 80 percent of the window height: 700 gives 560, well below what 40 rows need.
    EXPECT_EQ(tall->panel()->height(), static_cast<int>(window->height() * 0.8));
    ASSERT_TRUE(waitUntil([&] { return tall->scrollArea()->verticalScrollBar()->maximum() > 0; }));

    // A smaller window moves the cap with it.
    window->resize(600, 500);
    // At the new height of 500 the same cap gives 400. The sheet follows the resize through
    // events, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return tall->panel()->height() == 400; }));
}

}  // namespace
}  // namespace tavik::ui
