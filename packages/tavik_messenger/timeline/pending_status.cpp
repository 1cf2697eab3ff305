#include "tavik_messenger/timeline/pending_status.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include <cmath>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/icons.h"

namespace tavik {

namespace {
constexpr int kHeight = 24;
constexpr int kIcon = 16;
}  // namespace

PendingStatus::PendingStatus(std::optional<QDateTime> since, std::function<void()> onRetry, QWidget* parent)
    : QWidget(parent), onRetry_(std::move(onRetry)) {
    setObjectName(QStringLiteral("pendingStatus"));
    setFixedHeight(kHeight);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    row_->addStretch(1);

    // Microseconds: QDateTime keeps milliseconds, so the remainder is exact to what it knows.
    const qint64 elapsedUs = since ? since->msecsTo(QDateTime::currentDateTimeUtc()) * 1000 : 0;
    const qint64 remainingUs = qint64(kGraceMs) * 1000 - elapsedUs;
    if (remainingUs <= 0) {
        visible_ = true;
    } else {
        timer_ = new QTimer(this);
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setInterval(static_cast<int>((remainingUs + 999) / 1000));
        connect(timer_, &QTimer::timeout, this, [this] {
            visible_ = true;
            render();
        });
        timer_->start();
    }
    render();
}

void PendingStatus::setOnRetry(std::function<void()> onRetry) {
    onRetry_ = std::move(onRetry);
    render();
}

void PendingStatus::render() {
    if (content_) {
        row_->removeWidget(content_);
        content_->deleteLater();
        content_->hide();
        content_ = nullptr;
    }
    if (!visible_) return;
    if (onRetry_) {
        auto* retry = ui::makeIconButton("refresh", l10n::tr("tools_send_error"), this);
        retry->setObjectName(QStringLiteral("pendingStatus.retry"));
        retry->setIconSize({kIcon, kIcon});
        retry->setFixedSize(kHeight, kHeight);
        retry->setContentsMargins(0, 0, 0, 0);
        connect(retry, &QToolButton::clicked, this, [this] {
            if (!onRetry_) return;
            try {
                onRetry_();
            } catch (const std::exception&) {
            }
        });
        content_ = retry;
    } else {
        auto* clock = ui::iconLabel("schedule", kIcon, this);
        clock->setObjectName(QStringLiteral("pendingStatus.clock"));
        clock->setToolTip(l10n::tr("s115"));
        content_ = clock;
    }
    row_->addWidget(content_);
    content_->show();
}

}  // namespace tavik
