/*
 * Shows whether notices are on and switches them with a single button. The dialog keeps no copy of
 * that state: refresh() asks the shared Notifications object for its status and for active() each
 * time. toggle() sets busy_, awaits the switch and refreshes again, so the button's label follows
 * what really happened, also after a failure.
 */
#include "tavik_messenger/chat/notification_settings_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <utility>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/notifications/controller.h"
#include "tavik_messenger/ui/adaptive.h"
#include "tavik_messenger/ui/busy_bar.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/modal_surface.h"
#include "tavik_messenger/ui/plain_label.h"

namespace tavik {

// endCall may be empty; toggle() then switches the notices off without ending anything first.
NotificationSettingsDialog::NotificationSettingsDialog(std::shared_ptr<Notifications> notifications,
                                                       std::function<QCoro::Task<void>()> endCall,
                                                       QWidget* parent)
    : QWidget(parent),
      notifications_(std::move(notifications)),
      endCall_(std::move(endCall)),
      status_(ui::plainLabel(QString(), ui::TextStyle::BodyLarge, this)),
      help_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, this, "muted")),
      progress_(ui::makeBusyBar(this)),
      close_(ui::makeButton(ui::ButtonVariant::Text, QString(), this)),
      toggle_(ui::makeButton(ui::ButtonVariant::Filled, QString(), this)) {
    setObjectName(QStringLiteral("notificationSettings"));
    status_->setObjectName(QStringLiteral("notificationStatus"));
    help_->setObjectName(QStringLiteral("notificationHelp"));
    progress_->setObjectName(QStringLiteral("notificationProgress"));
    close_->setObjectName(QStringLiteral("notificationClose"));
    toggle_->setObjectName(QStringLiteral("notificationToggle"));
    close_->setAutoDefault(false);
    toggle_->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(status_);
    layout->addSpacing(ui::spacing::kM);
    layout->addWidget(help_);
    layout->addSpacing(ui::spacing::kM);
    layout->addWidget(progress_);
    layout->addSpacing(ui::spacing::kL);
    layout->addLayout(ui::dialogActions(close_, toggle_));

    // Closing is refused while a switch runs, in step with the disabled button.
    connect(close_, &QPushButton::clicked, this, [this] {
        if (!busy_) ui::closeSurface(this);
    });
    connect(toggle_, &QPushButton::clicked, this,
            [this] { toggle(QPointer<NotificationSettingsDialog>(this)); });
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { refresh(); });
    refresh();
}

// Runs at construction, on a language change and on both sides of a toggle. A status that changes
// at another moment appears with the next of these calls.
void NotificationSettingsDialog::refresh() {
    status_->setText(notifications_->status());
    // An empty status hides its line, so it leaves no blank row above the help text.
    status_->setVisible(!notifications_->status().isEmpty());
    help_->setText(l10n::tr("s072"));
    progress_->setVisible(busy_);
    close_->setText(l10n::tr("s073"));
    toggle_->setText(l10n::tr(notifications_->active() ? "s075" : "s076"));
    close_->setEnabled(!busy_);
    toggle_->setEnabled(!busy_);
    ui::fitDialog(this);
}

QCoro::Task<void> NotificationSettingsDialog::toggle(QPointer<NotificationSettingsDialog> dialog) {
    // Stops a second switch from starting while the first is suspended; busy_ is set before
    // anything is awaited.
    if (!dialog || dialog->busy_) co_return;
    dialog->busy_ = true;
    dialog->refresh();
    // Both are copied into the coroutine's frame, because the dialog may be destroyed during an
    // await. The copy of endCall also keeps the callable, with whatever it captured, alive while
    // the task it started is running.
    const std::shared_ptr<Notifications> notifications = dialog->notifications_;
    const std::function<QCoro::Task<void>()> endCall = dialog->endCall_;
    try {
        // The direction is decided by the state at this moment and not by the label on the button.
        if (notifications->active()) {
            // A call rings through the notices: it cannot go on once they are off.
            if (endCall) {
                auto ending = endCall();
                co_await std::move(ending);
            }
            // Reached only once the call has ended without an exception. If endCall throws,
            // disable() is skipped and the notices stay on.
            auto disabling = notifications->disable();
            co_await std::move(disabling);
        } else {
            auto enabling = notifications->enable();
            co_await std::move(enabling);
        }
    } catch (const std::exception&) {
        // Needs only the local copy, so the failure is recorded even when the dialog is gone. It
        // is set before the refresh() below, which puts it on screen.
        notifications->setStatus("s074");
    }
    // Success and failure both come through here, and neither closes the dialog.
    if (!dialog) co_return;
    dialog->busy_ = false;
    dialog->refresh();
}

}  // namespace tavik
