/*
 * Drives a ComposerKeyFilter installed on a real QPlainTextEdit and checks which key events it
 * consumes and which callbacks it runs. The fixture puts a counting filter behind it: an event
 * that raises the count got past the key filter and goes on to the field, an unchanged count means
 * it was consumed. The filter's callbacks read and write plain fixture members, so a test sets or
 * resets those between deliveries. Input method events go to the same field to open and close a
 * composition, and the last test types through QTest to see the resulting text.
 */
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "tavik_messenger/chat/composer_keys.h"

namespace tavik {
namespace {

// Counts the key events that get past the filters installed after it (Qt runs the newest filter first).
class KeyRecorder : public QObject {
public:
    // Returning false passes the event on, so counting never changes what the field does with it.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) ++passed;
        return false;
    }
    int passed = 0;
};

class ComposerKeysTest : public ::testing::Test {
public:
    ComposerKeysTest()
        : filter([this] { return allowed; }, [this] { ++sends; }, [this] { ++pastes; }) {
        // The order matters: the recorder goes in first so that the key filter, being newer, runs
        // before it. The other way round, the recorder would count keys that are consumed
        // afterwards.
        field.installEventFilter(&recorder);
        field.installEventFilter(&filter);
    }

    // Delivers the event to the field as the window system would; true when it got past the key filter.
    bool deliver(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, bool repeat = false,
                 const QString& text = {}) {
        // sendEvent() returns only after the filters and the field have run, so the count can be
        // compared right away. It adds up over a test, hence the comparison with the value from
        // before.
        QKeyEvent event(type, key, modifiers, text, repeat);
        const int before = recorder.passed;
        QCoreApplication::sendEvent(&field, &event);
        return recorder.passed > before;
    }

    // A non-empty preedit leaves a composition open; an empty one with a commit string ends it and
    // puts the committed text into the field.
    void compose(const QString& preedit, const QString& commit = {}) {
        QInputMethodEvent event(preedit, {});
        event.setCommitString(commit);
        QCoreApplication::sendEvent(&field, &event);
    }

    bool allowed = true;
    int sends = 0;
    int pastes = 0;
    // Members are destroyed in reverse order, so both filters are gone before the field is.
    QPlainTextEdit field;
    KeyRecorder recorder;
    ComposerKeyFilter filter;
};

TEST_F(ComposerKeysTest, SendAndPasteKeysAreConsumedAndActOnlyOnAFirstAllowedPress) {
    constexpr auto press = QEvent::KeyPress;
    constexpr auto release = QEvent::KeyRelease;
    struct Case {
        const char* name;
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool repeat;
        bool allowed;
        bool consumed;
        int sends, pastes;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // Consumed and acted on are separate: a repeated Enter, or Ctrl+V while not allowed, calls
    // nothing but still must not reach the field, which would break the line or paste by itself.
    const std::vector<Case> cases{
        {"Enter", press, Qt::Key_Return, none, false, true, true, 1, 0},
        {"numpad Enter", press, Qt::Key_Enter, Qt::KeypadModifier, false, true, true, 1, 0},
        {"Enter repeat", press, Qt::Key_Return, none, true, true, true, 0, 0},
        {"Enter release", release, Qt::Key_Return, none, false, true, true, 0, 0},
        {"Enter not allowed", press, Qt::Key_Return, none, false, false, true, 0, 0},
        {"Shift+Enter", press, Qt::Key_Return, Qt::ShiftModifier, false, true, false, 0, 0},
        {"Ctrl+Enter", press, Qt::Key_Return, Qt::ControlModifier, false, true, false, 0, 0},
        {"Alt+Enter", press, Qt::Key_Return, Qt::AltModifier, false, true, false, 0, 0},
        {"Meta+Enter", press, Qt::Key_Return, Qt::MetaModifier, false, true, false, 0, 0},
        {"Ctrl+V", press, Qt::Key_V, Qt::ControlModifier, false, true, true, 0, 1},
        {"Ctrl+Shift+V", press, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, false, true, true, 0, 1},
        {"Ctrl+V not allowed", press, Qt::Key_V, Qt::ControlModifier, false, false, true, 0, 0},
        {"Ctrl+V repeat", press, Qt::Key_V, Qt::ControlModifier, true, true, true, 0, 0},
        {"Ctrl+V release", release, Qt::Key_V, Qt::ControlModifier, false, true, true, 0, 0},
        {"Shift+Insert", press, Qt::Key_Insert, Qt::ShiftModifier, false, true, true, 0, 1},
        {"Shift+Insert not allowed", press, Qt::Key_Insert, Qt::ShiftModifier, false, false, true, 0, 0},
        {"Insert alone", press, Qt::Key_Insert, none, false, true, false, 0, 0},
        {"V alone", press, Qt::Key_V, none, false, true, false, 0, 0},
        {"a letter", press, Qt::Key_A, none, false, true, false, 0, 0},
#ifdef Q_OS_MACOS
        {"Meta+V (Control on macOS)", press, Qt::Key_V, Qt::MetaModifier, false, true, true, 0, 1},
#else
        {"Meta+V", press, Qt::Key_V, Qt::MetaModifier, false, true, false, 0, 0},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Keys that get past the filter edit the field, and the counters add up, so each case
        // starts from zero.
        field.clear();
        sends = 0;
        pastes = 0;
        allowed = c.allowed;
        const QString text = c.key == Qt::Key_A ? QStringLiteral("a") : QString();
        EXPECT_EQ(deliver(c.type, c.key, c.modifiers, c.repeat, text), !c.consumed);
        EXPECT_EQ(sends, c.sends);
        EXPECT_EQ(pastes, c.pastes);
    }
}

TEST_F(ComposerKeysTest, EnterWhileAnInputMethodComposesReachesTheField) {
    compose(QStringLiteral("ni"));
    EXPECT_TRUE(deliver(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
    EXPECT_EQ(sends, 0);
    // The commit closes the composition: Enter sends again.
    compose({}, QStringLiteral("你"));
    EXPECT_FALSE(deliver(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
    EXPECT_EQ(sends, 1);
}

TEST_F(ComposerKeysTest, ShiftEnterBreaksTheLineAndEnterDoesNot) {
    field.show();
    field.setFocus();
    QTest::keyClicks(&field, "hi");
    QTest::keyClick(&field, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(&field, "there");
    QTest::keyClick(&field, Qt::Key_Return);
    // Shift+Enter gives the one line break; a plain Enter that slipped through would add a second
    // at the end. The single send also shows that the release half of keyClick() does not send
    // again.
    EXPECT_EQ(field.toPlainText(), QStringLiteral("hi\nthere"));
    EXPECT_EQ(sends, 1);
}

}  // namespace
}  // namespace tavik
