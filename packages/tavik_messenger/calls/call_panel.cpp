/*
 * Shows the tracked call and the controller's error text as a bar, and passes button presses on to
 * the controller. The constructor builds the widgets once with empty texts; refresh() then sets
 * their text, visibility and enabled state from the controller, at each notification and each
 * change of language. Clicks change no widget directly: the controller's operation runs, and the
 * bar follows at the next notification. The key dialog is the exception, opened through the
 * callback the owner passed in.
 */
#include "tavik_messenger/calls/call_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "message_pipeline/core/json.h"
#include "tavik_messenger/calls/call_controller.h"
#include "tavik_messenger/calls/call_status.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {

namespace {

// Takes the controller by value so that the coroutine's own frame keeps it alive until end() has
// completed, even if the panel is destroyed meanwhile. The click handler drops the returned task,
// which doesn't stop a QCoro coroutine.
QCoro::Task<void> ending(std::shared_ptr<CallController> controller) {
    auto task = controller->end();
    co_await std::move(task);
}

}  // namespace

CallPanel::CallPanel(std::shared_ptr<CallController> controller, std::function<void()> onVerify, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)), onVerify_(std::move(onVerify)) {
    setObjectName(QStringLiteral("callPanel"));
    ui::setSurface(this, "card");
    setAttribute(Qt::WA_StyledBackground, true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(ui::spacing::kL, ui::spacing::kM, ui::spacing::kL, ui::spacing::kM);
    layout->setSpacing(ui::spacing::kXs);
    headline_ = ui::plainLabel({}, ui::TextStyle::TitleSmall, this);
    headline_->setObjectName(QStringLiteral("callPanel.headline"));
    protection_ = ui::plainLabel({}, ui::TextStyle::BodySmall, this, "muted");
    protection_->setObjectName(QStringLiteral("callPanel.protection"));
    error_ = ui::plainLabel({}, ui::TextStyle::BodySmall, this, "error");
    error_->setObjectName(QStringLiteral("callPanel.error"));
    layout->addWidget(headline_);
    layout->addWidget(protection_);
    layout->addWidget(error_);

    auto* row = new QHBoxLayout;
    row->setSpacing(ui::spacing::kS);
    accept_ = ui::makeButton(ui::ButtonVariant::Filled, {}, this);
    accept_->setObjectName(QStringLiteral("callPanel.accept"));
    verify_ = ui::makeButton(ui::ButtonVariant::Text, {}, this);
    verify_->setObjectName(QStringLiteral("callPanel.verify"));
    mute_ = ui::makeIconButton("mic", {}, this);
    mute_->setObjectName(QStringLiteral("callPanel.mute"));
    end_ = ui::makeButton(ui::ButtonVariant::Destructive, {}, this);
    end_->setObjectName(QStringLiteral("callPanel.end"));
    close_ = ui::makeButton(ui::ButtonVariant::Text, {}, this);
    close_->setObjectName(QStringLiteral("callPanel.close"));
    // This order is the order on screen. refresh() hides what doesn't apply, and hidden widgets
    // take no room in the layout.
    for (QWidget* control : std::initializer_list<QWidget*>{accept_, verify_, mute_, end_, close_})
        row->addWidget(control);
    row->addStretch(1);
    layout->addLayout(row);

    // The controller lives as long as the screen that holds this bar; the bar forgets it when it goes.
    const std::shared_ptr<CallController> c = controller_;
    connect(accept_, &QPushButton::clicked, this, [c] { c->accept(); });
    connect(verify_, &QPushButton::clicked, this, [this] {
        if (onVerify_) onVerify_();
    });
    connect(mute_, &QToolButton::clicked, this, [c] { c->toggleMute(); });
    connect(end_, &QPushButton::clicked, this, [c] { ending(c); });
    connect(close_, &QPushButton::clicked, this, [c] { c->clearError(); });

    // A QPointer instead of `this`, so a notification that arrives once the panel is gone does
    // nothing.
    const QPointer<CallPanel> self(this);
    listener_ = controller_->addListener([self] {
        if (self) self->refresh();
    });
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, &CallPanel::refresh);
    // Without this first call the bar would stand with empty texts until the controller's next
    // notification.
    refresh();
}

CallPanel::~CallPanel() {
    controller_->removeListener(listener_);
}

void CallPanel::refresh() {
    const CallController& c = *controller_;
    const auto& call = c.call();
    const std::optional<QString> error = c.error();
    // An error can outlast its call, so the bar hides only when there is neither. With an error
    // alone it shows the error line and the close control.
    if (!call && !error) {
        setVisible(false);
        return;
    }
    const bool incoming = c.incoming();
    if (call) {
        // The first match wins: ringing for me, then media that are up, then the state in the
        // record. A call the server lists as "active" therefore keeps the text for that state
        // until connected() is true.
        const QString state = incoming      ? l10n::tr("s376")
                              : c.connected() ? l10n::tr("s377")
                                              : call_status::text(json::textOf(*call, "state"));
        ui::setPlainText(headline_, state + QStringLiteral(" · ") + QString::fromStdString(c.peer()));
        ui::setPlainText(protection_, l10n::tr(json::textOf(*call, "mode") == "dh" ? "s378" : "s379"));
    }
    // Without a call the two labels keep their old text, so they must be hidden here.
    headline_->setVisible(call.has_value());
    protection_->setVisible(call.has_value());
    ui::setPlainText(error_, error.value_or(QString()));
    error_->setVisible(error.has_value());

    accept_->setText(l10n::tr("s380"));
    accept_->setVisible(incoming);
    // Accept and end are disabled while an operation runs, since the controller ignores both when
    // busy.
    accept_->setEnabled(!c.busy());
    verify_->setText(l10n::tr("s381"));
    // Shown only where the screen can open the key dialog.
    verify_->setVisible(incoming && json::textOf(*call, "mode") == "dh" && onVerify_ != nullptr);
    const QString muteTip = l10n::tr(c.muted() ? "s382" : "s383");
    mute_->setIcon(ui::icon(c.muted() ? "mic_off" : "mic", ui::currentTheme().colors.onSurfaceVariant));
    mute_->setToolTip(muteTip);
    mute_->setAccessibleName(muteTip);
    // Muting needs an open microphone, and a call that still rings here has to be answered first.
    mute_->setVisible(c.hasLocalStream() && !incoming);
    // The same button declines a ringing call and hangs up or cancels any other; end() handles all
    // of these, so only the label differs.
    end_->setText(l10n::tr(incoming ? "s385" : "s386"));
    end_->setVisible(call.has_value());
    end_->setEnabled(!c.busy());
    close_->setText(l10n::tr("s073"));
    // Past the early return, no call means there is an error. While a call is tracked, its error
    // shows without a close control.
    close_->setVisible(!call.has_value());
    setVisible(true);
}

}  // namespace tavik
