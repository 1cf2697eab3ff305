#pragma once

// A desktop host without a desktop: notice state from a script, notices and detaches recorded, failures on
// request. Put it in the slot with setDesktopHost and keep the raw pointer to steer it.

#include <qcoro/qcorotimer.h>
#include <QTimer>

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "message_pipeline/core/errors.h"
#include "support/gate.h"
#include "tavik_messenger/desktop/desktop_host.h"

namespace tavik::test {

class FakeDesktopHost : public DesktopHost {
public:
    // What the host reports, and what enableNotifications switches to.
    NotificationState noticeState{kPermissionGranted, true};
    NotificationState enabledState{kPermissionGranted, true};
    bool failActivate = false;
    bool failEnable = false;
    bool failDisable = false;
    bool failState = false;
    // Suspends showNotification for this long.
    std::chrono::milliseconds showDelay{0};
    // Closed: the notice operations wait at their start.
    Gate gate;

    struct Shown {
        std::string account;
        NotificationPreview preview;
    };
    std::vector<Shown> shown;
    std::vector<std::string> activated;
    std::vector<std::string> detached;
    int disableCalls = 0;
    int suspendCalls = 0;
    OpenCallback onOpen;
    bool isFocused = false;

    bool focused() const override { return isFocused; }

    QCoro::Task<NotificationState> enableNotifications() override {
        auto waiting = gate.wait();
        co_await std::move(waiting);
        if (failEnable) throw StateError("settings file not writable");
        noticeState = enabledState;
        co_return copy(noticeState);
    }
    QCoro::Task<void> disableNotifications() override {
        auto waiting = gate.wait();
        co_await std::move(waiting);
        ++disableCalls;
        if (failDisable) throw StateError("settings file not writable");
        noticeState.enabled = false;
    }
    QCoro::Task<void> suspendNotifications() override {
        auto waiting = gate.wait();
        co_await std::move(waiting);
        ++suspendCalls;
        noticeState.enabled = false;
    }
    QCoro::Task<NotificationState> notificationState() override {
        auto waiting = gate.wait();
        co_await std::move(waiting);
        if (failState) throw StateError("no state");
        co_return copy(noticeState);
    }
    QCoro::Task<NotificationState> activateNotifications(std::string account, OpenCallback open) override {
        auto waiting = gate.wait();
        co_await std::move(waiting);
        if (failActivate) throw StateError("activation failed");
        activated.push_back(std::move(account));
        onOpen = std::move(open);
        co_return copy(noticeState);
    }
    void detachNotifications(const std::string& account) override { detached.push_back(account); }
    QCoro::Task<void> showNotification(std::string account, NotificationPreview preview) override {
        auto waiting = gate.wait();
        co_await std::move(waiting);
        if (showDelay.count() > 0) co_await QCoro::sleepFor(showDelay);
        shown.push_back(Shown{std::move(account), std::move(preview)});
    }
    // The call notices: "incoming <caller>" and "dismiss", in order.
    std::vector<std::string> callNotices;
    QCoro::Task<void> incomingCall(std::string caller) override {
        callNotices.push_back("incoming " + caller);
        co_return;
    }
    QCoro::Task<void> dismissCall() override {
        callNotices.push_back("dismiss");
        co_return;
    }
    QCoro::Task<PlatformContext> clientContext() override { co_return PlatformContext{}; }
    std::optional<std::string> takeAction() override { return std::nullopt; }
    QCoro::Task<std::optional<DesktopFile>> clipboardFile() override { co_return std::nullopt; }
    QCoro::Task<void> openAttachment(SecureBytes, std::string) override { co_return; }
    QCoro::Task<void> openAgentStore() override { co_return; }
    QCoro::Task<void> minimize() override { co_return; }
    // Waits for the quit guards, as the desktop's host does; nothing ends.
    QCoro::Task<void> quit() override {
        auto waiting = awaitQuitGuards(quitGuards(), kQuitGuardTimeout);
        co_await std::move(waiting);
    }

private:
    // QCoro's co_return moves from a plain lvalue; the script must stay as it is.
    static NotificationState copy(const NotificationState& state) { return state; }
};

}  // namespace tavik::test
