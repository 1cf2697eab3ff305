/*
 * Shows how an outgoing message fares: nothing at first, then a clock with a word on what it waits
 * for, or an error block with its reason and actions. The constructor stores the view and decides
 * whether the status is visible at once or after a timer. Both paths end in render(), which
 * discards the current content widget and builds a new one from the stored view. A language change
 * takes the same path, so texts are looked up again on each pass.
 */
#include "tavik_messenger/timeline/pending_status.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <utility>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/plain_label.h"

namespace tavik {

namespace {
constexpr int kLineHeight = 24;
constexpr int kIcon = 16;

// An empty action is a no-op. A std::exception thrown by the action is dropped here, so it doesn't
// unwind into the Qt event loop that runs the callback.
void call(const std::function<void()>& action) {
    if (!action) return;
    try {
        action();
    } catch (const std::exception&) {
    }
}
}  // namespace

PendingStatus::PendingStatus(std::optional<QDateTime> since, PendingView view, QWidget* parent)
    : QWidget(parent), view_(std::move(view)) {
    setObjectName(QStringLiteral("pendingStatus"));
    box_ = new QVBoxLayout(this);
    box_->setContentsMargins(0, 0, 0, 0);
    box_->setSpacing(0);
    // This may fire while the status is still hidden; render() then only keeps the blank line and
    // leaves visible_ as it is.
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, &PendingStatus::render);

    // A message that was not sent says so at once; one on its way only once it takes a while.
    const qint64 elapsedUs = since ? since->msecsTo(QDateTime::currentDateTimeUtc()) * 1000 : 0;
    // Without a start time elapsedUs is 0, so the full grace period applies. A message already 300
    // ms old waits 300 ms less, and one older than the grace period shows at once, even when the
    // widget is newly built for it.
    const qint64 remainingUs = qint64(kGraceMs) * 1000 - elapsedUs;
    if (view_.kind == PendingView::Kind::NotSent || remainingUs <= 0) {
        visible_ = true;
    } else {
        timer_ = new QTimer(this);
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
        // Division rounds up, so a part of a millisecond would not shorten the wait: 250000 us
        // gives 250 ms.
        timer_->setInterval(static_cast<int>((remainingUs + 999) / 1000));
        connect(timer_, &QTimer::timeout, this, [this] {
            visible_ = true;
            render();
        });
        timer_->start();
    }
    render();
}

void PendingStatus::render() {
    // The old content leaves the layout and is hidden first, because deleteLater() keeps it alive
    // until control returns to the event loop and it would otherwise stay on screen beside its
    // replacement.
    if (content_) {
        box_->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
        content_ = nullptr;
    }
    // Set before the early return so that the hidden status already takes up one line; the clock
    // row can then appear later with little or no shift of what surrounds it.
    setMinimumHeight(kLineHeight);
    if (!visible_) return;
    auto* content = new QWidget(this);
    if (view_.kind != PendingView::Kind::NotSent) {
        // The clock and a word of what the message waits for.
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        // While sending, a reason is ignored. In the other waiting states the reason's text wins,
        // and the generic text stands in when there is none.
        const QString what = view_.kind == PendingView::Kind::Sending ? l10n::tr("composer_sending")
                             : view_.reason                           ? view_.reason->text()
                                                                      : l10n::tr("s115");
        auto* clock = ui::iconLabel("schedule", kIcon, content);
        clock->setObjectName(QStringLiteral("pendingStatus.clock"));
        clock->setToolTip(what);
        clock->setAccessibleName(what);
        auto* label = ui::plainLabel(what, ui::TextStyle::LabelSmall, content, "muted");
        label->setObjectName(QStringLiteral("pendingStatus.state"));
        row->addStretch(1);
        row->addWidget(clock, 0, Qt::AlignVCenter);
        row->addWidget(label, 0, Qt::AlignVCenter);
    } else {
        // Not sent: the mark, the reason and what can be done, readable at a glance.
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 4, 0, 0);
        column->setSpacing(2);
        auto* line = new QHBoxLayout;
        line->setSpacing(4);
        auto* mark = ui::iconLabel("error", kIcon, content);
        mark->setProperty("tone", QStringLiteral("error"));
        mark->setObjectName(QStringLiteral("pendingStatus.mark"));
        auto* title = ui::plainLabel(l10n::tr("composer_unsent"), ui::TextStyle::LabelLarge, content, "error");
        title->setObjectName(QStringLiteral("pendingStatus.notSent"));
        line->addWidget(mark, 0, Qt::AlignVCenter);
        line->addWidget(title, 1, Qt::AlignVCenter);
        column->addLayout(line);
        // A missing reason and one with empty text are treated alike: no label is added, so no
        // blank line appears under the title.
        if (const QString why = view_.reason ? view_.reason->text() : QString(); !why.isEmpty()) {
            auto* reason = ui::plainLabel(why, ui::TextStyle::BodySmall, content, "error");
            reason->setObjectName(QStringLiteral("pendingStatus.reason"));
            reason->setWordWrap(true);
            column->addWidget(reason);
        }
        auto* actions = new QHBoxLayout;
        actions->setSpacing(4);
        actions->addStretch(1);
        // An action that isn't set gets no button. The reference captures are sound because the
        // lambda is called only within this block, while content and actions are in scope.
        const auto addAction = [&](const char* key, const char* name, const std::function<void()>& action) {
            if (!action) return;
            auto* button = ui::makeButton(ui::ButtonVariant::Text, l10n::tr(key), content);
            button->setObjectName(QString::fromLatin1(name));
            button->setAccessibleName(button->text());
            // The action is captured by copy, since the parameter is only a reference. With this
            // as the timer's context, the queued call is dropped if the status is destroyed before
            // the next turn of the event loop.
            connect(button, &QPushButton::clicked, this, [this, action] {
                // The action may rebuild the bubble that holds this status: run it after the click.
                QTimer::singleShot(0, this, [action] { call(action); });
            });
            actions->addWidget(button);
        };
        addAction("s225", "pendingStatus.delete", view_.onDelete);
        addAction("s246", "pendingStatus.edit", view_.onEdit);
        addAction("composer_send_again", "pendingStatus.retry", view_.onSendAgain);
        column->addLayout(actions);
    }
    content_ = content;
    box_->addWidget(content_);
    // A child added to a parent that is already on screen stays hidden until shown, which is the
    // case when the timer or a language change triggers the rebuild.
    content_->show();
}

}  // namespace tavik
