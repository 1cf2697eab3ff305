/*
 * Builds the dialog content that shows an outgoing text with its processed version, and turns the
 * pressed button into a PreviewChoice. The constructor decides which buttons exist from whether
 * there is a processed text; retranslate() then fills in the texts and sizes the scroll area, at
 * construction and after a language change. The choice buttons go through choose(), which closes
 * the surface with the answer that previewOutgoing() awaits. Reporting runs beside this path and
 * blocks choose() through reporting_ while it lasts.
 */
#include "tavik_messenger/outgoing/outgoing_preview_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/safety/report_dialog.h"
#include "tavik_messenger/ui/adaptive.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/plain_label.h"

namespace tavik {
namespace {

// The texts are the user's own and the server's: selectable, never read as markup.
QLabel* textBlock(const QString& text, const char* name, QWidget* parent) {
    QLabel* label = ui::plainLabel(text, ui::TextStyle::BodyLarge, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// The text starts empty because retranslate() sets it, so a heading made here also needs a line
// there.
QLabel* heading(const char* name, QWidget* parent) {
    QLabel* label = ui::plainLabel(QString(), ui::TextStyle::LabelLarge, parent, "muted");
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

}  // namespace

// hasResult_ is declared before processingId_ and so is initialized first, which lets the id's
// initializer read it. An id that comes without a processed text is dropped, so report() has
// nothing to send for it. The two buttons are children of this widget from the start, while the
// two labels get their parent when they join the column.
OutgoingPreviewDialog::OutgoingPreviewDialog(std::shared_ptr<MessageTransport> transport, QString original,
                                             std::optional<QString> processed,
                                             std::optional<std::string> processingId, QWidget* parent)
    : QWidget(parent),
      transport_(std::move(transport)),
      hasResult_(processed.has_value()),
      processingId_(hasResult_ ? std::move(processingId) : std::nullopt),
      failed_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, nullptr, "error")),
      originalLabel_(heading("outgoingOriginalLabel", nullptr)),
      edit_(ui::makeButton(ui::ButtonVariant::Text, QString(), this)),
      sendOriginal_(ui::makeButton(ui::ButtonVariant::Text, QString(), this)) {
    setObjectName(QStringLiteral("outgoingPreview"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ui::spacing::kL);

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ui::spacing::kXs);
    failed_->setObjectName(QStringLiteral("outgoingFailed"));
    failed_->setVisible(!hasResult_);
    column->addWidget(failed_);
    if (!hasResult_) column->addSpacing(ui::spacing::kM);
    column->addWidget(originalLabel_);
    column->addWidget(textBlock(original, "outgoingOriginal", body));
    if (processed) {
        column->addSpacing(ui::spacing::kXl);
        resultLabel_ = heading("outgoingResultLabel", body);
        column->addWidget(resultLabel_);
        column->addWidget(textBlock(*processed, "outgoingResult", body));
    }
    column->addStretch(1);
    // The scroll area takes ownership of the body. The body must already have its layout at this
    // point, or QScrollArea would not show the contents properly.
    scroll_->setWidget(body);
    setMinimumWidth(kWidth);
    layout->addWidget(scroll_, 1);

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(ui::spacing::kS);
    actions->addStretch(1);
    edit_->setObjectName(QStringLiteral("outgoingEdit"));
    sendOriginal_->setObjectName(QStringLiteral("outgoingSendOriginal"));
    actions->addWidget(edit_);
    actions->addWidget(sendOriginal_);
    if (!hasResult_) {
        retry_ = ui::makeButton(ui::ButtonVariant::Tonal, QString(), this);
        retry_->setObjectName(QStringLiteral("outgoingRetry"));
        actions->addWidget(retry_);
        connect(retry_, &QPushButton::clicked, this, [this] { choose(PreviewChoice::Retry); });
    }
    if (hasResult_ && processingId_) {
        report_ = ui::makeButton(ui::ButtonVariant::Text, QString(), this);
        report_->setObjectName(QStringLiteral("outgoingReport"));
        actions->addWidget(report_);
        // Nobody awaits the returned task, so the coroutine may outlive the dialog; it gets a
        // guarded pointer instead of a bare `this`.
        connect(report_, &QPushButton::clicked, this,
                [this] { report(QPointer<OutgoingPreviewDialog>(this)); });
    }
    if (hasResult_) {
        sendResult_ = ui::makeButton(ui::ButtonVariant::Filled, QString(), this);
        sendResult_->setObjectName(QStringLiteral("outgoingSendResult"));
        actions->addWidget(sendResult_);
        connect(sendResult_, &QPushButton::clicked, this, [this] { choose(PreviewChoice::Result); });
    }
    layout->addLayout(actions);
    connect(edit_, &QPushButton::clicked, this, [this] { choose(PreviewChoice::Edit); });
    connect(sendOriginal_, &QPushButton::clicked, this, [this] { choose(PreviewChoice::Original); });
    // No default button: Enter in the dialog must not send anything.
    for (QPushButton* button : findChildren<QPushButton*>()) button->setAutoDefault(false);

    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { retranslate(); });
    // Comes last because it reads the finished column and the optional buttons, which have no text
    // until this call.
    retranslate();
}

// Optional widgets are still null when the constructor left them out, hence the checks. The height
// limits are set again here because a translated text may wrap onto a different number of lines.
void OutgoingPreviewDialog::retranslate() {
    failed_->setText(l10n::tr("outgoing_failed"));
    originalLabel_->setText(l10n::tr("outgoing_original"));
    if (resultLabel_ != nullptr) resultLabel_->setText(l10n::tr("outgoing_result"));
    edit_->setText(l10n::tr("outgoing_edit"));
    sendOriginal_->setText(l10n::tr("outgoing_send_original"));
    if (retry_ != nullptr) retry_->setText(l10n::tr("outgoing_retry"));
    if (report_ != nullptr) report_->setText(l10n::tr("safety_report"));
    if (sendResult_ != nullptr) sendResult_->setText(l10n::tr("outgoing_send_result"));
    // The column is kWidth wide; short texts keep the dialog small, long ones scroll inside it.
    QWidget* body = scroll_->widget();
    // Wrapped text has no fixed height, so it is measured at the column width when the layout
    // supports that. A natural height of 90 gives limits of 90 and 90, 300 gives 160 to 300, and
    // 900 gives 160 to 420 with scrolling.
    const int natural = body->hasHeightForWidth() ? body->heightForWidth(kWidth) : body->sizeHint().height();
    scroll_->setMinimumHeight(std::min(natural, kMinTextHeight));
    scroll_->setMaximumHeight(std::min(natural, kMaxTextHeight));
}

// The frame is looked up here because the widget is built before it is placed in a dialog; in the
// constructor window() could not find that frame.
void OutgoingPreviewDialog::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The dialog frame keeps its own narrower minimum; widen it to the column and its margins.
    QWidget* frame = window();
    // Without a surrounding frame the widget is its own window, and the minimum width from the
    // constructor is enough.
    if (frame == this) return;
    const int needed = frame->minimumSizeHint().width();
    // Both adjustments only widen: a frame that is already wide enough keeps its size, and the
    // height is left alone.
    if (frame->minimumWidth() < needed) frame->setMinimumWidth(needed);
    if (frame->width() < needed) frame->resize(needed, frame->height());
}

// A press during a report is ignored, not queued, so the user has to press again after the report
// has ended.
void OutgoingPreviewDialog::choose(PreviewChoice choice) {
    // The report dialog is open above: what is chosen here waits for it.
    if (reporting_) return;
    ui::closeSurface(this, choice);
}

// Static, so that no step depends on an implicit `this`: the dialog is reached only through the
// guarded pointer, which turns null if the dialog is destroyed during the wait.
QCoro::Task<void> OutgoingPreviewDialog::report(QPointer<OutgoingPreviewDialog> dialog) {
    if (!dialog || dialog->reporting_ || !dialog->processingId_) co_return;
    // Set before the first suspension, so a second press on the report button ends at the check
    // above instead of opening another report.
    dialog->reporting_ = true;
    safety_ui::ReportTarget target;
    target.ai = true;
    // Copied rather than moved, so the dialog keeps its id and can report again later.
    target.processingId = dialog->processingId_;
    auto reporting = safety_ui::reportContent(dialog, dialog->transport_, std::move(target));
    co_await std::move(reporting);
    if (dialog) dialog->reporting_ = false;
}

// `context` must not be null, because its destroyed signal is connected below;
// previewOutgoingText() checks this before calling.
QCoro::Task<PreviewChoice> previewOutgoing(QWidget* context, std::shared_ptr<MessageTransport> transport,
                                           QString original, std::optional<QString> processed,
                                           std::optional<std::string> processingId) {
    auto* content = new OutgoingPreviewDialog(std::move(transport), std::move(original), std::move(processed),
                                              std::move(processingId));
    // A choice for a screen that has gone would send nothing anywhere.
    QObject::connect(context, &QObject::destroyed, content, [content] { ui::closeSurface(content); });
    auto showing = ui::showModalDialog(
        context, content, {.title = l10n::tr("outgoing_preview"), .dismiss = ui::Dismiss::NotWhileBusy});
    const ui::PageResult result = co_await std::move(showing);
    // Closing without a value, as the destroyed handler above does, leaves no PreviewChoice in the
    // result, and that becomes Edit.
    co_return ui::resultAs<PreviewChoice>(result).value_or(PreviewChoice::Edit);
}

}  // namespace tavik
