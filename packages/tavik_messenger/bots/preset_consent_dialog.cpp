/*
 * Asks the user to agree to a bot before it is installed, and turns the outcome into a bool or an
 * error. question wraps a screen and a bot in a callable; calling it runs ask, which checks the
 * screen and has showDialog put the content widget in a modal dialog. The content's buttons close
 * that dialog with true or false, and a dialog closed without a value counts as a refusal. A
 * screen that disappears is reported as a StateError, so callers can tell it from a refusal.
 */
#include "tavik_messenger/bots/preset_consent_dialog.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "message_pipeline/core/errors.h"
#include "tavik_messenger/bots/bot_permissions.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/safety/legal_page.h"
#include "tavik_messenger/ui/adaptive.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/plain_label.h"

namespace tavik {
namespace {

// The label of a permission, or the key itself for one without a label.
QString permissionLabel(const std::vector<std::pair<std::string, QString>>& labels, const char* key) {
    // Falling back to the raw key keeps a permission without a label visible to the user, instead
    // of leaving it out of what they agree to.
    const auto found =
        std::find_if(labels.begin(), labels.end(), [key](const auto& entry) { return entry.first == key; });
    return found != labels.end() ? found->second : QString::fromUtf8(key);
}

}  // namespace

// The address is read from bot_ because the parameter has been moved from, so bot_ must be
// declared ahead of url_ in the class. Labels created without a parent get one when their layout
// is installed in the scrolled body.
PresetConsentDialogContent::PresetConsentDialogContent(PresetBot bot, QWidget* parent)
    : QWidget(parent),
      bot_(std::move(bot)),
      help_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, nullptr, "muted")),
      url_(ui::plainLabel(QString::fromStdString(bot_.url), ui::TextStyle::BodyMedium)),
      legal_(ui::makeButton(ui::ButtonVariant::Text, QString())),
      cancel_(ui::makeButton(ui::ButtonVariant::Text, QString(), this)),
      continue_(ui::makeButton(ui::ButtonVariant::Filled, QString(), this)) {
    setObjectName(QStringLiteral("presetConsentDialog"));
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
    column->setSpacing(0);
    help_->setObjectName(QStringLiteral("presetConsentHelp"));
    url_->setObjectName(QStringLiteral("presetConsentUrl"));
    url_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    legal_->setObjectName(QStringLiteral("presetConsentLegal"));
    cancel_->setObjectName(QStringLiteral("presetConsentCancel"));
    continue_->setObjectName(QStringLiteral("presetConsentContinue"));
    column->addWidget(help_);
    column->addSpacing(ui::spacing::kM);
    column->addWidget(url_);
    column->addSpacing(ui::spacing::kM);
    auto* list = new QWidget(body);
    list->setObjectName(QStringLiteral("presetConsentPermissions"));
    auto* lines = new QVBoxLayout(list);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(ui::spacing::kXs);
    // Creates one empty label per permission; refresh fills them by index, so permissions_ must
    // keep the order and length of the permission list.
    for (std::size_t i = 0; i < PresetBot::permissions().size(); ++i) {
        QLabel* line = ui::plainLabel(QString(), ui::TextStyle::BodyMedium, list);
        lines->addWidget(line);
        permissions_.push_back(line);
    }
    column->addWidget(list);
    column->addSpacing(ui::spacing::kS);
    column->addWidget(legal_, 0, Qt::AlignLeft);
    column->addStretch(1);
    // The scroll area takes ownership of body, whose layout has to be in place by now for the
    // content to be sized properly.
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);
    layout->addLayout(ui::dialogActions(cancel_, continue_));

    // The legal links open from within the dialog and give no answer, so the question stays open.
    connect(legal_, &QPushButton::clicked, this, [this] { safety_ui::legalLinks(this); });
    connect(cancel_, &QPushButton::clicked, this, [this] { ui::closeSurface(this, false); });
    connect(continue_, &QPushButton::clicked, this, [this] { ui::closeSurface(this, true); });
    // No default button: Enter must not install a bot.
    legal_->setAutoDefault(false);
    cancel_->setAutoDefault(false);
    continue_->setAutoDefault(false);
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { refresh(); });
    refresh();
}

// Runs once at construction and again on each language change. The permission labels are fetched
// anew each time, as they are translated; the address is not, so it is left alone.
void PresetConsentDialogContent::refresh() {
    help_->setText(l10n::tr("safety_ai_help"));
    const auto labels = botPermissionLabels();
    const auto& requested = PresetBot::permissions();
    for (std::size_t i = 0; i < requested.size(); ++i)
        ui::setPlainText(permissions_[i], QStringLiteral("• ") + permissionLabel(labels, requested[i]));
    legal_->setText(l10n::tr("safety_legal"));
    cancel_->setText(l10n::tr("safety_cancel"));
    continue_->setText(l10n::tr("safety_continue"));
}

namespace preset_consent {

QCoro::Task<bool> showDialog(QWidget* context, PresetBot bot) {
    // The title needs the bot's name, so it is made before the bot is moved into the content.
    const QString title = l10n::tr("safety_ai_title", {bot.name});
    auto* content = new PresetConsentDialogContent(std::move(bot));
    // A dialog about the account of a screen that is gone would decide for nobody.
    QObject::connect(context, &QObject::destroyed, content, [content] { ui::closeSurface(content); });
    auto showing = ui::showModalDialog(context, content, {.title = title});
    const ui::PageResult result = co_await std::move(showing);
    // Only a result of true counts as consent. If the dialog closes with no value, as when the
    // context is destroyed, the answer is false.
    co_return ui::resultAs<bool>(result).value_or(false);
}

namespace {

QCoro::Task<bool> ask(QPointer<QWidget> screen, PresetBot bot) {
    if (!screen) throw StateError("No screen to ask on");
    auto showing = showDialog(screen, std::move(bot));
    const bool accepted = co_await std::move(showing);
    // When the screen goes away the dialog closes and yields false, which would look like a
    // refusal; this second test turns that case into an error.
    if (!screen) throw StateError("The screen that asked is gone");
    co_return accepted;
}

}  // namespace

// The callable may outlive the screen, so it holds a QPointer that becomes null with it. It also
// keeps its own bot and passes a copy on, so it can be called more than once.
preset_bot::Ask question(QWidget* screen, PresetBot bot) {
    QPointer<QWidget> target(screen);
    return [target, bot] { return ask(target, bot); };
}

}  // namespace preset_consent

}  // namespace tavik
