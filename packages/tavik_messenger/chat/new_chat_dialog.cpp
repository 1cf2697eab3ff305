/*
 * Shows the form for a new chat and runs the create request from it. The state lives in mode_,
 * busy_ and errorKey_; whoever changes one of them calls refresh(), which writes the whole state
 * to the widgets. create() takes a snapshot of the form, locks the dialog, awaits the directory
 * controller and then either closes the surface with the resulting key or unlocks the form with an
 * error line. createChatDialog() wraps this for callers: it shows the dialog and waits for the
 * surface's result.
 */
#include "tavik_messenger/chat/new_chat_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <utility>

#include "message_pipeline/core/errors.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/adaptive.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/character_limit.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/segmented_selector.h"
#include "tavik_messenger/ui/text_field.h"

namespace tavik {
namespace {

// "cloud" has no test of its own: it shares s274 with any mode not named here.
const char* modeNoteKey(const std::string& mode) {
    if (mode == "otp") return "s273";
    if (mode == "dh") return "s275";
    return "s274";
}

}  // namespace

NewChatDialog::NewChatDialog(std::shared_ptr<DirectoryController> directory, const std::string& initialRecipient,
                             QWidget* parent)
    : QWidget(parent),
      directory_(std::move(directory)),
      chatId_(DirectoryController::newId()),
      recipient_(new ui::TextField(QString(), this)),
      title_(new ui::TextField(QString(), this)),
      counter_(nullptr),
      modes_(new ui::SegmentedSelector(this)),
      modeNote_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, this)),
      note_(ui::plainLabel(QString(), ui::TextStyle::BodySmall, this, "muted")),
      error_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, this, "error")),
      cancel_(ui::makeButton(ui::ButtonVariant::Text, QString(), this)),
      create_(ui::makeButton(ui::ButtonVariant::Filled, QString(), this)) {
    setObjectName(QStringLiteral("newChatDialog"));
    recipient_->setObjectName(QStringLiteral("newChatRecipient"));
    recipient_->setSensitive(true);
    recipient_->setText(QString::fromStdString(initialRecipient));
    title_->setObjectName(QStringLiteral("newChatTitle"));
    // counter_ is null until this call returns it, so the title field has to exist and be passed
    // in before the counter can be named or laid out.
    counter_ = ui::limitCharacters(title_, ui::kNameLimit);
    counter_->setObjectName(QStringLiteral("newChatTitleCounter"));
    modes_->setObjectName(QStringLiteral("newChatMode"));
    // The empty texts are filled in by refresh(), which knows the language. "DH" is the same in
    // every language, so refresh() leaves that segment alone. The ids are the very strings that
    // mode_ holds and createChat() receives.
    modes_->setSegments({{QStringLiteral("cloud"), QString()},
                         {QStringLiteral("dh"), QStringLiteral("DH")},
                         {QStringLiteral("otp"), QString()}});
    modeNote_->setObjectName(QStringLiteral("newChatModeNote"));
    note_->setObjectName(QStringLiteral("newChatNote"));
    error_->setObjectName(QStringLiteral("newChatError"));
    cancel_->setObjectName(QStringLiteral("newChatCancel"));
    create_->setObjectName(QStringLiteral("newChatCreate"));
    cancel_->setAutoDefault(false);
    create_->setAutoDefault(false);
    ui::setMainAction(create_);

    // Fields keep their height when an error line or a longer note needs room: the dialog grows instead.
    recipient_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ui::spacing::kS);
    layout->addWidget(recipient_);
    layout->addWidget(title_);
    layout->addWidget(counter_);
    layout->addSpacing(ui::spacing::kM);
    layout->addWidget(modes_);
    layout->addSpacing(ui::spacing::kM);
    layout->addWidget(modeNote_);
    layout->addWidget(note_);
    layout->addWidget(error_);
    layout->addSpacing(ui::spacing::kS);
    layout->addLayout(ui::dialogActions(cancel_, create_));

    // The choice is taken into mode_ first, since refresh() sets both the selected segment and the
    // note from mode_.
    connect(modes_, &ui::SegmentedSelector::chosen, this, [this](const QString& value) {
        if (busy_) return;
        mode_ = value.toStdString();
        refresh();
    });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (!busy_) ui::closeSurface(this);
    });
    // Passes a QPointer because the coroutine can outlive the widget: it turns null when the
    // dialog is destroyed during the request.
    connect(create_, &QPushButton::clicked, this, [this] { create(QPointer<NewChatDialog>(this)); });
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { refresh(); });
    refresh();
}

// Can be run at any time, as it only writes current state to the widgets and leaves the typed
// texts alone. Fields, selector and both buttons are locked together while busy_, so the form on
// screen stays the one that was asked for.
void NewChatDialog::refresh() {
    recipient_->setLabel(l10n::tr("s096"));
    recipient_->lineEdit()->setAccessibleName(l10n::tr("s096"));
    title_->setLabel(l10n::tr("s271"));
    title_->lineEdit()->setAccessibleName(l10n::tr("s271"));
    recipient_->setEnabled(!busy_);
    title_->setEnabled(!busy_);
    modes_->setSegmentText(QStringLiteral("cloud"), l10n::tr("s060"));
    modes_->setSegmentText(QStringLiteral("otp"), l10n::tr("s272"));
    modes_->setValue(QString::fromStdString(mode_));
    modes_->setEnabled(!busy_);
    modeNote_->setText(l10n::tr(modeNoteKey(mode_)));
    note_->setText(l10n::tr("s276"));
    ui::setErrorKey(error_, errorKey_);
    cancel_->setText(l10n::tr("s066"));
    create_->setText(l10n::tr("s278"));
    cancel_->setEnabled(!busy_);
    create_->setEnabled(!busy_);
    // Comes last, because the texts set above can change the height the dialog needs.
    ui::fitDialog(this);
}

// Trimming also steadies the comparison in create(): " bob " and "bob" give the same Form, so a
// stray space does not cost a new chat id.
NewChatDialog::Form NewChatDialog::form() const {
    return {recipient_->text().trimmed().toStdString(), title_->text().trimmed().toStdString(), mode_};
}

// The dynamic type of the exception picks the text. An ApiException with error "user_blocked"
// gives new_chat_blocked; one with an unlisted error passes all the tests and ends at s277, as
// does any other exception type.
const char* NewChatDialog::createErrorKey(const std::exception& failure) {
    // Say what to change where the answer tells it; the recipient is the usual cause of a refusal.
    const auto* api = dynamic_cast<const ApiException*>(&failure);
    if (api != nullptr && api->error() == "invalid_title") return "new_chat_title_refused";
    if (api != nullptr && api->error() == "user_blocked") return "new_chat_blocked";
    if (dynamic_cast<const ConnectionError*>(&failure) != nullptr ||
        dynamic_cast<const TimeoutError*>(&failure) != nullptr)
        return "new_chat_no_connection";
    return "s277";
}

QCoro::Task<void> NewChatDialog::create(QPointer<NewChatDialog> dialog) {
    // busy_ is set before the first suspension, so a second click during the request returns here.
    if (!dialog || dialog->busy_) co_return;
    const Form asked = dialog->form();
    // The same id only for the same request: a changed form is another chat.
    if (dialog->attempted_ && *dialog->attempted_ != asked) dialog->chatId_ = DirectoryController::newId();
    dialog->attempted_ = asked;
    dialog->busy_ = true;
    dialog->errorKey_.reset();
    ui::setSurfaceBusy(dialog, true);
    dialog->refresh();
    // This copy keeps the controller alive for the request even if the dialog, and its own
    // reference, go away meanwhile.
    const std::shared_ptr<DirectoryController> directory = dialog->directory_;
    std::string key;
    try {
        auto creating = directory->createChat(dialog->chatId_, asked.recipient, asked.mode, asked.title);
        key = co_await std::move(creating);
    } catch (const std::exception& failure) {
        // After the await the dialog may be gone, so the pointer is tested before any member is
        // touched. The same holds on the success path.
        if (!dialog) co_return;
        // The flag and the key have to be set before refresh(), which unlocks the form and shows
        // the error from them. chatId_ and attempted_ stay, ready for a retry.
        dialog->busy_ = false;
        dialog->errorKey_ = createErrorKey(failure);
        ui::setSurfaceBusy(dialog, false);
        dialog->refresh();
        co_return;
    }
    if (!dialog) co_return;
    // busy_ stays true here, so the form is not unlocked again while the surface closes with its
    // result.
    ui::closeSurface(dialog, key);
}

// The controller and the recipient are taken by value, so they live in the coroutine's own frame
// and do not depend on the caller's variables.
QCoro::Task<std::optional<std::string>> createChatDialog(QWidget* context,
                                                         std::shared_ptr<DirectoryController> directory,
                                                         std::string recipient) {
    auto* dialog = new NewChatDialog(std::move(directory), recipient);
    auto showing =
        ui::showAdaptive(context, dialog, {.title = l10n::tr("s186"), .dismiss = ui::Dismiss::NotWhileBusy});
    // Suspends until the surface closes. Cancel closes it without a value, which resultAs() turns
    // into an empty optional; create() closes it with the key.
    const ui::PageResult result = co_await std::move(showing);
    co_return ui::resultAs<std::string>(result);
}

}  // namespace tavik
