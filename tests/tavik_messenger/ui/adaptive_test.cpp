/*
 * Checks how content is shown over a navigator, either as a dialog or as a pushed page, and how
 * its task ends. A test opens a window of a chosen size, shows content, watches the returned task
 * and then acts as the user would. The window size picks the placement, so several tests run the
 * same steps at a wide and a narrow size. A result given to closeSurface reaches the watcher,
 * while a dismissal ends the task with an empty value.
 */
#include "tavik_messenger/ui/adaptive.h"

#include <QCheckBox>
#include <QColor>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "support/watch.h"
#include "support/widget_driver.h"
#include "tavik_messenger/ui/adaptive_dialog.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/confirm_dialog.h"
#include "tavik_messenger/ui/navigator.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/text_field.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik::ui {
namespace {

using test::find;
using test::need;
using test::waitUntil;
using test::watch;

class AdaptiveTest : public ::testing::Test {
protected:
    // May be called repeatedly in one test: assigning the new window destroys the previous one
    // with its navigator and whatever is still shown there. Pointers taken from an earlier round
    // must not be used afterwards. The root label makes the starting depth 1.
    void open(int width, int height) {
        window = std::make_unique<QMainWindow>();
        navigator = new Navigator;
        window->setCentralWidget(navigator);
        navigator->push(new QLabel("root"));
        test::showAt(window.get(), width, height);
    }

    // Searches the window's children afresh on each call, so null means that the content is a page
    // or that the dialog is gone.
    AdaptiveDialog* dialog() const { return window->findChild<AdaptiveDialog*>(); }

    std::unique_ptr<QMainWindow> window;
    // Owned by the window as its central widget, so it is valid only as long as that window.
    Navigator* navigator = nullptr;
};

TEST_F(AdaptiveTest, DialogFromSevenHundredBySixHundredPageBelow) {
    struct Case {
        int width, height;
        bool dialog;
    };
    // Both limits are inclusive and both must hold: 700x600 gives a dialog, while one pixel less
    // in either direction gives a page.
    const Case cases[] = {
        {800, 500, false}, {700, 600, true}, {699, 600, false}, {700, 599, false}, {1024, 720, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        open(c.width, c.height);
        // The placement depends on the real size, so the row means nothing if the platform gave
        // the window another one.
        ASSERT_EQ(window->size(), QSize(c.width, c.height));
        auto* content = new QLabel("content");
        auto outcome = watch(showAdaptive(navigator, content, {.title = "Title"}));
        EXPECT_EQ(adaptiveUsesDialog(navigator), c.dialog);
        EXPECT_EQ(dialog() != nullptr, c.dialog);
        // A page adds one level to the navigator; a dialog leaves its depth alone.
        EXPECT_EQ(navigator->depth(), c.dialog ? 1 : 2);
        EXPECT_TRUE(content->isVisible());

        closeSurface(content, 7);
        // Waits for the result and for the surface's removal together, so the test does not depend
        // on which comes first.
        ASSERT_TRUE(
            waitUntil([&] { return outcome->done && dialog() == nullptr && navigator->depth() == 1; }));
        EXPECT_EQ(resultAs<int>(outcome->value.value()), 7);
    }
}

TEST_F(AdaptiveTest, NotWhileBusyIgnoresEscAndCloseUntilIdleInBothPlacements) {
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "dialog" : "page");
        open(wide ? 800 : 480, 600);
        auto* content = new QLabel("busy content");
        auto outcome =
            watch(showAdaptive(navigator, content, {.title = "T", .dismiss = Dismiss::NotWhileBusy}));
        setSurfaceBusy(content, true);

        // A page has no dialog to receive the key, so it goes to the content. The cast gives both
        // branches of the conditional one pointer type.
        QWidget* escTarget = wide ? static_cast<QWidget*>(dialog()) : content;
        ASSERT_NE(escTarget, nullptr);
        test::press(escTarget, Qt::Key_Escape);
        if (wide) {
            dialog()->close();
        } else {
            test::click(find(window.get(), "adaptiveClose"));
        }
        // Pending events must run before the check, or a surface that closes a moment later would
        // go unnoticed.
        test::settle();
        EXPECT_FALSE(outcome->done);

        setSurfaceBusy(content, false);
        // The same key that was ignored now closes the surface, which shows that the busy state
        // alone held it back.
        test::press(escTarget, Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
        EXPECT_FALSE(outcome->value.value().has_value());
    }
}

TEST_F(AdaptiveTest, ConfirmationAnswersTrueOnlyForTheConfirmButton) {
    struct Case {
        const char* name;
        std::function<void(AdaptiveDialog*)> act;
        bool expected;
    };
    const Case cases[] = {
        {"confirm", [](AdaptiveDialog* d) { test::click(find(d, "confirmAccept")); }, true},
        {"cancel", [](AdaptiveDialog* d) { test::click(find(d, "confirmCancel")); }, false},
        {"Esc", [](AdaptiveDialog* d) { test::press(d, Qt::Key_Escape); }, false},
        {"window closed", [](AdaptiveDialog* d) { d->close(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Small window: a confirmation is a dialog whatever the size.
        open(480, 600);
        auto answer = watch(confirm(navigator, {.title = "Delete?",
                                                .text = "<b>Bob</b> will be removed.",
                                                .confirmText = "Delete",
                                                .cancelText = "Cancel",
                                                .destructive = true}));
        AdaptiveDialog* shown = dialog();
        ASSERT_NE(shown, nullptr);
        // Outside text stays text.
        EXPECT_EQ(need<QLabel>(shown, "confirmText")->textFormat(), Qt::PlainText);
        EXPECT_EQ(need<QPushButton>(shown, "confirmAccept")->property("variant").toString(), "destructive");
        c.act(shown);
        ASSERT_TRUE(waitUntil([&] { return answer->done; }));
        // Here a dismissal is a plain false, not an empty result, so callers need not tell Cancel
        // from Esc.
        EXPECT_EQ(answer->value, c.expected);
    }
}

// A form with a field that moves on, a last field, a multi-line editor, a check box and its two buttons.
struct EnterForm {
    // The handlers capture this, so the form object must outlive any input sent to its widgets.
    // The other widgets are children of content and are destroyed with it.
    EnterForm() : content(new QWidget) {
        auto* layout = new QVBoxLayout(content);
        first = new TextField(QStringLiteral("First"), content);
        // Returning true marks Enter as handled, so the main action is not pressed as well. The
        // field last is assigned only further down, which works because the handler reads it when
        // Enter is pressed.
        first->setEnterHandler([this] {
            last->lineEdit()->setFocus(Qt::TabFocusReason);
            return true;
        });
        last = new TextField(QStringLiteral("Last"), content);
        notes = new QPlainTextEdit(content);
        box = new QCheckBox(QStringLiteral("Box"), content);
        cancel = makeButton(ButtonVariant::Text, QStringLiteral("Cancel"), content);
        accept = makeButton(ButtonVariant::Filled, QStringLiteral("Save"), content);
        for (QWidget* w : std::initializer_list<QWidget*>{first, last, notes, box}) layout->addWidget(w);
        layout->addLayout(dialogActions(cancel, accept));
        // In a QDialog, auto-default buttons react to Enter by themselves. With that off, a press
        // of Save comes from the main action, in a dialog as on a page.
        for (QPushButton* b : {cancel, accept}) b->setAutoDefault(false);
        setMainAction(accept);
        // The results 0 and 1 tell the test which button ended the form.
        QObject::connect(cancel, &QPushButton::clicked, content, [this] { closeSurface(content, 0); });
        QObject::connect(accept, &QPushButton::clicked, content, [this] { closeSurface(content, 1); });
    }
    QWidget* content;
    TextField* first;
    TextField* last;
    QPlainTextEdit* notes;
    QCheckBox* box;
    QPushButton* cancel;
    QPushButton* accept;
};

TEST_F(AdaptiveTest, EnterPressesTheFormsMainActionAsDialogAndAsPage) {
    struct Case {
        const char* name;
        std::function<void(EnterForm&)> act;
        std::optional<int> result;  // none: the form stays open
    };
    const auto enterIn = [](QWidget* w) {
        w->setFocus(Qt::OtherFocusReason);
        test::press(w, Qt::Key_Return);
    };
    const Case cases[] = {
        {"in the last field", [&](EnterForm& f) { enterIn(f.last->lineEdit()); }, 1},
        {"keypad Enter", [](EnterForm& f) {
             f.last->lineEdit()->setFocus(Qt::OtherFocusReason);
             // The keypad key has its own key code, so handling Return alone would not cover it.
             test::press(f.last->lineEdit(), Qt::Key_Enter, Qt::KeypadModifier);
         }, 1},
        {"on the check box", [&](EnterForm& f) { enterIn(f.box); }, 1},
        {"in a field that moves on", [&](EnterForm& f) {
             enterIn(f.first->lineEdit());
             EXPECT_TRUE(f.last->lineEdit()->hasFocus());
         }, std::nullopt},
        {"in the multi-line editor", [&](EnterForm& f) {
             enterIn(f.notes);
             // The editor keeps Enter for itself: the line break arrives and the form stays open.
             EXPECT_EQ(f.notes->toPlainText(), QStringLiteral("\n"));
         }, std::nullopt},
        {"on the focused cancel button", [&](EnterForm& f) { enterIn(f.cancel); }, 0},
        {"while the main action is disabled", [&](EnterForm& f) {
             f.accept->setEnabled(false);
             enterIn(f.last->lineEdit());
         }, std::nullopt},
        {"with Shift", [](EnterForm& f) {
             f.last->lineEdit()->setFocus(Qt::OtherFocusReason);
             test::press(f.last->lineEdit(), Qt::Key_Return, Qt::ShiftModifier);
         }, std::nullopt},
    };
    for (const bool wide : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(wide ? "dialog, " : "page, ") + c.name);
            open(wide ? 800 : 480, 600);
            EnterForm form;
            auto outcome = watch(showAdaptive(navigator, form.content, {.title = "Form"}));
            ASSERT_EQ(dialog() != nullptr, wide);
            ASSERT_TRUE(waitUntil([&] { return form.content->isVisible(); }));
            if (wide) {
                // A widget has keyboard focus only while its window is active, so the cases that
                // set or check focus need the dialog activated first.
                dialog()->activateWindow();
                ASSERT_TRUE(waitUntil([&] { return dialog()->isActiveWindow(); }));
            }
            c.act(form);
            if (c.result) {
                ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
                EXPECT_EQ(resultAs<int>(outcome->value.value()), *c.result);
            } else {
                test::settle();
                EXPECT_FALSE(outcome->done);
            }
        }
    }
}

// In the theme a dialog is raised above the page and the timeline: its own surface colour and an edge.
TEST_F(AdaptiveTest, ADialogStandsApartFromThePageWithItsRaisedColourAndAnEdge) {
    Theme theme;
    theme.pageBackground = 0xFFF6F7FB;
    installTheme(theme);
    const QRgb raised = raisedSurface(theme);
    // If the raised colour equalled either of these, the pixel check below could not tell a raised
    // dialog from a flat one.
    EXPECT_NE(raised, theme.colors.surface);
    EXPECT_NE(raised, theme.pageBackground);
    open(900, 700);
    auto outcome = watch(showModalDialog(navigator, new QLabel("content"), {.title = "Title"}));
    ASSERT_NE(dialog(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return dialog()->isVisible(); }));
    test::settle(20);
    test::screenshot(dialog(), "dialog-raised-en");
    const QImage image = dialog()->grab().toImage();
    // Halfway down, the samples stay clear of the corners and the title: columns 0 and width - 1
    // hit the edge, column 4 the surface inside it.
    const int middle = image.height() / 2;
    EXPECT_EQ(QColor(image.pixel(0, middle)), QColor::fromRgb(theme.colors.outlineVariant));
    EXPECT_EQ(QColor(image.pixel(image.width() - 1, middle)), QColor::fromRgb(theme.colors.outlineVariant));
    EXPECT_EQ(QColor(image.pixel(4, middle)), QColor::fromRgb(raised));
    dialog()->surface()->requestDismiss();
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    // The installed theme outlives the test, so the default is put back for the tests that follow.
    installTheme(Theme{});
}

TEST_F(AdaptiveTest, ADialogDestroyedWithItsWindowEndsTheTaskEmpty) {
    open(800, 700);
    auto outcome = watch(showAdaptive(navigator, new QLabel("x"), {}));
    ASSERT_NE(dialog(), nullptr);
    // Destroys the dialog along with its parent, without closeSurface or a dismissal. The task
    // must still finish, or whoever waits for it would wait forever.
    window.reset();
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    EXPECT_FALSE(outcome->value.value().has_value());
}

}  // namespace
}  // namespace tavik::ui
