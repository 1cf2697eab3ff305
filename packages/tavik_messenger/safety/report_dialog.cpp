/*
 * Takes a reason for reporting the given target, sends it, and closes with a snack bar message on
 * success. draft_ supplies the help text and judges the reason through body(), then submitReport()
 * gets the same draft and reason. While it runs, busy_ and refresh() lock the controls; a failure
 * unlocks them with the typed text still in place. The dialog closes without a value, so
 * reportContent() only waits for its end.
 */
#include "tavik_messenger/safety/report_dialog.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include <utility>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/adaptive.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/character_limit.h"
#include "tavik_messenger/ui/host_window.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/snack_bar.h"
#include "tavik_messenger/ui/text_area.h"

namespace tavik::safety_ui {

ReportDialog::ReportDialog(std::shared_ptr<MessageTransport> transport, ReportTarget target, QWidget* parent)
    : QWidget(parent),
      transport_(std::move(transport)),
      draft_(std::move(target)),
      help_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, this, "muted")),
      reasonLabel_(ui::plainLabel(QString(), ui::TextStyle::LabelLarge, this)),
      reason_(new QPlainTextEdit(this)),
      error_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, this, "error")),
      cancel_(ui::makeButton(ui::ButtonVariant::Text, QString(), this)),
      submit_(ui::makeButton(ui::ButtonVariant::Filled, QString(), this)) {
    setObjectName(QStringLiteral("reportDialog"));
    setMinimumWidth(ui::spacing::kFormMaxWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ui::spacing::kM);
    help_->setObjectName(QStringLiteral("reportHelp"));
    reason_->setObjectName(QStringLiteral("reportReason"));
    error_->setObjectName(QStringLiteral("reportError"));
    cancel_->setObjectName(QStringLiteral("reportCancel"));
    submit_->setObjectName(QStringLiteral("reportSubmit"));
    // By default QPlainTextEdit inserts a tab character; with this, Tab moves on and the buttons
    // can be reached from the keyboard.
    reason_->setTabChangesFocus(true);
    reason_->setInputMethodHints(Qt::ImhNone);
    reasonLabel_->setBuddy(reason_);
    // Two lines high at first, growing up to five.
    ui::outlineTextArea(reason_);
    reason_->setMinimumHeight(ui::textAreaHeight(reason_, 2));
    reason_->setMaximumHeight(ui::textAreaHeight(reason_, 5));
    layout->addWidget(help_);
    layout->addWidget(reasonLabel_);
    layout->addWidget(reason_);
    layout->addWidget(error_);
    layout->addSpacing(ui::spacing::kS);
    layout->addLayout(ui::dialogActions(cancel_, submit_));

    ui::limitCharacters(reason_, kMaxReasonLength);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (!busy_) ui::closeSurface(this);
    });
    connect(submit_, &QPushButton::clicked, this, [this] { submit(QPointer<ReportDialog>(this)); });
    // Enter sends the report, except in the reason, where it breaks the line.
    cancel_->setAutoDefault(false);
    submit_->setAutoDefault(false);
    // This choice is separate from the auto-default flags, which are off so that focus on a button
    // does not change what Enter does.
    ui::setMainAction(submit_);
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { refresh(); });
    refresh();
}

// Writes to the labels and controls but not to the reason's text, so a language change in the
// middle of typing loses nothing.
void ReportDialog::refresh() {
    help_->setText(l10n::tr(draft_.helpKey()));
    reasonLabel_->setText(l10n::tr("safety_reason"));
    reason_->setAccessibleName(reasonLabel_->text());
    reason_->setReadOnly(busy_);
    reason_->setEnabled(!busy_);
    ui::setErrorKey(error_, errorKey_);
    cancel_->setText(l10n::tr("safety_cancel"));
    submit_->setText(l10n::tr("safety_report"));
    cancel_->setEnabled(!busy_);
    submit_->setEnabled(!busy_);
}

QCoro::Task<void> ReportDialog::submit(QPointer<ReportDialog> dialog) {
    if (!dialog || dialog->busy_) co_return;
    // Taken once as a local, so the text that is checked is the text that is sent, whatever
    // happens to the dialog during the wait.
    const std::string reason = dialog->reason_->toPlainText().toStdString();
    // The submit button is not tied to the reason, so the check happens here. It comes before
    // busy_ is set: a reason that yields no body leaves the dialog as it was, with nothing to
    // undo.
    if (!dialog->draft_.body(reason)) co_return;
    dialog->busy_ = true;
    dialog->errorKey_.reset();
    ui::setSurfaceBusy(dialog, true);
    dialog->refresh();
    auto sending = submitReport(dialog->transport_, dialog->draft_, reason);
    const ReportResult result = co_await std::move(sending);
    // The dialog may be gone by now; then there is neither a message nor an error to show.
    if (!dialog) co_return;
    dialog->busy_ = false;
    ui::setSurfaceBusy(dialog, false);
    if (result == ReportResult::Sent) {
        // The message goes to the host window because the dialog is about to close, and the window
        // is looked up while the dialog is still there. Without a host window the message is
        // skipped and the dialog still closes.
        if (QWidget* window = ui::hostWindow(dialog))
            ui::SnackBar::of(window)->post({l10n::tr("safety_report_sent")});
        ui::closeSurface(dialog);
        co_return;
    }
    // Stays until the next attempt, which resets it before sending.
    dialog->errorKey_ = "safety_failed";
    dialog->refresh();
}

QCoro::Task<void> reportContent(QWidget* context, std::shared_ptr<MessageTransport> transport,
                                ReportTarget target) {
    auto* dialog = new ReportDialog(std::move(transport), std::move(target));
    auto showing = ui::showModalDialog(
        context, dialog, {.title = l10n::tr("safety_report"), .dismiss = ui::Dismiss::NotWhileBusy});
    co_await std::move(showing);
}

}  // namespace tavik::safety_ui
