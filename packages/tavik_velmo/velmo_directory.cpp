/*
 * Shows chats and contacts as two pages side by side, with tabs, a search field, an archive switch
 * and a floating button. The filters archived_ and query_ and the directory's data meet in
 * refresh, which rebuilds the rows of both lists and hands them to the models. Clicks go out
 * through the callbacks in actions_, which update may replace at any time, so they are looked up
 * when needed and not stored elsewhere. The pages, the underline and the floating button are in no
 * layout; placePages, placeUnderline and placeFab position them, driven by resize events, the
 * event filter and the slide animation.
 */
#include "tavik_velmo/velmo_directory.h"

#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <exception>

#include "tavik_messenger/directory/chat_list_rows.h"
#include "tavik_messenger/directory/chat_mode_text.h"
#include "tavik_messenger/directory/directory_row_delegate.h"
#include "tavik_messenger/directory/directory_row_model.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/l10n/language_notifier.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/empty_state.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/search_pill.h"
#include "tavik_messenger/ui/snack_bar.h"
#include "tavik_messenger/ui/still_mounted.h"
#include "tavik_messenger/ui/switch.h"
#include "tavik_messenger/ui/theme.h"
#include "tavik_velmo/actions_sheet.h"
#include "tavik_velmo/room_below_list_view.h"

namespace tavik::velmo {
namespace {

constexpr int kFabMargin = 18;
constexpr int kFabSize = 56;
constexpr int kSlideMs = 220;
const QString kDot = QStringLiteral(" · ");
const QString kPinMark = QStringLiteral("📌 ");

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Keeps the badge to three characters at most: 99 stays "99", while 100 and above become "99+".
QString badgeText(std::int64_t unread) {
    return unread >= 100 ? QStringLiteral("99+") : QString::number(unread);
}

}  // namespace

VelmoDirectory::VelmoDirectory(DirectoryActions actions, QWidget* parent)
    : DirectoryList(parent), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("velmoDirectory"));
    const ui::ColorScheme& colors = ui::currentTheme().colors;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, ui::spacing::kS, 0, 0);
    column->setSpacing(ui::spacing::kS);

    archiveRow_ = new QWidget(this);
    auto* archiveLayout = new QHBoxLayout(archiveRow_);
    archiveLayout->setContentsMargins(ui::spacing::kL, 0, ui::spacing::kL, 0);
    archiveSwitch_ = new ui::Switch(QString(), archiveRow_);
    archiveSwitch_->setObjectName(QStringLiteral("velmoDirectory.archived"));
    archiveLayout->addWidget(archiveSwitch_, 0, Qt::AlignLeft);
    column->addWidget(archiveRow_);

    searchPill_ = new ui::SearchPill(this);
    search_ = searchPill_->lineEdit();
    search_->setObjectName(QStringLiteral("velmoDirectory.search"));
    auto* pill = searchPill_;
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(ui::spacing::kL, 0, ui::spacing::kL, 0);
    searchRow->addWidget(pill);
    column->addLayout(searchRow);

    auto* tabRow = new QWidget(this);
    auto* tabLayout = new QHBoxLayout(tabRow);
    tabLayout->setContentsMargins(0, 0, 0, 0);
    tabLayout->setSpacing(0);
    const char* tabNames[2] = {"velmoDirectory.tab.chats", "velmoDirectory.tab.contacts"};
    for (int i = 0; i < 2; ++i) {
        tabs_[i] = new QPushButton(tabRow);
        tabs_[i]->setObjectName(QLatin1String(tabNames[i]));
        tabs_[i]->setProperty("variant", QStringLiteral("tab"));
        tabs_[i]->setCheckable(true);
        // Auto-exclusive works among buttons with the same parent, so checking one tab unchecks
        // the other without further code.
        tabs_[i]->setAutoExclusive(true);
        tabs_[i]->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        ui::applyTextStyle(tabs_[i], ui::TextStyle::TitleSmall);
        tabLayout->addWidget(tabs_[i], 1);
        // Bound to clicked, not toggled: setChecked in showPage emits no clicked signal, so it
        // can't lead back into this handler.
        connect(tabs_[i], &QPushButton::clicked, this, [this, i] {
            leaveSearch();
            showPage(i);
        });
    }
    tabs_[0]->setChecked(true);
    underline_ = new QWidget(tabRow);
    underline_->setObjectName(QStringLiteral("velmoDirectory.underline"));
    underline_->setAutoFillBackground(true);
    QPalette linePalette = underline_->palette();
    linePalette.setColor(QPalette::Window, QColor::fromRgba(colors.primary));
    underline_->setPalette(linePalette);
    // The underline is a child of the tab row but not in its layout, so the filter has to move it
    // whenever the row is resized or laid out anew.
    tabRow->installEventFilter(this);
    column->addWidget(tabRow);

    pager_ = new QWidget(this);
    pager_->setObjectName(QStringLiteral("velmoDirectory.pager"));
    pager_->installEventFilter(this);
    const char* listNames[2] = {"velmoDirectory.chats", "velmoDirectory.contacts"};
    const char* emptyNames[2] = {"velmoDirectory.chatsEmpty", "velmoDirectory.contactsEmpty"};
    const char* emptyIcons[2] = {"chat_bubble", "people"};
    for (int i = 0; i < 2; ++i) {
        pages_[i] = new QWidget(pager_);
        auto* pageLayout = new QVBoxLayout(pages_[i]);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        // 18 + 56 + 18 = 92 pixels of extra scroll range: the button's height with its margin
        // below and the same gap above it.
        lists_[i] = new RoomBelowListView(kFabMargin + kFabSize + kFabMargin, pages_[i]);
        lists_[i]->setObjectName(QLatin1String(listNames[i]));
        models_[i] = new DirectoryRowModel(lists_[i]);
        lists_[i]->setModel(models_[i]);
        auto* delegate = new DirectoryRowDelegate(
            lists_[i], {.height = 76, .avatarRadius = 26, .avatarFontSize = 20, .iconInCircle = true,
                        .dividerInset = 80, .longPress = true});
        connect(delegate, &DirectoryRowDelegate::rowActivated, this,
                [this, i](const QString& key) { openRow(i, key); });
        connect(delegate, &DirectoryRowDelegate::menuRequested, this,
                [this, i](const QString& key, const QPoint&) { openSheet(i, key); });
        pageLayout->addWidget(lists_[i], 1);

        // The list and its empty state share one page layout; refresh shows exactly one of them,
        // which then fills the page.
        auto* empty = new ui::EmptyState(emptyIcons[i], pages_[i]);
        empty->setObjectName(QLatin1String(emptyNames[i]));
        empties_[i] = empty;
        emptyTexts_[i] = empty->textLabel();
        pageLayout->addWidget(empties_[i], 1);
    }
    column->addWidget(pager_, 1);

    fab_ = ui::makeButton(ui::ButtonVariant::Filled, QString(), this);
    fab_->setObjectName(QStringLiteral("velmoDirectory.fab"));
    fab_->setFixedSize(kFabSize, kFabSize);
    fab_->setIconSize(QSize(24, 24));

    slide_ = new QVariantAnimation(this);
    slide_->setDuration(kSlideMs);
    slide_->setEasingCurve(QEasingCurve::OutCubic);
    // offset_ is the position of the view in page widths: 0 shows the chats, 1 the contacts, and
    // values between them occur during the slide.
    connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        offset_ = value.toDouble();
        placePages();
    });

    connect(archiveSwitch_, &ui::Switch::toggled, this, [this](bool on) {
        archived_ = on;
        // Forced, because refresh compares only the directory's data and would not notice that a
        // filter has changed. The search handler below does the same.
        refresh(true);
    });
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        query_ = text.toStdString();
        refresh(true);
    });
    connect(fab_, &QPushButton::clicked, this, [this] {
        // The button follows the current page: without an id editContact is asked for a new
        // contact. If the page's callback is not set, the click does nothing.
        if (page_ == 1) {
            if (actions_.editContact) actions_.editContact(std::nullopt);
        } else if (actions_.newChat) {
            actions_.newChat();
        }
    });
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] {
        // The chat rows built with this cache contain translated texts, such as the channel and
        // mode names, so it has to be emptied before refresh builds them again.
        rowCache_.clear();
        retranslate();
        refresh(true);
    });

    // These calls touch the tabs, lists, empty states and the floating button, so they have to
    // come after all widgets exist. The open row is marked once the model has its rows.
    retranslate();
    refresh(true);
    markOpenRow(lists_[0], actions_.openKey);
}

// Sets more than the language texts: the floating button's icon and tooltip and the visibility of
// the archive row depend on page_, which is why showPage calls this too.
void VelmoDirectory::retranslate() {
    archiveSwitch_->setText(l10n::tr("tools_archive"));
    archiveSwitch_->setAccessibleName(archiveSwitch_->text());
    searchPill_->setHint(l10n::tr("s184"));
    tabs_[0]->setText(l10n::tr("s182"));
    tabs_[1]->setText(l10n::tr("s183"));
    for (int i = 0; i < 2; ++i) {
        tabs_[i]->setAccessibleName(tabs_[i]->text());
        lists_[i]->setAccessibleName(tabs_[i]->text());
    }
    emptyTexts_[0]->setText(l10n::tr("s189"));
    emptyTexts_[1]->setText(l10n::tr("s188"));
    const QString fabText = l10n::tr(page_ == 1 ? "s185" : "s186");
    fab_->setIcon(ui::icon(page_ == 1 ? "person_add" : "edit", ui::currentTheme().colors.onPrimary));
    fab_->setToolTip(fabText);
    fab_->setAccessibleName(fabText);
    archiveRow_->setVisible(page_ == 0);
}

void VelmoDirectory::showPage(int page) {
    if (page != 0 && page != 1) return;
    // Done before the early return, so the tab matches the page even when the page is already
    // current.
    tabs_[page]->setChecked(true);
    if (page == page_) return;
    // page_ must change before the two calls below, since retranslate picks the button's icon and
    // the archive row's visibility from it.
    page_ = page;
    retranslate();
    refresh(true);
    slide_->stop();
    // Starts from the current offset, not from the old page: a switch back at offset 0.4 slides
    // from 0.4 to 0 without a jump.
    slide_->setStartValue(offset_);
    slide_->setEndValue(static_cast<double>(page));
    slide_->start();
    placeUnderline();
}

void VelmoDirectory::placeUnderline() {
    const QRect tab = tabs_[page_]->geometry();
    // QRect::bottom() is the last row inside the rectangle. A tab with top 0 and height 48 has
    // bottom 47, so the line starts at 45 and its 3 pixels cover rows 45 to 47.
    underline_->setGeometry(tab.left(), tab.bottom() - 2, tab.width(), 3);
    underline_->raise();
}

void VelmoDirectory::update(const DirectoryActions& actions) {
    // Compared before actions_ is overwritten. The rows depend on the open key through
    // quietOpenRow, so a new key has to force a rebuild even when the directory's data is
    // unchanged.
    const bool openChanged = actions.openKey != actions_.openKey;
    actions_ = actions;
    refresh(openChanged);
    markOpenRow(lists_[0], actions_.openKey);
}

std::vector<DirectoryRow> VelmoDirectory::chatRows(DirectoryController& directory, const std::string& query,
                                                   bool archived, DirectoryRowCache* cache) {
    // The language texts once per list, not once per row: thousands of rows are built on each change.
    const QString cloud = chatModeText("cloud"), legacy = chatModeText("legacy");
    const QString channelText = l10n::tr("s190"), groupText = l10n::tr("s191");
    // Refers to the texts above by reference, so it is valid only while this function runs.
    const auto layout = [&](const ChatRowValues& values) {
        const ChatEntry& entry = values.entry;
        DirectoryRow row;
        row.key = values.key;
        if (entry.community()) {
            const bool channel = entry.type == "channel";
            row.title = q(entry.title);
            row.subtitle = channel ? channelText : groupText;
            row.avatarIcon = channel ? "campaign" : "groups";
        } else {
            // The contact's name wins over the chat's title, and the peer id is the last resort.
            // With contact name "Work", title "Lab" and peer "p7" in cloud mode, the title is
            // "Work" and the subtitle is the cloud text, "Lab" and "@p7", joined by dots. Without
            // the contact name the title is "Lab", and the subtitle leaves it out.
            row.title = values.contactName != nullptr ? q(*values.contactName)
                        : !entry.title.empty()        ? q(entry.title)
                                                      : q(entry.peer);
            QStringList parts;
            parts << (entry.mode == "cloud"    ? cloud
                      : entry.mode == "legacy" ? legacy
                                               : chatModeText(entry.mode));
            if (!entry.title.empty() && q(entry.title) != row.title) parts << q(entry.title);
            parts << "@" + q(entry.peer);
            row.subtitle = parts.join(kDot);
            row.avatarText = chat_list_rows::avatarLetter(row.title);
        }
        // The mark goes on after the avatar took the plain title's first letter.
        if (values.pinned) row.title = kPinMark + row.title;
        row.bold = entry.unread > 0;
        if (entry.unread > 0) row.badge = badgeText(entry.unread);
        // The clock gives way to the badge: a chat with unread messages shows its count even if
        // something is pending.
        row.clock = entry.unread <= 0 && entry.pending;
        return row;
    };
    return chat_list_rows::chats(directory, query, archived, layout, cache);
}

std::vector<DirectoryRow> VelmoDirectory::contactRows(DirectoryController& directory, const std::string& query) {
    // A contact without a name shows its id as the title, and again with an "@" in the subtitle.
    return chat_list_rows::contacts(directory, query, [](const ContactRowValues& values) {
        DirectoryRow row;
        row.key = values.id;
        row.title = values.name != nullptr ? q(*values.name) : q(values.id);
        row.subtitle = "@" + q(values.id);
        row.avatarText = chat_list_rows::avatarLetter(row.title);
        return row;
    });
}

// Rebuilds the rows of both pages, whichever is showing. Without force it returns early when chats
// and contacts equal those of the last run. Without a directory both row sets stay empty, so both
// pages show their empty state.
void VelmoDirectory::refresh(bool force) {
    DirectoryController* directory = actions_.directory;
    std::vector<DirectoryRow> rows[2];
    if (directory != nullptr) {
        try {
            auto chats = directory->chats();
            auto contacts = directory->contacts();
            if (!force && chats == seenChats_ && contacts == seenContacts_) return;
            seenChats_ = std::move(chats);
            seenContacts_ = std::move(contacts);
            // Both sets of rows are built in locals first. The models change only after the try
            // block, so an exception can't leave one list new and the other old.
            rows[0] = chatRows(*directory, query_, archived_, &rowCache_);
            directory_row::quietOpenRow(rows[0], actions_.openKey);
            rows[1] = contactRows(*directory, query_);
        } catch (const std::exception&) {
            // An unreadable directory leaves the lists as they were; the next update tries again.
            return;
        }
    }
    for (int i = 0; i < 2; ++i) {
        models_[i]->setRows(std::move(rows[i]));
        const bool none = models_[i]->rowCount() == 0;
        empties_[i]->setVisible(none);
        lists_[i]->setVisible(!none);
    }
}

void VelmoDirectory::resizeEvent(QResizeEvent* event) {
    DirectoryList::resizeEvent(event);
    placeFab();
}

void VelmoDirectory::placeFab() {
    // In a view 400 wide and 600 high the button's lower edge is at 582, so it is placed at x =
    // 400 - 18 - 56 = 326 and y = 582 - 56 = 526. A snack bar with its top at 540 moves that edge
    // up to 540 less the kM gap.
    int bottom = height() - kFabMargin;
    // A snack bar over the button's corner lifts it above the bar, as long as the bar is up.
    if (snackBar_ != nullptr && snackBar_->isVisible()) {
        // The bar need not share this widget's coordinates, so its corner goes through global
        // ones. Only a bar that crosses the button's column matters; a narrow one beside it leaves
        // the button in place.
        const QRect bar(mapFromGlobal(snackBar_->mapToGlobal(QPoint(0, 0))), snackBar_->size());
        const QRect column(width() - kFabMargin - kFabSize, 0, kFabSize, height());
        if (bar.intersects(column)) bottom = std::min(bottom, bar.top() - ui::spacing::kM);
    }
    fab_->move(width() - kFabMargin - kFabSize, bottom - kFabSize);
    fab_->raise();
}

void VelmoDirectory::showEvent(QShowEvent* event) {
    DirectoryList::showEvent(event);
    // The window's bar; made now if nobody posted yet, so that its moves reach the button from the start.
    if (snackBar_ == nullptr) {
        // Looked up on showing, since a widget constructed without a parent is in no window yet.
        // The null check keeps the filter from being installed again each time the view is shown.
        snackBar_ = ui::SnackBar::of(this);
        if (snackBar_ != nullptr) snackBar_->installEventFilter(this);
    }
    placeFab();
}

void VelmoDirectory::placePages() {
    const int w = pager_->width();
    for (int i = 0; i < 2; ++i) {
        // With a width of 400 and an offset of 0.25 the chats are at x = -100 and the contacts at
        // x = 300. At rest the other page is exactly one width away, so the test below hides it.
        pages_[i]->setGeometry(static_cast<int>((i - offset_) * w), 0, w, pager_->height());
        // A page out of view is hidden, so that Tab and the accessibility tree never reach into it; during
        // the slide both are shown.
        pages_[i]->setVisible(std::abs(i - offset_) < 1.0);
    }
}

// Watches the pager, the snack bar and the tab row, and repositions what hangs on each of them. It
// consumes nothing itself: the base class decides the result for each event.
bool VelmoDirectory::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pager_ && event->type() == QEvent::Resize) placePages();
    if (watched == snackBar_ && snackBar_ != nullptr) {
        const QEvent::Type type = event->type();
        if (type == QEvent::Show || type == QEvent::Hide || type == QEvent::Move || type == QEvent::Resize)
            placeFab();
    }
    if (watched == underline_->parentWidget() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        placeUnderline();
    return DirectoryList::eventFilter(watched, event);
}

void VelmoDirectory::leaveSearch() {
    // Where a touch screen would hide its keyboard; the list keeps the focus for keyboard users.
    if (search_->hasFocus()) search_->clearFocus();
}

void VelmoDirectory::openRow(int page, const QString& key) {
    leaveSearch();
    if (page == 1) {
        if (actions_.openContact) actions_.openContact(key.toStdString());
    } else if (actions_.openChat) {
        actions_.openChat(key.toStdString());
    }
}

void VelmoDirectory::openSheet(int page, const QString& key) {
    DirectoryController* directory = actions_.directory;
    if (directory == nullptr) return;
    const std::string id = key.toStdString();
    // The key may have left the model by now, for instance through a refresh; the sheet then uses
    // the key itself as its title.
    const int row = models_[page]->indexOf(id);
    const QString title = row >= 0 ? models_[page]->rowAt(row)->title : key;
    // The sheet's callbacks may run after this view is gone, so they hold a guarded pointer and
    // test it before each use.
    QPointer<VelmoDirectory> self(this);
    std::vector<AppBarAction> actions;
    if (page == 0) {
        // The current flags choose only the wording and the icons here. toggleFlag reads the flag
        // again when the command runs.
        const bool pinned = directory->pinned(id);
        const bool archived = directory->archived(id);
        actions.push_back(IconAction{"push_pin", l10n::tr(pinned ? "tools_unpin" : "tools_pin"), [self, id] {
                                         if (self) self->runFlag(id, "pinned");
                                     }});
        actions.push_back(IconAction{archived ? "unarchive" : "archive",
                                     l10n::tr(archived ? "tools_unarchive" : "tools_archive_chat"), [self, id] {
                                         if (self) self->runFlag(id, "archived");
                                     }});
        // Goes through self to actions_ at the time of the choice, so a callback replaced by
        // update in the meantime is the one that runs.
        actions.push_back(IconAction{"delete", l10n::tr("s067"), [self, id] {
                                         if (self && self->actions_.deleteChat) self->actions_.deleteChat(id);
                                     }});
    } else {
        actions.push_back(IconAction{"edit", l10n::tr("s196"), [self, id] {
                                         if (self && self->actions_.editContact) self->actions_.editContact(id);
                                     }});
        actions.push_back(IconAction{"delete", l10n::tr("s197"), [self, id] {
                                         if (self && self->actions_.deleteContact) self->actions_.deleteContact(id);
                                     }});
    }
    showActionsSheet(this, title, actions);
}

// Starts the coroutine and drops its task. QCoro tasks start at once and keep running without
// their task object, so errors have to be handled inside toggleFlag.
void VelmoDirectory::runFlag(const std::string& key, const std::string& flag) {
    toggleFlag(key, flag);
}

// The strings are taken by value because the coroutine outlives the call: references to the
// caller's strings could dangle after the first suspension.
QCoro::Task<void> VelmoDirectory::toggleFlag(std::string key, std::string flag) {
    const ui::StillMounted<VelmoDirectory> alive(this);
    DirectoryController* directory = actions_.directory;
    if (directory == nullptr) co_return;
    bool failed = false;
    try {
        // Flips the value stored at this moment. Any flag other than "pinned" reads the archived
        // state, so a third flag would need its own case here.
        const bool current = flag == "pinned" ? directory->pinned(key) : directory->archived(key);
        auto change = directory->setChatFlag(key, flag, !current);
        co_await std::move(change);
    } catch (const std::exception&) {
        failed = true;
    }
    // The view may have been destroyed during the wait. No member may be touched between the
    // co_await and this check, which is why the catch block only records the failure.
    if (!alive) co_return;
    if (failed) {
        ui::SnackBar::of(alive.get())->post({l10n::tr("tools_save_error")});
    } else {
        // Forced, so that the rows are rebuilt with the new flag even if the chats and contacts
        // compare equal to the last ones seen.
        alive->refresh(true);
    }
}

}  // namespace tavik::velmo
