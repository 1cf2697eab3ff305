/*
 * Drives the controls as a user would, by clicks, typing and focus, and checks the state, text and
 * signals that follow. Signals and coroutines report into local variables of the test, so those
 * must outlive the last report. What depends on the event loop, such as focus and coroutines
 * resumed by timers, is awaited with waitUntil; the rest is checked right after the call.
 */
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

#include "support/widget_driver.h"
#include "tavik_messenger/ui/busy_button.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/password_field.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/segmented_selector.h"
#include "tavik_messenger/ui/still_mounted.h"
#include "tavik_messenger/ui/text_field.h"

#include <qcoro/qcorotimer.h>
#include <QAction>
#include <QTimer>

namespace tavik::ui {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

TEST(ControlsTest, SegmentedSelectorTellsOnlyUserChoicesAndSkipsDisabledSegments) {
    QWidget host;
    auto* selector = new SegmentedSelector(&host);
    selector->setObjectName("kind");
    selector->setSegments({{"username", "User name"}, {"email", "E-mail", false}, {"phone", "Phone", false}});
    host.show();
    int told = 0;
    QString last;
    QObject::connect(selector, &SegmentedSelector::chosen, [&](const QString& v) {
        ++told;
        last = v;
    });
    EXPECT_EQ(selector->value(), "username");
    ASSERT_NE(test::find(&host, "kind.email"), nullptr);

    test::click(test::find(&host, "kind.email"));
    EXPECT_EQ(told, 0);
    EXPECT_EQ(selector->value(), "username");

    // The click that was refused above now counts once, so it was the disabled state that held it
    // back.
    selector->setSegmentEnabled("email", true);
    test::click(test::find(&host, "kind.email"));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(last, "email");

    selector->setValue("username");
    EXPECT_EQ(told, 1);
    EXPECT_EQ(selector->value(), "username");
    // Exactly one stays chosen: clicking the chosen one again changes nothing.
    test::click(test::find(&host, "kind.username"));
    EXPECT_EQ(selector->value(), "username");
}

TEST(ControlsTest, PasswordFieldObscuresRevealsAndNeverTrims) {
    PasswordField field("Password");
    field.setObjectName("password");
    field.show();
    QLineEdit* edit = field.lineEdit();
    // The field was named after construction, so the inner edit has to follow the later name:
    // password gives password.input.
    EXPECT_EQ(edit->objectName(), "password.input");
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(edit->inputMethodHints() & Qt::ImhSensitiveData);
    test::type(edit, "  secret  ");
    EXPECT_EQ(field.text(), "  secret  ");

    field.revealAction()->trigger();
    EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
    field.revealAction()->trigger();
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
}

TEST(ControlsTest, OutlinedLabelFloatsOnFocusOrTextAndIsThePlaceholderOtherwise) {
    QWidget host;
    auto* field = new TextField("Server", &host);
    auto* other = new QLineEdit(&host);
    host.show();
    host.activateWindow();
    OutlinedLineEdit* edit = field->lineEdit();
    // Another widget takes the focus first; if the edit had it, its label would float even while
    // empty.
    other->setFocus();
    ASSERT_TRUE(waitUntil([&] { return other->hasFocus(); }));
    EXPECT_FALSE(edit->labelFloats());
    EXPECT_EQ(edit->placeholderText(), "Server");
    edit->setText("https://x");
    EXPECT_TRUE(edit->labelFloats());
    EXPECT_EQ(edit->placeholderText(), "");
    edit->clear();
    edit->setFocus();
    ASSERT_TRUE(waitUntil([&] { return edit->hasFocus(); }));
    EXPECT_TRUE(edit->labelFloats());

    field->setError("Wrong");
    EXPECT_EQ(edit->property("invalid").toBool(), true);
    field->setError({});
    EXPECT_EQ(edit->property("invalid").toBool(), false);
}

TEST(ControlsTest, PlainLabelsShowMarkupAsWritten) {
    std::unique_ptr<QLabel> label(plainLabel("<img src=x><b>bold</b>"));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    QLabel rich;
    rich.setTextFormat(Qt::RichText);
    setPlainText(&rich, "<b>x</b>");
    EXPECT_EQ(rich.textFormat(), Qt::PlainText);
}

// Runs up to co_await within the call and ends from the event loop about 60 ms later, so runs
// counts starts and finished counts ends.
QCoro::Task<void> slowAction(int* runs, int* finished) {
    ++*runs;
    QTimer timer;
    timer.start(60ms);
    co_await timer;
    ++*finished;
}

QCoro::Task<void> failingAction() {
    throw std::runtime_error("boom");
    // Never reached, but it makes this a coroutine: the exception is kept in the task and comes
    // out when that is awaited, not at the call.
    co_return;
}

TEST(ControlsTest, BusyButtonRunsOneActionAtATimeAndRecovers) {
    BusyButton button("Sign in");
    button.show();
    int runs = 0;
    int finished = 0;
    button.setAction([&runs, &finished] { return slowAction(&runs, &finished); });
    button.setBusyText("Connecting");

    test::click(&button);
    EXPECT_TRUE(button.busy());
    EXPECT_FALSE(button.isEnabled());
    EXPECT_EQ(button.text(), "Connecting");
    // Both a start from code and a click come while the first run waits on its timer, and runs
    // stays at 1.
    button.trigger();
    test::click(&button);
    EXPECT_EQ(runs, 1);

    ASSERT_TRUE(waitUntil([&] { return finished == 1; }));
    EXPECT_FALSE(button.busy());
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(button.text(), "Sign in");

    int failures = 0;
    QObject::connect(&button, &BusyButton::failed, [&] { ++failures; });
    button.setAction([] { return failingAction(); });
    test::click(&button);
    ASSERT_TRUE(waitUntil([&] { return failures == 1; }));
    EXPECT_TRUE(button.isEnabled());
}

// The label must be alive at the call. After co_await it may be gone, so only alive is used from
// there. Setting ended in both cases lets the test tell skipped work from work still waiting.
QCoro::Task<void> waitThenTouch(QLabel* label, bool* touched, bool* ended) {
    const StillMounted alive(label);
    QTimer timer;
    timer.start(30ms);
    co_await timer;
    if (alive) {
        alive->setText("touched");
        *touched = true;
    }
    *ended = true;
}

TEST(ControlsTest, StillMountedStopsWorkOnAGoneWidget) {
    auto* label = new QLabel;
    bool touched = false;
    bool ended = false;
    waitThenTouch(label, &touched, &ended);
    // The coroutine is suspended on its timer here, with StillMounted made while the label lived.
    // It goes on although its task was dropped.
    delete label;
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    EXPECT_FALSE(touched);
}

}  // namespace
}  // namespace tavik::ui
