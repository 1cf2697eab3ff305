/*
 * Shows a form for one contact and carries out its save, delete and copy-link actions. The way in
 * is editContact(), which waits for the surface to close and returns the flag given to
 * closeSurface(): true after a successful save or deletion. The actions change the busy flag and
 * the error key, and refresh() derives from them what the widgets show. They work through a
 * QPointer instead of this, because the dialog can be destroyed during a wait, and must test it
 * again before touching a member.
 */
#include "tavik_messenger/directory/contact_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <utility>

#include "message_pipeline/core/errors.h"
#include "platform/clipboard.h"
#include "platform/platform_registry.h"
#include "tavik_messenger/actions/action_link.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/adaptive.h"
#include "tavik_messenger/ui/busy_bar.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/character_limit.h"
#include "tavik_messenger/ui/confirm_dialog.h"
#include "tavik_messenger/ui/host_window.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/snack_bar.h"
#include "tavik_messenger/ui/still_mounted.h"
#include "tavik_messenger/ui/text_field.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {
namespace {

QString initialId(const std::optional<std::string>& id, const std::optional<std::string>& username) {
    if (id) return QString::fromStdString(*id);
    if (username) return QString::fromStdString(*username);
    return {};
}

// A given name wins, even an empty one, since the optional is tested and not its text. A user name
// alone leaves this field empty and fills only the id field.
QString initialNameOf(DirectoryController& directory, const std::optional<std::string>& id,
                      const std::optional<std::string>& name) {
    if (name) return QString::fromStdString(*name);
    if (id) return QString::fromStdString(directory.name(*id));
    return {};
}

// The server origin a contact link names; none when the directory talks to no REST server (tests).
std::string originOf(DirectoryController& directory) {
    if (const auto* api = dynamic_cast<const ApiTransport*>(&directory.transport())) return api->origin();
    return {};
}

}  // namespace

ContactDialog::ContactDialog(std::shared_ptr<DirectoryController> directory, std::optional<std::string> id,
                             std::optional<std::string> initialUsername,
                             std::optional<std::string> initialName, QWidget* parent)
    : QWidget(parent),
      directory_(std::move(directory)),
      id_(std::move(id)),
      idField_(new ui::TextField(QString(), this)),
      nameField_(new ui::TextField(QString(), this)),
      counter_(nullptr),
      copyLink_(ui::makeButton(ui::ButtonVariant::Text, QString(), this)),
      error_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, this, "error")),
      progress_(ui::makeBusyBar(this)),
      delete_(ui::makeButton(ui::ButtonVariant::Destructive, QString(), this)),
      cancel_(ui::makeButton(ui::ButtonVariant::Text, QString(), this)),
      save_(ui::makeButton(ui::ButtonVariant::Filled, QString(), this)) {
    setObjectName(QStringLiteral("contactDialog"));
    idField_->setObjectName(QStringLiteral("contactId"));
    nameField_->setObjectName(QStringLiteral("contactName"));
    idField_->setSensitive(true);
    idField_->setText(initialId(id_, initialUsername));
    nameField_->setText(initialNameOf(*directory_, id_, initialName));
    counter_ = ui::limitCharacters(nameField_, ui::kNameLimit);
    counter_->setObjectName(QStringLiteral("contactNameCounter"));
    copyLink_->setObjectName(QStringLiteral("contactCopyLink"));
    copyLink_->setIcon(ui::icon("link", ui::currentTheme().colors.primary));
    copyLink_->setVisible(id_.has_value());
    error_->setObjectName(QStringLiteral("contactError"));
    progress_->setObjectName(QStringLiteral("contactProgress"));
    delete_->setObjectName(QStringLiteral("contactDelete"));
    cancel_->setObjectName(QStringLiteral("contactCancel"));
    save_->setObjectName(QStringLiteral("contactSave"));
    // In a QDialog an auto-default button can be pressed by Enter from a text field; with this
    // off, focus order cannot make Enter trigger Delete.
    for (QPushButton* button : {copyLink_, delete_, cancel_, save_}) button->setAutoDefault(false);
    ui::setMainAction(save_);

    // Fields keep their height when an error line or a longer note needs room: the dialog grows instead.
    idField_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    nameField_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ui::spacing::kS);
    layout->addWidget(idField_);
    layout->addWidget(nameField_);
    layout->addWidget(counter_);
    layout->addWidget(copyLink_, 0, Qt::AlignLeft);
    layout->addWidget(error_);
    layout->addWidget(progress_);
    layout->addSpacing(ui::spacing::kS);
    auto* actions = ui::dialogActions(cancel_, save_);
    // Delete stands apart at the row's start, away from save.
    actions->insertWidget(0, delete_);
    layout->addLayout(actions);

    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (!busy_) ui::closeSurface(this, false);
    });
    // The returned task is not kept and the coroutine runs on by itself, so save() has to show a
    // failure in the dialog: nobody here awaits it.
    connect(save_, &QPushButton::clicked, this, [this] { save(QPointer<ContactDialog>(this), false); });
    connect(delete_, &QPushButton::clicked, this, [this] { save(QPointer<ContactDialog>(this), true); });
    connect(copyLink_, &QPushButton::clicked, this, [this] { copyLink(QPointer<ContactDialog>(this)); });
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { refresh(); });
    refresh();
}

// Derives texts, visibility and enabled states from id_, busy_, errorKey_ and the contacts. It can
// run any number of times, and a change of those members shows only after a call.
void ContactDialog::refresh() {
    idField_->setLabel(l10n::tr("s202"));
    nameField_->setLabel(l10n::tr("s203"));
    idField_->lineEdit()->setAccessibleName(l10n::tr("s202"));
    nameField_->lineEdit()->setAccessibleName(l10n::tr("s203"));
    // The id of a given contact is what is being edited: it never changes here.
    idField_->lineEdit()->setReadOnly(id_.has_value());
    idField_->setEnabled(!id_ && !busy_);
    nameField_->setEnabled(!busy_);
    copyLink_->setText(l10n::tr("contact_copy_link"));
    copyLink_->setEnabled(!busy_);
    // The key is kept, not the translated text, so a language switch also reaches an error already
    // shown.
    ui::setErrorKey(error_, errorKey_);
    progress_->setVisible(busy_);
    delete_->setText(l10n::tr("s197"));
    // Shown only for an id that is among the contacts now, not for a new contact or a given id
    // still to be added. save() relies on this when it dereferences id_ for a deletion.
    delete_->setVisible(id_ && directory_->contacts()->contains(*id_));
    delete_->setEnabled(!busy_);
    cancel_->setText(l10n::tr("s066"));
    cancel_->setEnabled(!busy_);
    save_->setText(l10n::tr("s204"));
    save_->setEnabled(!busy_);
    // Comes last, because the size depends on which rows are visible and how long the texts are in
    // the current language.
    ui::fitDialog(this);
}

// Sets the flag before refresh(), which reads it. The surface is told as well, because
// editContact() opens it with NotWhileBusy: it must not be dismissed during a save.
void ContactDialog::setBusy(bool busy) {
    busy_ = busy;
    ui::setSurfaceBusy(this, busy);
    refresh();
}

// Saves the form or, with `remove`, deletes the contact after a confirmation. The QPointer is
// taken by value, so the copy lives in the coroutine and turns null when the dialog is destroyed.
QCoro::Task<void> ContactDialog::save(QPointer<ContactDialog> dialog, bool remove) {
    if (!dialog || dialog->busy_) co_return;
    if (remove) {
        // The question is window-modal: nothing else of this dialog can start while it is up.
        auto asking = directory_view::confirmContactDeletion(
            dialog, QString::fromStdString(dialog->directory_->name(*dialog->id_)));
        const bool yes = co_await std::move(asking);
        // A refusal leaves the dialog as it was, and a dialog destroyed under the question must
        // not be touched.
        if (!yes || !dialog) co_return;
    }
    dialog->errorKey_.reset();
    dialog->setBusy(true);
    // This copy keeps the directory alive until the request ends, even when the dialog with its
    // own reference goes meanwhile.
    const std::shared_ptr<DirectoryController> directory = dialog->directory_;
    try {
        if (remove) {
            auto deleting = directory->deleteContact(*dialog->id_);
            co_await std::move(deleting);
        } else {
            // Both texts are read before the wait and trimmed: " k7 " is saved as "k7", and a name
            // of blanks becomes empty and gives way to the id.
            const std::string id = dialog->idField_->text().trimmed().toStdString();
            const std::string name = dialog->nameField_->text().trimmed().toStdString();
            // A contact without a name of its own goes by its id, as a user who is no contact does.
            auto saving = directory->saveContact(id, name.empty() ? id : name);
            co_await std::move(saving);
        }
    } catch (const std::exception& e) {
        if (!dialog) co_return;
        const auto* refusal = dynamic_cast<const ApiException*>(&e);
        const bool nameRefused = refusal != nullptr && refusal->error() == "invalid_name";
        dialog->errorKey_ = nameRefused ? "contact_name_refused" : "s201";
        // Enables the form again with the input kept, so the user can correct it and retry. The
        // error key must be set first, since the refresh() inside shows it.
        dialog->setBusy(false);
        co_return;
    }
    if (!dialog) co_return;
    ui::closeSurface(dialog, true);
}

QCoro::Task<void> ContactDialog::copyLink(QPointer<ContactDialog> dialog) {
    if (!dialog || dialog->busy_ || !dialog->id_) co_return;
    DirectoryController& directory = *dialog->directory_;
    const std::string id = *dialog->id_;
    // The name comes from the directory, not from the name field, so an edit not yet saved is
    // missing from the link.
    const std::optional<std::string> link = contactActionLink(id, directory.name(id), originOf(directory));
    if (!link) {
        dialog->errorKey_ = "action_invalid";
        dialog->refresh();
        co_return;
    }
    const auto clipboard = platformServices().get<platform::Clipboard>(platform::keys::kClipboard);
    // A missing clipboard service and a failed write end alike: this stays false and the error
    // line shows "s175".
    bool copied = false;
    if (clipboard) {
        try {
            auto writing = clipboard->writeText(*link);
            co_await std::move(writing);
            copied = true;
        } catch (const std::exception&) {
        }
    }
    if (!dialog) co_return;
    if (!copied) {
        dialog->errorKey_ = "s175";
        dialog->refresh();
        co_return;
    }
    dialog->errorKey_.reset();
    dialog->refresh();
    if (QWidget* window = ui::hostWindow(dialog))
        ui::SnackBar::of(window)->post({l10n::tr("contact_link_copied")});
}

namespace directory_view {

QCoro::Task<bool> editContact(QWidget* context, std::shared_ptr<DirectoryController> directory,
                              std::optional<std::string> id, std::optional<std::string> initialUsername,
                              std::optional<std::string> initialName) {
    // Editing a contact says so; a given id that is no contact yet is being added, like a new one.
    const char* titleKey = "s185";
    // Read before the dialog takes `directory` and `id` by move, after which neither may be used
    // here.
    if (id) titleKey = directory->contacts()->contains(*id) ? "s196" : "s095";
    const QString title = l10n::tr(titleKey);
    auto* dialog = new ContactDialog(std::move(directory), std::move(id), std::move(initialUsername),
                                     std::move(initialName));
    auto showing = ui::showAdaptive(context, dialog, {.title = title, .dismiss = ui::Dismiss::NotWhileBusy});
    const ui::PageResult result = co_await std::move(showing);
    // A surface dismissed without a result holds no bool; that counts as false, as cancel does.
    co_return ui::resultAs<bool>(result).value_or(false);
}

// Asks only and deletes nothing itself: the caller acts on a true answer.
QCoro::Task<bool> confirmContactDeletion(QWidget* context, QString name) {
    auto asking = ui::confirm(context, {.title = l10n::tr("s199"),
                                        .text = l10n::tr("s200", {name}),
                                        .confirmText = l10n::tr("s197"),
                                        .cancelText = l10n::tr("s066"),
                                        .destructive = true});
    co_return co_await std::move(asking);
}

}  // namespace directory_view
}  // namespace tavik
