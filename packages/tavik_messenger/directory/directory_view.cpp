/*
 * Builds the chat and contact list widget and keeps its rows in step with the directory. The
 * controls only change contactsMode_, showArchived_ or query_ and then call refresh(), which reads
 * the directory, builds rows for the current mode and hands them to the model. Clicks and menu
 * choices go out through the callbacks in actions_, except the pin and archive flags, which
 * toggleFlag() writes through the controller. Texts are set in retranslate(), and chat rows are
 * cached with their translated texts, so a language change has to drop the cache before
 * refreshing.
 */
#include "tavik_messenger/directory/directory_view.h"

#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

#include "tavik_messenger/directory/chat_list_rows.h"
#include "tavik_messenger/directory/directory_row_delegate.h"
#include "tavik_messenger/directory/directory_row_model.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/l10n/language_notifier.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/segmented_selector.h"
#include "tavik_messenger/ui/snack_bar.h"
#include "tavik_messenger/ui/still_mounted.h"
#include "tavik_messenger/ui/switch.h"
#include "tavik_messenger/ui/text_field.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {
namespace {

const QString kDot = QStringLiteral(" · ");

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// A person's row is titled with the name the contacts give, else the id.
DirectoryRow personRow(const std::string& key, const std::string& who, const std::string* name) {
    DirectoryRow row;
    row.key = key;
    row.title = q(name != nullptr ? *name : who);
    // Derived from the finished title, so the avatar follows the contact's name when there is one
    // and the id otherwise.
    row.avatarText = chat_list_rows::avatarLetter(row.title);
    return row;
}

}  // namespace

// The controls are created with empty texts and filled by retranslate() at the end, once each
// widget it touches exists. The first refresh is forced so that the list and the empty label get a
// defined visibility even without a directory.
DirectoryView::DirectoryView(DirectoryActions actions, std::function<void()> communities, QWidget* parent)
    : DirectoryList(parent), actions_(std::move(actions)), communities_(std::move(communities)) {
    setObjectName(QStringLiteral("directoryView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, ui::spacing::kS, 0, 0);
    column->setSpacing(ui::spacing::kS);

    archived_ = new ui::Switch(QString(), this);
    archived_->setObjectName(QStringLiteral("directoryView.archived"));
    auto* controls = new QVBoxLayout;
    controls->setContentsMargins(ui::spacing::kL, 0, ui::spacing::kL, 0);
    controls->setSpacing(ui::spacing::kS);
    controls->addWidget(archived_, 0, Qt::AlignLeft);

    mode_ = new ui::SegmentedSelector(this);
    mode_->setObjectName(QStringLiteral("directoryView.mode"));
    controls->addWidget(mode_);

    search_ = new ui::TextField(QString(), this);
    search_->setObjectName(QStringLiteral("directoryView.search"));
    search_->lineEdit()->addAction(ui::icon("search"), QLineEdit::LeadingPosition);
    controls->addWidget(search_);

    add_ = ui::makeButton(ui::ButtonVariant::Filled, QString(), this);
    add_->setObjectName(QStringLiteral("directoryView.add"));
    controls->addWidget(add_);
    communitiesButton_ = ui::makeButton(ui::ButtonVariant::Text, QString(), this);
    communitiesButton_->setObjectName(QStringLiteral("directoryView.communities"));
    communitiesButton_->setIcon(ui::icon("groups", ui::currentTheme().colors.primary));
    controls->addWidget(communitiesButton_, 0, Qt::AlignLeft);
    column->addLayout(controls);

    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("directoryView.list"));
    model_ = new DirectoryRowModel(list_);
    list_->setModel(model_);
    auto* delegate = new DirectoryRowDelegate(list_, {.height = 72, .avatarRadius = 20, .avatarFontSize = 16});
    column->addWidget(list_, 1);
    empty_ = ui::plainLabel(QString(), ui::TextStyle::BodyLarge, this, "muted");
    empty_->setObjectName(QStringLiteral("directoryView.empty"));
    empty_->setAlignment(Qt::AlignCenter);
    // Has the same stretch as the list; refresh() shows one of the two at a time, and that one
    // fills the remaining height.
    column->addWidget(empty_, 1);

    connect(archived_, &ui::Switch::toggled, this, [this](bool on) {
        showArchived_ = on;
        // Forced, because the directory's objects are unchanged and refresh() would otherwise
        // return early.
        refresh(true);
    });
    connect(mode_, &ui::SegmentedSelector::chosen, this, [this](const QString& value) {
        contactsMode_ = value == QStringLiteral("contacts");
        // Runs before the refresh because the add button, the archive switch, the communities
        // button and the list's accessible name depend on the mode as well as on the language.
        retranslate();
        refresh(true);
    });
    connect(search_, &ui::TextField::textEdited, this, [this](const QString& text) {
        // The query is kept when the mode changes, so the same text then filters the other list.
        query_ = text.toStdString();
        refresh(true);
    });
    connect(add_, &QPushButton::clicked, this, [this] {
        if (contactsMode_) {
            // Passes no key, unlike the menu's edit command, which passes the contact's id.
            if (actions_.editContact) actions_.editContact(std::nullopt);
        } else if (actions_.newChat) {
            actions_.newChat();
        }
    });
    connect(communitiesButton_, &QPushButton::clicked, this, [this] {
        if (communities_) communities_();
    });
    connect(delegate, &DirectoryRowDelegate::rowActivated, this, &DirectoryView::openRow);
    connect(delegate, &DirectoryRowDelegate::menuRequested, this, &DirectoryView::openMenu);
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] {
        // Cached rows hold subtitles and tooltips in the previous language, and the forced refresh
        // below would reuse them.
        rowCache_.clear();
        retranslate();
        refresh(true);
    });

    retranslate();
    refresh(true);
    markOpenRow(list_, actions_.openKey);
}

// Sets everything that depends on the language or the mode, so it runs at construction, on a
// language change and on a mode change. It does not touch the rows; callers follow it with
// refresh(true).
void DirectoryView::retranslate() {
    archived_->setText(l10n::tr("tools_archive"));
    archived_->setAccessibleName(archived_->text());
    mode_->setSegments({{QStringLiteral("chats"), l10n::tr("s182")}, {QStringLiteral("contacts"), l10n::tr("s183")}});
    // The value and the icons come after setSegments(), since both refer to the segments by the
    // names given there.
    mode_->setValue(contactsMode_ ? QStringLiteral("contacts") : QStringLiteral("chats"));
    for (const auto& [value, iconName] : {std::pair{"chats", "chat_bubble"}, std::pair{"contacts", "contacts"}}) {
        QToolButton* segment = mode_->button(QLatin1String(value));
        segment->setIcon(ui::icon(iconName));
        segment->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    search_->setLabel(l10n::tr("s184"));
    search_->lineEdit()->setAccessibleName(l10n::tr("s184"));
    add_->setText(l10n::tr(contactsMode_ ? "s185" : "s186"));
    add_->setIcon(ui::icon(contactsMode_ ? "person_add" : "add_comment", ui::currentTheme().colors.onPrimary));
    add_->setAccessibleName(add_->text());
    communitiesButton_->setText(l10n::tr("s187"));
    communitiesButton_->setAccessibleName(communitiesButton_->text());
    archived_->setVisible(!contactsMode_);
    // Without a catalogue command the button would do nothing.
    communitiesButton_->setVisible(!contactsMode_ && static_cast<bool>(communities_));
    list_->setAccessibleName(l10n::tr(contactsMode_ ? "s183" : "s182"));
}

void DirectoryView::update(const DirectoryActions& actions) {
    // Compared before actions_ is overwritten, as the old key is gone afterwards. The open key
    // affects how rows look, so moving from chat "a" to chat "b" rebuilds the rows even when the
    // directory returns the same objects.
    const bool openChanged = actions.openKey != actions_.openKey;
    actions_ = actions;
    refresh(openChanged);
    // The open key belongs to a chat, so contacts mode passes an empty key instead of looking for
    // it among contact ids.
    markOpenRow(list_, contactsMode_ ? std::string() : actions_.openKey);
}

// Supplies the look of a row only: the lambda turns one entry's values into a DirectoryRow, while
// chat_list_rows::chats() gets the query, the archive switch and the cache. Whatever the lambda
// takes from outside its values, here the translated texts, is unknown to the cache, so the
// cache's owner must clear it when those change.
std::vector<DirectoryRow> DirectoryView::chatRows(DirectoryController& directory, const std::string& query,
                                                  bool showArchived, DirectoryRowCache* cache) {
    // The language texts once per list, not once per row: thousands of rows are built on each change.
    const QString cloud = l10n::tr("s060"), channelText = l10n::tr("s190"), groupText = l10n::tr("s191"),
                  muted = l10n::tr("s192"), unmuted = l10n::tr("s193"), pending = l10n::tr("s079"),
                  stranger = l10n::tr("s194"), menuPattern = l10n::tr("s198");
    const auto layout = [&](const ChatRowValues& values) {
        const std::string& key = values.key;
        const ChatEntry& entry = values.entry;
        const std::string& who = entry.peer;
        const std::string* contactName = values.contactName;
        DirectoryRow row;
        if (entry.community()) {
            row.key = key;
            row.title = q(entry.title);
            // Any community type other than "channel" gets the group icon and text.
            const bool channel = entry.type == "channel";
            row.avatarIcon = channel ? "campaign" : "groups";
            row.subtitle = (channel ? channelText : groupText) + kDot + (entry.muted ? muted : unmuted);
        } else {
            row = personRow(key, who, contactName);
            if (!entry.chatId.empty()) {
                // Any mode other than "otp" or "dh", including an empty one, gets the cloud label.
                const QString label = entry.mode == "otp"  ? QStringLiteral("OTP")
                                      : entry.mode == "dh" ? QStringLiteral("DH")
                                                           : cloud;
                // An untitled chat is told apart by the start of its id: peer "bob" with chat id
                // "9f3c21aa" gives "@bob · 9f3c21". An id shorter than six characters is used
                // whole.
                const QString title =
                    entry.title.empty() ? "@" + q(who) + kDot + q(entry.chatId.substr(0, 6)) : q(entry.title);
                row.subtitle = label + kDot + title;
            } else if (contactName != nullptr) {
                // The contact's name already fills the title, so the id goes below it.
                row.subtitle = "@" + q(who);
            } else {
                // Without a contact name the title is the id itself, so this line carries the
                // entry's status instead of repeating it.
                row.subtitle = entry.pending ? pending : stranger;
            }
        }
        row.pinIcon = values.pinned;
        // With 3 unread messages the row gets the badge "3", the unread icon and bold text
        // together; with zero all three keep their defaults.
        if (entry.unread > 0) {
            row.badge = QString::number(entry.unread);
            row.unreadIcon = true;
            row.bold = true;
        }
        row.menuButton = true;
        // An untitled entry is named in the tooltip by its peer id.
        row.menuTooltip = directory_row::withArgument(menuPattern, q(entry.title.empty() ? who : entry.title));
        return row;
    };
    return chat_list_rows::chats(directory, query, showArchived, layout, cache);
}

// Here the contact's id serves as both the row key and the fallback title, so openRow() and
// choose() get the id back as their key. Nothing is cached; each call builds the rows anew.
std::vector<DirectoryRow> DirectoryView::contactRows(DirectoryController& directory, const std::string& query) {
    const QString stranger = l10n::tr("s194"), menuPattern = l10n::tr("s195");
    return chat_list_rows::contacts(directory, query, [&](const ContactRowValues& values) {
        DirectoryRow row = personRow(values.id, values.id, values.name);
        row.subtitle = values.name != nullptr ? "@" + q(values.id) : stranger;
        row.menuButton = true;
        row.menuTooltip = directory_row::withArgument(menuPattern, q(values.id));
        return row;
    });
}

// Without `force` it returns early when both shared pointers are the ones seen last, which keeps
// frequent update() calls cheap. Callers force it when something besides the directory changed:
// mode, query, archive switch, language or open key.
void DirectoryView::refresh(bool force) {
    DirectoryController* directory = actions_.directory;
    std::vector<DirectoryRow> rows;
    if (directory != nullptr) {
        try {
            auto chats = directory->chats();
            auto contacts = directory->contacts();
            // Compares pointers, not contents. Keeping the seen objects alive also means a new
            // list cannot turn up at the old address and pass for the old one.
            if (!force && chats == seenChats_ && contacts == seenContacts_) return;
            seenChats_ = std::move(chats);
            seenContacts_ = std::move(contacts);
            rows = contactsMode_ ? contactRows(*directory, query_)
                                 : chatRows(*directory, query_, showArchived_, &rowCache_);
            // The open key is not an input of chatRows(), so opening another chat leaves cached
            // rows valid; the open row is adjusted on the returned list.
            if (!contactsMode_) directory_row::quietOpenRow(rows, actions_.openKey);
        } catch (const std::exception&) {
            // An unreadable directory leaves the list as it was; the next update tries again.
            return;
        }
    }
    model_->setRows(std::move(rows));
    // Counted after the model has taken the rows, so an absent directory and a search without hits
    // both end in the empty label.
    const bool none = model_->rowCount() == 0;
    empty_->setText(l10n::tr(contactsMode_ ? "s188" : "s189"));
    empty_->setVisible(none);
    list_->setVisible(!none);
}

// The key is a contact id or a chat key depending on the mode, which therefore picks the callback.
// An unset callback makes the click do nothing.
void DirectoryView::openRow(const QString& key) {
    if (contactsMode_) {
        if (actions_.openContact) actions_.openContact(key.toStdString());
    } else if (actions_.openChat) {
        actions_.openChat(key.toStdString());
    }
}

void DirectoryView::openMenu(const QString& key, const QPoint& globalPos) {
    DirectoryController* directory = actions_.directory;
    if (directory == nullptr) return;
    const std::string id = key.toStdString();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("directoryView.menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Captures by reference because it is used only during this call. The handler inside copies id
    // and value, since popup() returns at once and the choice comes later.
    auto item = [&](const QString& value, const QString& text) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QStringLiteral("directoryView.menu.") + value);
        connect(action, &QAction::triggered, this, [this, id, value] { choose(id, value); });
    };
    if (contactsMode_) {
        item(QStringLiteral("edit"), l10n::tr("s196"));
        item(QStringLiteral("delete"), l10n::tr("s197"));
    } else {
        // Stays false when the key is not found or the lookup throws, so the menu then offers the
        // ordinary chat's delete text.
        bool community = false;
        try {
            const auto byKey = directory->chatByKey();
            const auto found = byKey->find(id);
            community = found != byKey->end() && found->second.community();
        } catch (const std::exception&) {
        }
        // The texts follow the flags as they are now, when the menu opens.
        item(QStringLiteral("pinned"), l10n::tr(directory->pinned(id) ? "tools_unpin" : "tools_pin"));
        item(QStringLiteral("archived"),
             l10n::tr(directory->archived(id) ? "tools_unarchive" : "tools_archive_chat"));
        // Only the text differs for a community; the value stays "delete" and leads to the same
        // deleteChat callback.
        item(QStringLiteral("delete"), l10n::tr(community ? "s090" : "s067"));
    }
    menu->popup(globalPos);
}

// The values are the ones openMenu() gave its items. For chats, whatever is not "delete" is taken
// as a flag name and toggled, so a new chat command needs its own branch before the last line.
void DirectoryView::choose(const std::string& key, const QString& value) {
    if (contactsMode_) {
        if (value == QStringLiteral("edit") && actions_.editContact) actions_.editContact(key);
        if (value == QStringLiteral("delete") && actions_.deleteContact) actions_.deleteContact(key);
        return;
    }
    if (value == QStringLiteral("delete")) {
        if (actions_.deleteChat) actions_.deleteChat(key);
        return;
    }
    // The task is not awaited; toggleFlag() reports a failure itself.
    toggleFlag(key, value.toStdString());
}

// Takes its strings by value because the coroutine outlives the caller's arguments once it
// suspends.
QCoro::Task<void> DirectoryView::toggleFlag(std::string key, std::string flag) {
    const ui::StillMounted<DirectoryView> alive(this);
    DirectoryController* directory = actions_.directory;
    if (directory == nullptr) co_return;
    bool failed = false;
    try {
        // The new value is the opposite of the state read now: a pinned chat leads to
        // setChatFlag(key, "pinned", false).
        const bool current = flag == "pinned" ? directory->pinned(key) : directory->archived(key);
        auto change = directory->setChatFlag(key, flag, !current);
        co_await std::move(change);
    } catch (const std::exception&) {
        failed = true;
    }
    // The view may have been destroyed during the wait, so members are touched only after this
    // check and through the guard.
    if (!alive) co_return;
    if (!failed) {
        alive->refresh(true);
    } else if (alive->model_->indexOf(key) >= 0) {
        ui::SnackBar::of(alive.get())->post({l10n::tr("tools_save_error")});
    }
}

}  // namespace tavik
