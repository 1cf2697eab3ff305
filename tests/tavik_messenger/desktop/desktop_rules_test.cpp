/*
 * Checks three small desktop rules by their results: which key press sends a message, how an
 * offset in seconds is written as a time zone, and how a host treats listeners and quit guards
 * that are removed. The first two are tables of inputs and answers for plain functions, while the
 * last drives a fake host.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_desktop_host.h"
#include "tavik_messenger/desktop/offset_timezone.h"
#include "tavik_messenger/desktop/shortcuts.h"

namespace tavik {
namespace {

using shortcuts::ComposingRange;
using shortcuts::desktopSendKey;

// Composition counts only for a real range: {2, 5} holds the Enter back, while the empty {3, 3}
// and the half-set {-1, 4} let it send.
TEST(DesktopSendKey, OnlyAPlainEnterOutsideCompositionSends) {
    struct Case {
        const char* name;
        int key;
        ComposingRange composing;
        bool alt, control, meta, shift;
        bool sends;
    };
    const std::vector<Case> cases = {
        {"Enter", Qt::Key_Return, {}, false, false, false, false, true},
        {"keypad Enter", Qt::Key_Enter, {}, false, false, false, false, true},
        {"Shift+Enter", Qt::Key_Return, {}, false, false, false, true, false},
        {"Control+Enter", Qt::Key_Return, {}, false, true, false, false, false},
        {"Alt+Enter", Qt::Key_Return, {}, true, false, false, false, false},
        {"Meta+keypad Enter", Qt::Key_Enter, {}, false, false, true, false, false},
        {"Enter while composing", Qt::Key_Return, {2, 5}, false, false, false, false, false},
        {"Enter with an empty composing range", Qt::Key_Return, {3, 3}, false, false, false, false, true},
        {"Enter with a half range", Qt::Key_Return, {-1, 4}, false, false, false, false, true},
        {"a letter", Qt::Key_A, {}, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktopSendKey(c.key, c.composing, c.alt, c.control, c.meta, c.shift), c.sends) << c.name;
    }
}

// Seconds are dropped, not rounded: -61 is one whole minute and gives -00:01, while -59 has none
// left and is written with a plus sign.
TEST(OffsetTimezone, WritesWholeMinutesRoundedTowardsZero) {
    const std::vector<std::pair<long long, const char*>> cases = {
        {0, "UTC+00:00"},     {19800, "UTC+05:30"},  {20700, "UTC+05:45"},
        {50400, "UTC+14:00"}, {-12600, "UTC-03:30"}, {-43200, "UTC-12:00"},
        {-59, "UTC+00:00"},   {-61, "UTC-00:01"},    {3599, "UTC+00:59"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(offsetTimezone(seconds), text) << seconds;
}

// The fake host with its listener machinery opened up.
class ObservableHost : public test::FakeDesktopHost {
public:
    using DesktopHost::notifyListeners;
    using DesktopHost::quitGuards;
};

TEST(DesktopHostListeners, AListenerRemovedWhileOthersAreToldIsNotCalled) {
    ObservableHost host;
    std::vector<std::string> calls;
    // Declared before the first listener, which captures it by reference; its real value arrives
    // only when the second listener is added.
    DesktopHost::ListenerId second = 0;
    host.addListener([&] {
        calls.push_back("first");
        host.removeListener(second);
    });
    second = host.addListener([&] { calls.push_back("second"); });
    host.addListener([&] { calls.push_back("third"); });

    host.notifyListeners();
    // The second round shows that the removal lasts, and that removing an id already gone disturbs
    // nobody.
    host.notifyListeners();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third", "first", "third"}));

    const auto kept = host.addQuitGuard([]() -> QCoro::Task<void> { co_return; });
    const auto gone = host.addQuitGuard([]() -> QCoro::Task<void> { co_return; });
    host.removeQuitGuard(gone);
    // Removing one guard by its id must leave the other in place.
    EXPECT_EQ(host.quitGuards().size(), 1u);
    host.removeQuitGuard(kept);
    EXPECT_TRUE(host.quitGuards().empty());
}

}  // namespace
}  // namespace tavik
