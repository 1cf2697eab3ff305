#include <QApplication>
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
    void keyPressEvent(QKeyEvent* event) override {
        // The modifier's own press comes first; what counts is the key it modifies.
        if (event->key() != Qt::Key_Alt) keys.push_back(event->key());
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

    std::shared_ptr<test::Watched<PageResult>> openSheet(QWidget* content) {
        return test::watch(showBottomSheet(window->centralWidget(), content));
    }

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
    ASSERT_EQ(bar, SnackBar::of(window->centralWidget()));
    std::vector<QString> shown;
    QObject::connect(bar, &SnackBar::messageShown, [&](const QString& text) { shown.push_back(text); });

    bar->post({"first", {}, {}, 80ms});
    bar->post({"second", {}, {}, 80ms});
    bar->post({"<i>third</i>", {}, {}, 5000ms});
    EXPECT_EQ(bar->currentText(), "first");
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
    test::click(bar->actionButton());
    EXPECT_EQ(runs, 1);
}

TEST_F(OverlaysTest, SheetBackdropClickDismissesAndPanelClicksDoNot) {
    QWidget* content = rows(2);
    auto outcome = openSheet(content);
    auto* sheet = window->findChild<BottomSheet*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->geometry(), window->rect());
    const QRect panel = sheet->panel()->geometry();
    EXPECT_EQ(panel.bottom(), window->rect().bottom());

    QTest::mouseClick(sheet->panel(), Qt::LeftButton, {}, QPoint(5, 5));
    test::settle();
    EXPECT_FALSE(outcome->done);

    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(waitUntil([&] { return outcome->done && window->findChild<BottomSheet*>() == nullptr; }));
    EXPECT_FALSE(outcome->value.value().has_value());
}

TEST_F(OverlaysTest, SheetClosesWithTheContentsResultOrOnEsc) {
    QWidget* content = rows(1);
    auto picked = openSheet(content);
    closeSurface(content->findChild<QPushButton*>(), QString("row 0"));
    ASSERT_TRUE(waitUntil([&] { return picked->done; }));
    EXPECT_EQ(resultAs<QString>(picked->value.value()), "row 0");

    QWidget* other = rows(1);
    auto escaped = openSheet(other);
    test::press(other->findChild<QPushButton*>(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return escaped->done; }));
    EXPECT_FALSE(escaped->value.value().has_value());
}

// Keys go back to the page once a sheet is closed, whichever way it closed.
TEST_F(OverlaysTest, ThePageGetsItsKeysBackAfterTheSheetCloses) {
    auto* page = new KeyPage;
    auto* field = new QLineEdit(page);
    window->setCentralWidget(page);
    QApplication::setActiveWindow(window.get());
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
        ASSERT_TRUE(content->isAncestorOf(QApplication::focusWidget()));
        c.close(content);
        ASSERT_TRUE(waitUntil([&] { return outcome->done && window->findChild<BottomSheet*>() == nullptr; }));
        EXPECT_TRUE(c.holder->hasFocus());
        page->keys.clear();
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
    ASSERT_TRUE(waitUntil([&] { return window->findChild<BottomSheet*>() == nullptr; }));

    openSheet(rows(40));
    auto* tall = test::need<BottomSheet>(window.get(), QString());
    EXPECT_EQ(tall->panel()->height(), static_cast<int>(window->height() * 0.8));
    ASSERT_TRUE(waitUntil([&] { return tall->scrollArea()->verticalScrollBar()->maximum() > 0; }));

    // A smaller window moves the cap with it.
    window->resize(600, 500);
    ASSERT_TRUE(waitUntil([&] { return tall->panel()->height() == 400; }));
}

}  // namespace
}  // namespace tavik::ui
