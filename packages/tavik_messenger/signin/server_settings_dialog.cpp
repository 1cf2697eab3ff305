/*
 * Shows a one-field form for a server address and hands the outcome to a waiting coroutine.
 * editServer puts the widget into a modal surface and suspends; apply closes that surface with the
 * normalised origin, cancel closes it without a value. A rejected text only sets invalid_, and
 * refresh derives the texts from that flag, so an error and a language change take the same path.
 */
#include "tavik_messenger/signin/server_settings_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/signin/server_settings.h"
#include "tavik_messenger/ui/adaptive.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/text_field.h"

namespace tavik {
namespace {

// Only a placeholder: what an origin looks like.
constexpr const char* kExampleOrigin = "https://chat.example.org";
constexpr int kContentWidth = 440;

}  // namespace

ServerSettingsDialog::ServerSettingsDialog(const std::string& current, QWidget* parent)
    : QWidget(parent),
      address_(new ui::TextField(QString(), this)),
      note_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, this, "muted")),
      cancel_(ui::makeButton(ui::ButtonVariant::Text, QString(), this)),
      apply_(ui::makeButton(ui::ButtonVariant::Filled, QString(), this)) {
    setObjectName(QStringLiteral("serverSettings"));
    setFixedWidth(kContentWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ui::spacing::kL);
    address_->setObjectName(QStringLiteral("serverSettingsAddress"));
    address_->setText(QString::fromStdString(current));
    // These hints steer input methods such as on-screen keyboards. They are no validation: what
    // counts as an origin is decided in apply.
    address_->lineEdit()->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText |
                                              Qt::ImhNoAutoUppercase);
    note_->setObjectName(QStringLiteral("serverSettingsNote"));
    cancel_->setObjectName(QStringLiteral("serverSettingsCancel"));
    apply_->setObjectName(QStringLiteral("serverSettingsApply"));
    layout->addWidget(address_);
    layout->addWidget(note_);
    layout->addLayout(ui::dialogActions(cancel_, apply_));

    // Enter applies: a dialog's default button would also press cancel.
    cancel_->setAutoDefault(false);
    apply_->setAutoDefault(false);
    ui::setMainAction(apply_);
    connect(apply_, &QPushButton::clicked, this, &ServerSettingsDialog::apply);
    connect(cancel_, &QPushButton::clicked, this, [this] { ui::closeSurface(this); });
    // With this as the context object, Qt drops the connection together with the dialog, so a
    // later language change cannot call into a destroyed widget.
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { refresh(); });
    refresh();
    // Focus given to the dialog's content lands in the address field.
    setFocusProxy(address_);
}

// Depends only on invalid_ and the current language, so it can run at any time. The constructor
// needs it once because the widgets are created with empty texts.
void ServerSettingsDialog::refresh() {
    address_->setLabel(l10n::tr("s035"));
    // The example gives way to the error, which carries one of its own.
    address_->setHelp(invalid_ ? QString() : QString::fromLatin1(kExampleOrigin));
    address_->setError(invalid_ ? l10n::tr("s268") : QString());
    note_->setText(l10n::tr("s269"));
    cancel_->setText(l10n::tr("s066"));
    apply_->setText(l10n::tr("s270"));
}

void ServerSettingsDialog::apply() {
    if (const auto origin = server_settings::applyServer(address_->text().toStdString())) {
        // The value travels as a std::string, the type editServer asks for when it unpacks the
        // result, so the two must change together.
        ui::closeSurface(this, *origin);
        return;
    }
    // Kept as a flag instead of setting the error text directly, so that a language change can
    // write the error again in the new language.
    invalid_ = true;
    refresh();
    // The dialog grows with the error line instead of squeezing the field.
    if (QWidget* dialog = window(); dialog != this) dialog->adjustSize();
}

namespace server_settings {

QCoro::Task<std::optional<std::string>> editServer(QWidget* context, std::string current) {
    auto* dialog = new ServerSettingsDialog(current);
    auto showing =
        ui::showModalDialog(context, dialog, {.title = l10n::tr("s238"), .dismiss = ui::Dismiss::Always});
    const ui::PageResult result = co_await std::move(showing);
    co_return ui::resultAs<std::string>(result);
}

}  // namespace server_settings
}  // namespace tavik
