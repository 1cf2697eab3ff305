#pragma once

// The status line of an outbox entry: nothing during the first two seconds of its send (counted from when
// the send began), then a clock, or a retry button while a failed delivery may be retried.

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QTimer;

namespace tavik {

class PendingStatus : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGraceMs = 2000;

    // `since` is read only here; a status without it waits the whole grace from now.
    PendingStatus(std::optional<QDateTime> since, std::function<void()> onRetry, QWidget* parent = nullptr);

    bool shown() const { return visible_; }
    // Offers retry (or the clock again without one) from the next redraw on.
    void setOnRetry(std::function<void()> onRetry);
    QTimer* graceTimer() const { return timer_; }

private:
    void render();

    bool visible_ = false;
    std::function<void()> onRetry_;
    QTimer* timer_ = nullptr;
    QHBoxLayout* row_;
    QWidget* content_ = nullptr;
};

}  // namespace tavik
