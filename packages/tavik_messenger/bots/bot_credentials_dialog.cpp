/*
 * Shows the credentials text in a modal dialog and copies it to the clipboard on request.
 * showDialog hands the text to the content widget, which keeps it in text_ for copying and wiping
 * and puts it in the text box for reading. Copying is a coroutine that can outlast the widget, so
 * it works through a QPointer and looks again after waiting. Failure to copy leaves the dialog
 * open with an error line.
 */
#include "tavik_messenger/bots/bot_credentials_dialog.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <utility>

#include "message_pipeline/core/secure_bytes.h"
#include "platform/clipboard.h"
#include "platform/platform_registry.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/adaptive.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {
namespace {

// Six lines of JSON, the token and the secret wrapping once each.
constexpr int kShownLines = 9;

}  // namespace

// The text box is filled from text_, not from the parameter, which has been moved from by then.
// This relies on text_ being declared before json_ in the class.
BotCredentialsContent::BotCredentialsContent(std::string text, QWidget* parent)
    : QWidget(parent),
      text_(std::move(text)),
      help_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, this, "muted")),
      json_(new QPlainTextEdit(QString::fromStdString(text_), this)),
      error_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, this, "error")),
      copy_(ui::makeButton(ui::ButtonVariant::Text, QString(), this)),
      close_(ui::makeButton(ui::ButtonVariant::Filled, QString(), this)) {
    setObjectName(QStringLiteral("botCredentials"));
    setMinimumWidth(ui::spacing::kFormMaxWidth);
    help_->setObjectName(QStringLiteral("botCredentialsHelp"));
    json_->setObjectName(QStringLiteral("botCredentialsText"));
    error_->setObjectName(QStringLiteral("botCredentialsError"));
    copy_->setObjectName(QStringLiteral("botCredentialsCopy"));
    close_->setObjectName(QStringLiteral("botCredentialsClose"));
    // Tokens are long unbroken words: wrapping anywhere keeps them inside the dialog, whole and selectable.
    json_->setReadOnly(true);
    ui::setOutlined(json_);
    json_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    json_->setWordWrapMode(QTextOption::WrapAnywhere);
    json_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Room for nine lines of the fixed font plus some padding, so the usual text needs no
    // scrolling. It must follow setFont, whose metrics it uses.
    json_->setMinimumHeight(json_->fontMetrics().lineSpacing() * kShownLines + 2 * ui::spacing::kM);
    error_->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ui::spacing::kL);
    layout->addWidget(help_);
    layout->addWidget(json_);
    layout->addWidget(error_);
    layout->addLayout(ui::dialogActions(copy_, close_));

    // The coroutine gets a guarded pointer rather than this, since the dialog may close while the
    // clipboard is being written.
    connect(copy_, &QPushButton::clicked, this, [this] { copy(QPointer<BotCredentialsContent>(this)); });
    connect(close_, &QPushButton::clicked, this, [this] { ui::closeSurface(this); });
    // Keeps Enter from triggering a copy just because this is a push button in a dialog.
    copy_->setAutoDefault(false);
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { retranslate(); });
    retranslate();
}

// Overwrites the string's buffer while the member still exists; the text box is a child widget,
// deleted later by the base class, so it can still be cleared here.
BotCredentialsContent::~BotCredentialsContent() {
    secureWipe(text_.data(), text_.size());
    json_->clear();
}

void BotCredentialsContent::retranslate() {
    help_->setText(l10n::tr("s217"));
    copy_->setText(l10n::tr("s218"));
    close_->setText(l10n::tr("s219"));
    // An error on display is translated again; a hidden one gets its text when copy needs it.
    // isVisibleTo asks about the label's own state, so the answer holds even while the dialog is
    // not on screen.
    if (error_->isVisibleTo(this)) error_->setText(l10n::tr("s175"));
}

// Tries the clipboard service and reports the outcome in error_. A missing service and a failed
// write end the same way, with copied still false.
QCoro::Task<void> BotCredentialsContent::copy(QPointer<BotCredentialsContent> content) {
    if (!content) co_return;
    const auto clipboard = platformServices().get<platform::Clipboard>(platform::keys::kClipboard);
    bool copied = false;
    if (clipboard) {
        try {
            auto writing = clipboard->writeText(content->text_);
            co_await std::move(writing);
            copied = true;
        } catch (const std::exception&) {
            // Reported below; the text stays on screen to be copied by hand.
        }
    }
    // The widget may have been destroyed during the wait, and its labels with it.
    if (!content) co_return;
    content->error_->setText(l10n::tr("s175"));
    // Success hides the line again, so a failed attempt followed by a good one leaves no stale
    // error.
    content->error_->setVisible(!copied);
    // The error line changes the height the content needs.
    ui::fitDialog(content);
}

namespace bot_credentials {

// Takes the text by value and moves it into the content widget, so this coroutine keeps no usable
// copy while the dialog is open.
QCoro::Task<void> showDialog(QWidget* context, std::string text) {
    auto* content = new BotCredentialsContent(std::move(text));
    auto showing = ui::showModalDialog(context, content,
                                       {.title = l10n::tr("s216"), .dismiss = ui::Dismiss::NotWhileBusy});
    co_await std::move(showing);
}

}  // namespace bot_credentials
}  // namespace tavik
