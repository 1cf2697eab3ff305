/*
 * Runs one form for both creating and editing a community; whether a record was passed in decides
 * the type selector, the address and the fields sent. Input changes only the widgets and the type,
 * while save gathers them into a request, stores the answer through the directory and closes the
 * surface with it. The busy flag locks the form from the start of a save until it fails or the
 * form closes, and refresh carries that flag, the error and the language into the widgets.
 * showCommunityEditor waits for the surface and returns the record it closed with.
 */
#include "tavik_messenger/communities/community_edit_dialog.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include <exception>
#include <utility>

#include "tavik_messenger/communities/community_record.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/adaptive.h"
#include "tavik_messenger/ui/busy_bar.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/character_limit.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/segmented_selector.h"
#include "tavik_messenger/ui/text_field.h"
#include "tavik_messenger/ui/text_area.h"

namespace tavik {
namespace {

namespace bj = boost::json;

}  // namespace

// The widgets start without texts, and the refresh at the end fills them in, so the first display
// and a change of language take the same path.
CommunityEditDialog::CommunityEditDialog(std::shared_ptr<DirectoryController> directory,
                                         std::optional<ChatRecord> chat, QWidget* parent)
    : QWidget(parent),
      directory_(std::move(directory)),
      chat_(std::move(chat)),
      types_(new ui::SegmentedSelector(this)),
      title_(new ui::TextField(QString(), this)),
      titleCounter_(nullptr),
      descriptionLabel_(ui::plainLabel(QString(), ui::TextStyle::LabelLarge, this)),
      description_(new QPlainTextEdit(this)),
      descriptionCounter_(ui::plainLabel(QString(), ui::TextStyle::BodySmall, this, "muted")),
      note_(ui::plainLabel(QString(), ui::TextStyle::BodySmall, this, "muted")),
      error_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, this, "error")),
      progress_(ui::makeBusyBar(this)),
      cancel_(ui::makeButton(ui::ButtonVariant::Text, QString(), this)),
      save_(ui::makeButton(ui::ButtonVariant::Filled, QString(), this)) {
    setObjectName(QStringLiteral("communityEdit"));
    types_->setObjectName(QStringLiteral("communityEditType"));
    types_->setSegments({{QStringLiteral("group"), QString()}, {QStringLiteral("channel"), QString()}});
    // The selector exists in both modes, so refresh can set it without a check. When editing it is
    // hidden here and never added to the layout.
    types_->setVisible(creating());
    title_->setObjectName(QStringLiteral("communityEditTitle"));
    title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    titleCounter_ = ui::limitCharacters(title_, kCommunityTitleLimit);
    titleCounter_->setParent(this);
    titleCounter_->setObjectName(QStringLiteral("communityEditTitleCounter"));
    descriptionLabel_->setObjectName(QStringLiteral("communityEditDescriptionLabel"));
    description_->setObjectName(QStringLiteral("communityEditDescription"));
    // Tab moves on to the next field; by default a plain text edit would insert a tab character.
    description_->setTabChangesFocus(true);
    descriptionLabel_->setBuddy(description_);
    // Three lines high; longer text scrolls inside the field.
    ui::outlineTextArea(description_);
    description_->setFixedHeight(ui::textAreaHeight(description_, 3));
    descriptionCounter_->setObjectName(QStringLiteral("communityEditDescriptionCounter"));
    descriptionCounter_->setWordWrap(false);
    descriptionCounter_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    note_->setObjectName(QStringLiteral("communityEditNote"));
    error_->setObjectName(QStringLiteral("communityEditError"));
    progress_->setObjectName(QStringLiteral("communityEditProgress"));
    cancel_->setObjectName(QStringLiteral("communityEditCancel"));
    save_->setObjectName(QStringLiteral("communityEditSave"));
    cancel_->setAutoDefault(false);
    save_->setAutoDefault(false);
    ui::setMainAction(save_);

    // Only an edit fills the fields in advance; a new community starts with both empty.
    if (chat_) {
        title_->setText(community_record::title(*chat_));
        description_->setPlainText(community_record::description(*chat_));
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ui::spacing::kS);
    if (creating()) {
        layout->addWidget(types_);
        layout->addSpacing(ui::spacing::kXs);
    }
    layout->addWidget(title_);
    layout->addWidget(titleCounter_);
    layout->addWidget(descriptionLabel_);
    layout->addWidget(description_);
    layout->addWidget(descriptionCounter_);
    layout->addWidget(note_);
    layout->addWidget(error_);
    layout->addWidget(progress_);
    layout->addSpacing(ui::spacing::kS);
    layout->addLayout(ui::dialogActions(cancel_, save_));

    // A choice during a save is ignored, so a retry sends the same type as the first attempt. The
    // refresh then sets the selector from the stored type.
    connect(types_, &ui::SegmentedSelector::chosen, this, [this](const QString& value) {
        if (busy_) return;
        type_ = value.toStdString();
        refresh();
    });
    ui::limitCharacters(description_, kCommunityDescriptionLimit, descriptionCounter_);
    // Cancel does nothing while a save runs, in addition to being disabled by refresh.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (!busy_) ui::closeSurface(this);
    });
    connect(save_, &QPushButton::clicked, this, [this] { save(QPointer<CommunityEditDialog>(this)); });
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { refresh(); });
    refresh();
}

// Can be called at any time: it sets labels, the error and the enabled state but leaves the typed
// title and description alone. The selector's value comes from the stored type, not the other way
// round.
void CommunityEditDialog::refresh() {
    types_->setSegmentText(QStringLiteral("group"), l10n::tr("s191"));
    types_->setSegmentText(QStringLiteral("channel"), l10n::tr("s190"));
    types_->setValue(QString::fromStdString(type_));
    types_->setEnabled(!busy_);
    title_->setLabel(l10n::tr("s341"));
    title_->lineEdit()->setAccessibleName(l10n::tr("s341"));
    title_->setEnabled(!busy_);
    descriptionLabel_->setText(l10n::tr("s342"));
    description_->setAccessibleName(l10n::tr("s342"));
    description_->setEnabled(!busy_);
    note_->setText(l10n::tr("s343"));
    ui::setErrorKey(error_, errorKey_);
    progress_->setVisible(busy_);
    cancel_->setText(l10n::tr("s066"));
    save_->setText(l10n::tr("s204"));
    cancel_->setEnabled(!busy_);
    save_->setEnabled(!busy_);
    // Comes last because the error text, the busy bar and translated labels can change the height
    // the form needs.
    ui::fitDialog(this);
}

// An empty id means that none is chosen yet. A record's own id comes first, and a new one is drawn
// if there is no record or its id is empty; later calls return the same value. The reference
// points into the dialog, so copy it before any wait.
const std::string& CommunityEditDialog::communityId() {
    if (id_.empty()) {
        id_ = chat_ ? community_record::id(*chat_) : std::string();
        if (id_.empty()) id_ = DirectoryController::newId();
    }
    return id_;
}

// Everything needed from the form is read before the first wait, after which only locals are used
// until the dialog is checked again. So the request and the storing finish even when the dialog is
// closed meanwhile.
QCoro::Task<void> CommunityEditDialog::save(QPointer<CommunityEditDialog> dialog) {
    if (!dialog || dialog->busy_) co_return;
    // Set before anything else, so a second click finds the flag and returns without sending a
    // second request.
    dialog->busy_ = true;
    ui::setSurfaceBusy(dialog, true);
    dialog->refresh();
    const std::shared_ptr<DirectoryController> directory = dialog->directory_;
    const bool create = dialog->creating();
    bj::object body;
    body["id"] = dialog->communityId();
    // The type is sent only when creating; an update carries just the id, title and description.
    if (create) body["type"] = dialog->type_;
    // Spaces at both ends are dropped, so "  Chess club " is sent as "Chess club"; the field
    // itself keeps what was typed.
    body["title"] = dialog->title_->text().trimmed().toStdString();
    body["description"] = dialog->description_->toPlainText().trimmed().toStdString();
    ChatRecord saved;
    try {
        std::optional<bj::value> payload(std::move(body));
        auto sending = directory->transport().request(
            "POST", create ? "/api/v1/communities/create" : "/api/v1/communities/update", std::move(payload));
        // From here on the server's answer is the record: it is what gets stored and returned, not
        // the text in the form.
        saved = co_await std::move(sending);
        auto storing = directory->rememberCommunity(saved);
        co_await std::move(storing);
    } catch (const std::exception&) {
        // With the dialog gone there is nobody to show the error to. The same branch also handles
        // a failed store after the server accepted the request; saving again then sends the
        // request anew with the same id.
        if (!dialog) co_return;
        // The form is unlocked with its texts intact, so the user can correct them or try again.
        dialog->busy_ = false;
        dialog->errorKey_ = "s339";
        ui::setSurfaceBusy(dialog, false);
        dialog->refresh();
        co_return;
    }
    if (!dialog) co_return;
    ui::closeSurface(dialog, saved);
}

// The dialog is made without a parent and handed to showAdaptive. It isn't touched after the wait,
// since it may be gone by then; the record travels in the result, and a result without one becomes
// none.
QCoro::Task<std::optional<ChatRecord>> showCommunityEditor(QWidget* context,
                                                           std::shared_ptr<DirectoryController> directory,
                                                           std::optional<ChatRecord> chat) {
    const bool create = !chat;
    auto* dialog = new CommunityEditDialog(std::move(directory), std::move(chat));
    auto showing = ui::showAdaptive(
        context, dialog, {.title = l10n::tr(create ? "s334" : "s340"), .dismiss = ui::Dismiss::Always});
    const ui::PageResult result = co_await std::move(showing);
    co_return ui::resultAs<ChatRecord>(result);
}

}  // namespace tavik
