/*
 * Collects two ticks in a modal dialog and answers true only after acceptConsent() has reported no
 * failure. The labels and enabled states are derived in refresh() from busy_, errorKey_ and the
 * boxes, so a change to those fields shows only after a call to it. Ticks and language changes
 * lead there through signals, accept() calls it directly. consentDialog() wraps the dialog as a
 * callback, which the QWidget overload of ensureSafetyConsent() hands to the overload that takes a
 * transport and a dialog.
 */
#include "tavik_messenger/safety/consent_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <utility>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/safety/legal_page.h"
#include "tavik_messenger/ui/adaptive.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/plain_label.h"

namespace tavik::safety_ui {
namespace {

// A check box with a wrapping text beside it (QCheckBox's own text does not wrap); a click on the text
// toggles the box.
QHBoxLayout* checkRow(QCheckBox* box, QLabel* text) {
    auto* row = new QHBoxLayout;
    row->setSpacing(ui::spacing::kM);
    row->addWidget(box, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    // A QLabel's buddy only serves shortcut keys, so mouse clicks on the text still need
    // ToggleOnClick.
    text->setBuddy(box);
    return row;
}

// A click on the text toggles the box; the box is as tall as the text's first line, so its indicator (drawn
// in the middle of the box) sits level with that line rather than above it.
class ToggleOnClick : public QObject {
public:
    // The filter is a child of the label and is deleted with it, so the caller keeps no pointer.
    // The box is held raw and must stay alive as long as the label can receive events.
    ToggleOnClick(QLabel* label, QCheckBox* box) : QObject(label), label_(label), box_(box) {
        label->installEventFilter(this);
        fitBox();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A disabled box is left alone, so a click on the text cannot change the ticks while
        // accept() is waiting. toggle() emits toggled, which brings the continue button up to
        // date.
        if (event->type() == QEvent::MouseButtonRelease && box_->isEnabled()) {
            box_->toggle();
            return true;
        }
        // The style or a later font change can alter the line height after the constructor has
        // measured it.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::Polish) fitBox();
        return QObject::eventFilter(watched, event);
    }

private:
    void fitBox() {
        // With a top contents margin of 0, a label margin of 2 and a line height of 20, top is 2
        // and the box becomes at least 24 high. Its middle is then at 12, the same as the first
        // line's (2 + 10), provided the row aligns the box to the top.
        const int top = label_->contentsMargins().top() + label_->margin();
        box_->setMinimumHeight(label_->fontMetrics().height() + 2 * top);
    }

    QLabel* label_;
    QCheckBox* box_;
};

}  // namespace

// The widgets created here without a parent are adopted by the scrolled body once its column
// layout is given them. The two action buttons belong to the dialog itself, since they stay
// outside the scroll area.
ConsentDialogContent::ConsentDialogContent(ConsentPrompt prompt, QWidget* parent)
    : QWidget(parent),
      prompt_(std::move(prompt)),
      help_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, nullptr, "muted")),
      legal_(ui::makeButton(ui::ButtonVariant::Text, QString())),
      adult_(new QCheckBox),
      adultText_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium)),
      agreed_(new QCheckBox),
      agreedText_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium)),
      error_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, nullptr, "error")),
      cancel_(ui::makeButton(ui::ButtonVariant::Text, QString(), this)),
      continue_(ui::makeButton(ui::ButtonVariant::Filled, QString(), this)) {
    setObjectName(QStringLiteral("consentDialog"));
    setMinimumWidth(ui::spacing::kFormMaxWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ui::spacing::kL);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ui::spacing::kM);
    help_->setObjectName(QStringLiteral("consentHelp"));
    legal_->setObjectName(QStringLiteral("consentLegal"));
    adult_->setObjectName(QStringLiteral("consentAdult"));
    adultText_->setObjectName(QStringLiteral("consentAdultText"));
    agreedText_->setObjectName(QStringLiteral("consentAgreeText"));
    agreed_->setObjectName(QStringLiteral("consentAgree"));
    error_->setObjectName(QStringLiteral("consentError"));
    cancel_->setObjectName(QStringLiteral("consentCancel"));
    continue_->setObjectName(QStringLiteral("consentContinue"));
    column->addWidget(help_);
    column->addWidget(legal_, 0, Qt::AlignLeft);
    column->addLayout(checkRow(adult_, adultText_));
    column->addLayout(checkRow(agreed_, agreedText_));
    column->addWidget(error_);
    column->addStretch(1);
    scroll->setWidget(body);
    // Only the scroll area stretches, so in a short window the text scrolls and the action row
    // stays in view.
    layout->addWidget(scroll, 1);
    new ToggleOnClick(adultText_, adult_);
    new ToggleOnClick(agreedText_, agreed_);

    layout->addLayout(ui::dialogActions(cancel_, continue_));

    connect(legal_, &QPushButton::clicked, this, [this] { legalLinks(this); });
    connect(adult_, &QCheckBox::toggled, this, [this] { refresh(); });
    connect(agreed_, &QCheckBox::toggled, this, [this] { refresh(); });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (!busy_) ui::closeSurface(this, false);
    });
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. It can therefore outlive the dialog, which is why it gets a QPointer.
    connect(continue_, &QPushButton::clicked, this, [this] { accept(QPointer<ConsentDialogContent>(this)); });
    // No default button: Enter in the dialog must not press one.
    legal_->setAutoDefault(false);
    cancel_->setAutoDefault(false);
    continue_->setAutoDefault(false);
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { refresh(); });
    refresh();
}

// Can be called at any time, as it reads the state and leaves the ticks alone. Continue needs all
// three conditions: with one box ticked it is off, with both ticked it is on, and during a request
// it is off again.
void ConsentDialogContent::refresh() {
    help_->setText(l10n::tr("safety_consent_help"));
    legal_->setText(l10n::tr("safety_legal"));
    adultText_->setText(l10n::tr("safety_adult"));
    adult_->setAccessibleName(adultText_->text());
    agreedText_->setText(l10n::tr("safety_agree"));
    agreed_->setAccessibleName(agreedText_->text());
    ui::setErrorKey(error_, errorKey_);
    cancel_->setText(l10n::tr("safety_cancel"));
    continue_->setText(l10n::tr("safety_continue"));
    adult_->setEnabled(!busy_);
    agreed_->setEnabled(!busy_);
    cancel_->setEnabled(!busy_);
    continue_->setEnabled(!busy_ && adult_->isChecked() && agreed_->isChecked());
}

// Static, with the QPointer by value, so the coroutine's frame never depends on a living `this`.
// The guard repeats the condition of the continue button, and busy_ is set before the wait, so a
// second call returns at once.
QCoro::Task<void> ConsentDialogContent::accept(QPointer<ConsentDialogContent> dialog) {
    if (!dialog || dialog->busy_ || !dialog->adult_->isChecked() || !dialog->agreed_->isChecked()) co_return;
    dialog->busy_ = true;
    dialog->errorKey_.reset();
    ui::setSurfaceBusy(dialog, true);
    dialog->refresh();
    auto recording = acceptConsent(dialog->prompt_);
    // An empty value means success; otherwise it is the interface key of the error to show.
    const std::optional<std::string> failure = co_await std::move(recording);
    // The widget may have been destroyed during the wait, so no member may be touched before this
    // check.
    if (!dialog) co_return;
    // The busy state is lifted on both outcomes; after a failure the user can press continue again
    // with the ticks unchanged.
    dialog->busy_ = false;
    ui::setSurfaceBusy(dialog, false);
    if (failure) {
        dialog->errorKey_ = failure;
        dialog->refresh();
        co_return;
    }
    ui::closeSurface(dialog, true);
}

QCoro::Task<bool> showConsentDialog(QWidget* context, ConsentPrompt prompt) {
    auto* content = new ConsentDialogContent(std::move(prompt));
    auto showing = ui::showModalDialog(
        context, content, {.title = l10n::tr("safety_welcome"), .dismiss = ui::Dismiss::NotWhileBusy});
    const ui::PageResult result = co_await std::move(showing);
    // A result that holds no bool counts as declined.
    co_return ui::resultAs<bool>(result).value_or(false);
}

namespace {

QCoro::Task<bool> askOver(QPointer<QWidget> context, ConsentPrompt prompt) {
    // The callback may be called long after it was made, so the screen is checked at the moment of
    // asking.
    if (!context) co_return false;
    auto asking = showConsentDialog(context, std::move(prompt));
    co_return co_await std::move(asking);
}

}  // namespace

ConsentDialog consentDialog(QWidget* context) {
    QPointer<QWidget> screen(context);
    // The captured QPointer is copied into askOver's frame, so the wait does not depend on the
    // callback object staying alive.
    return [screen](ConsentPrompt prompt) { return askOver(screen, std::move(prompt)); };
}

QCoro::Task<bool> ensureSafetyConsent(QWidget* context, std::shared_ptr<MessageTransport> transport,
                                      ConsentOptions options) {
    QPointer<QWidget> screen(context);
    // A caller's own test for a shown screen takes precedence; this one only fills the gap.
    if (!options.mounted) options.mounted = [screen] { return !screen.isNull(); };
    // The three arguments select the overload without a widget, so this is no recursion. The raw
    // `context` is last used here, before the first suspension.
    auto checking = ensureSafetyConsent(std::move(transport), consentDialog(context), std::move(options));
    co_return co_await std::move(checking);
}

}  // namespace tavik::safety_ui
