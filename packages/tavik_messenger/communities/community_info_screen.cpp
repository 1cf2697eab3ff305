/*
 * Shows one community as a page and runs the viewer's commands on it. The constructor builds the
 * widgets once with empty texts; retranslate() then fills the fixed texts and load() fetches the
 * record. chat_, members_, errorKey_ and busy_ hold the state, and refresh() and showMembers()
 * derive the widgets from it, so code that changes the state has to call them afterwards. The
 * server work runs in static coroutines that take a QPointer instead of using this, because the
 * page may be destroyed while they wait and has to be checked again after each co_await.
 */
#include "tavik_messenger/communities/community_info_screen.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <utility>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/ids.h"
#include "tavik_messenger/communities/community_edit_dialog.h"
#include "tavik_messenger/communities/community_record.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/busy_bar.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/confirm_dialog.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/navigator.h"
#include "tavik_messenger/ui/page_bar.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/switch.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {
namespace {

namespace bj = boost::json;

// The colour is read from the current theme once, when the line is made, and written into its
// style sheet.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    line->setStyleSheet(
        QStringLiteral("background: %1;").arg(ui::rgba(ui::currentTheme().colors.outlineVariant)));
    return line;
}

}  // namespace

CommunityInfoScreen::CommunityInfoScreen(std::shared_ptr<DirectoryController> directory, std::string id,
                                         GroupBotsOpener openGroupBots, QWidget* parent)
    : QWidget(parent),
      directory_(std::move(directory)),
      id_(std::move(id)),
      openGroupBots_(std::move(openGroupBots)),
      error_(nullptr),
      progress_(ui::makeBusyBar(this)) {
    setObjectName(QStringLiteral("communityInfo"));
    auto* layout = ui::makePageLayout(this);
    const ui::PageBar bar = ui::makePageBar(this);
    back_ = bar.back;
    title_ = bar.title;
    back_->setObjectName(QStringLiteral("infoBack"));
    title_->setObjectName(QStringLiteral("infoTitle"));
    layout->addWidget(bar.bar);
    progress_->setObjectName(QStringLiteral("infoProgress"));
    layout->addWidget(progress_);

    const ui::ScrollColumn scrolled = ui::addScrollColumn(this, layout);
    auto* column = scrolled.column;
    auto* content = scrolled.content;
    content->setContentsMargins(ui::spacing::kL, ui::spacing::kL, ui::spacing::kL, ui::spacing::kXl);
    content->setSpacing(ui::spacing::kS);
    error_ = ui::plainLabel(QString(), ui::TextStyle::BodyMedium, column, "error");
    error_->setObjectName(QStringLiteral("infoError"));
    content->addWidget(error_);

    // What depends on the loaded record sits inside details_, so refresh() can hide it with one
    // call while chat_ is empty. The error label stays outside, so a failed first load can still
    // be reported.
    details_ = new QWidget(column);
    auto* details = new QVBoxLayout(details_);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(ui::spacing::kS);
    name_ = ui::plainLabel(QString(), ui::TextStyle::HeadlineSmall, details_);
    name_->setObjectName(QStringLiteral("infoName"));
    kind_ = ui::plainLabel(QString(), ui::TextStyle::TitleSmall, details_, "primary");
    kind_->setObjectName(QStringLiteral("infoKind"));
    description_ = ui::plainLabel(QString(), ui::TextStyle::BodyLarge, details_);
    description_->setObjectName(QStringLiteral("infoDescription"));
    description_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    memberCount_ = ui::plainLabel(QString(), ui::TextStyle::BodyMedium, details_, "muted");
    memberCount_->setObjectName(QStringLiteral("infoMemberCount"));
    details->addWidget(name_);
    details->addWidget(kind_);
    details->addWidget(description_);
    details->addWidget(memberCount_);
    details->addSpacing(ui::spacing::kS);

    join_ = ui::makeButton(ui::ButtonVariant::Filled, QString(), details_);
    join_->setObjectName(QStringLiteral("infoJoin"));
    // Auto-default matters inside a QDialog, where Enter could press the button; a command here
    // should need a deliberate press of its own button.
    join_->setAutoDefault(false);
    details->addWidget(join_, 0, Qt::AlignLeft);

    // The switch with its title right beside it, the subtitle under them.
    notices_ = new QWidget(details_);
    auto* noticesColumn = new QVBoxLayout(notices_);
    noticesColumn->setContentsMargins(0, ui::spacing::kXs, 0, ui::spacing::kXs);
    noticesColumn->setSpacing(0);
    noticesSwitch_ = new ui::Switch(QString(), notices_);
    noticesSwitch_->setObjectName(QStringLiteral("infoNotices"));
    noticesSubtitle_ = ui::plainLabel(QString(), ui::TextStyle::BodyMedium, notices_, "muted");
    noticesSubtitle_->setObjectName(QStringLiteral("infoNotices.subtitle"));
    noticesColumn->addWidget(noticesSwitch_, 0, Qt::AlignLeft);
    noticesColumn->addWidget(noticesSubtitle_);
    details->addWidget(notices_);

    groupBots_ = ui::makeButton(ui::ButtonVariant::Text, QString(), details_);
    groupBots_->setObjectName(QStringLiteral("infoGroupBots"));
    groupBots_->setIcon(ui::icon("smart_toy", ui::currentTheme().colors.primary));
    groupBots_->setAutoDefault(false);
    details->addWidget(groupBots_, 0, Qt::AlignLeft);
    edit_ = ui::makeButton(ui::ButtonVariant::Text, QString(), details_);
    edit_->setObjectName(QStringLiteral("infoEdit"));
    edit_->setIcon(ui::icon("edit", ui::currentTheme().colors.primary));
    edit_->setAutoDefault(false);
    details->addWidget(edit_, 0, Qt::AlignLeft);

    // Heading, rows and the remove button share one container, so refresh() hides them together
    // from a viewer without a role.
    memberSection_ = new QWidget(details_);
    auto* section = new QVBoxLayout(memberSection_);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(ui::spacing::kS);
    section->addWidget(divider(memberSection_));
    membersHeading_ = ui::plainLabel(QString(), ui::TextStyle::TitleMedium, memberSection_);
    membersHeading_->setObjectName(QStringLiteral("infoMembers"));
    section->addWidget(membersHeading_);
    memberRows_ = new QVBoxLayout;
    memberRows_->setSpacing(ui::spacing::kXs);
    section->addLayout(memberRows_);
    section->addWidget(divider(memberSection_));
    remove_ = ui::makeButton(ui::ButtonVariant::Destructive, QString(), memberSection_);
    remove_->setObjectName(QStringLiteral("infoRemove"));
    remove_->setAutoDefault(false);
    section->addWidget(remove_, 0, Qt::AlignLeft);
    details->addWidget(memberSection_);

    content->addWidget(details_);
    content->addStretch(1);

    connect(back_, &QToolButton::clicked, this, [this] { close(); });
    // The returned task is dropped: a QCoro task starts running when it is called and goes on
    // without its handle. The same holds for the other commands connected below.
    connect(join_, &QPushButton::clicked, this,
            [this] { action(QPointer<CommunityInfoScreen>(this), "join", {}); });
    // The switch shows "notices on" while the server stores "muted", hence the negation: switching
    // on sends muted = false.
    connect(noticesSwitch_, &ui::Switch::clicked, this, [this](bool on) {
        action(QPointer<CommunityInfoScreen>(this), "mute", bj::object{{"muted", !on}});
    });
    // The role is read at the click, so the owner flag follows the latest load and not the state
    // at construction.
    connect(groupBots_, &QPushButton::clicked, this, [this] {
        if (!openGroupBots_ || !chat_) return;
        openGroupBots_(this, id_, community_record::viewerRole(*chat_) == "owner");
    });
    connect(edit_, &QPushButton::clicked, this, [this] { edit(QPointer<CommunityInfoScreen>(this)); });
    // Owner means delete, any other role means leave; refresh() uses the same test for the
    // button's text, and the two have to stay in step.
    connect(remove_, &QPushButton::clicked, this, [this] {
        const bool owner = chat_ && community_record::viewerRole(*chat_) == "owner";
        remove(QPointer<CommunityInfoScreen>(this), owner);
    });
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { retranslate(); });
    // This has to come after the widgets are built, because it ends in refresh(), which touches
    // nearly all of them. load() follows last since it runs at once up to its first suspension and
    // may already refresh the page.
    retranslate();
    load(QPointer<CommunityInfoScreen>(this));
}

// Sets the texts that do not depend on the record; the others come from refresh(). It also runs
// from the constructor, when chat_ is still empty.
void CommunityInfoScreen::retranslate() {
    title_->setText(l10n::tr("s090"));
    back_->setToolTip(l10n::tr("s082"));
    back_->setAccessibleName(l10n::tr("s082"));
    noticesSwitch_->setText(l10n::tr("s352"));
    noticesSwitch_->setAccessibleName(l10n::tr("s352"));
    noticesSwitch_->setAccessibleDescription(l10n::tr("s353"));
    noticesSubtitle_->setText(l10n::tr("s353"));
    groupBots_->setText(l10n::tr("group_ai_title"));
    edit_->setText(l10n::tr("s354"));
    membersHeading_->setText(l10n::tr("s355"));
    // Role texts and menus are in the rows: build them again in the new language.
    shownMembers_.clear();
    refresh();
    // The cleared list differs from a non-empty members_, which gets past the early return in
    // showMembers(). With no members there are no rows to translate.
    if (chat_) showMembers();
}

// Can be called at any time once the widgets exist, and repeated calls give the same result. It
// does not build member rows, it just enables or disables their menu buttons.
void CommunityInfoScreen::refresh() {
    ui::setErrorKey(error_, errorKey_);
    progress_->setVisible(busy_ || !chat_);
    details_->setVisible(chat_.has_value());
    if (!chat_) return;
    const ChatRecord& chat = *chat_;
    // The role decides what is offered. An empty role shows the join button and hides notices,
    // edit and the member section; "admin" shows notices, edit and the members with a leave
    // button; "owner" shows the same with the delete text.
    const std::string role = community_record::viewerRole(chat);
    const bool member = !role.empty();
    const bool owner = role == "owner";
    const bool channel = community_record::isChannel(chat);
    ui::setPlainText(name_, community_record::title(chat));
    ui::setPlainText(kind_, l10n::tr("s094", {community_record::kindText(chat)}));
    ui::setPlainText(description_, community_record::description(chat));
    description_->setVisible(!description_->text().isEmpty());
    memberCount_->setText(l10n::tr("s351", {community_record::memberCount(chat)}));

    join_->setVisible(!member);
    join_->setText(l10n::tr(channel ? "s107" : "s108"));
    join_->setEnabled(!busy_);
    notices_->setVisible(member);
    // action() calls refresh() before it sends anything, so a clicked switch goes back to the
    // stored value at first and takes the new one when the reload brings it. After a failed
    // command it simply stays at the stored value.
    noticesSwitch_->setChecked(!community_record::viewerMuted(chat));
    noticesSwitch_->setEnabled(!busy_);
    // The entry opens another page and starts no command here: it stays enabled while one runs.
    groupBots_->setVisible(groupBotsEnabled_ && openGroupBots_ != nullptr);
    edit_->setVisible(owner || role == "admin");
    edit_->setEnabled(!busy_);
    memberSection_->setVisible(member);
    remove_->setText(l10n::tr(owner ? "s359" : channel ? "s360" : "s361"));
    remove_->setEnabled(!busy_);
    // This finds each QToolButton anywhere below memberSection_, which today means the role menus.
    // Another tool button placed there would be switched along with them.
    for (auto* menu : memberSection_->findChildren<QToolButton*>()) menu->setEnabled(!busy_);
}

// Rebuilds the rows from members_ when the list or the viewer's ownership has changed. A reload
// that brings the same data leaves the rows alone, together with a menu that may be open on one of
// them.
void CommunityInfoScreen::showMembers() {
    const bool owner = chat_ && community_record::viewerRole(*chat_) == "owner";
    if (members_ == shownMembers_ && owner == shownAsOwner_ && memberRows_->count() > 0) return;
    // takeAt() hands over the layout item, so it is deleted here, while the row widget still
    // belongs to memberSection_. The row goes through deleteLater() because a role choice in its
    // own menu can lead to this rebuild, and the menu may still be delivering that signal.
    while (QLayoutItem* item = memberRows_->takeAt(0)) {
        if (QWidget* row = item->widget()) row->deleteLater();
        delete item;
    }
    QWidget* parent = memberSection_;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        const CommunityMember& entry = members_[i];
        // The name comes from the place in the list, not from the user, so the same person can get
        // another name after a rebuild.
        const QString name = QStringLiteral("infoMember.%1").arg(i);
        auto* row = new QWidget(parent);
        row->setObjectName(name);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, ui::spacing::kXs, 0, ui::spacing::kXs);
        line->setSpacing(ui::spacing::kM);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        QLabel* id = ui::plainLabel(QString::fromStdString(entry.userId), ui::TextStyle::BodyLarge, row);
        id->setObjectName(name + QStringLiteral(".id"));
        QLabel* role =
            ui::plainLabel(community_record::roleText(entry.role), ui::TextStyle::BodyMedium, row, "muted");
        role->setObjectName(name + QStringLiteral(".role"));
        texts->addWidget(id);
        texts->addWidget(role);
        line->addLayout(texts, 1);
        // Menus exist just for an owner looking at somebody who is not one. With the roles owner,
        // admin, member in that order, rows 1 and 2 get "infoMember.1.menu" and
        // "infoMember.2.menu", and row 0 gets none.
        if (owner && entry.role != "owner") {
            const QString tip = l10n::tr("s356", {entry.userId});
            QToolButton* button = ui::makeIconButton("more_vert", tip, row);
            button->setObjectName(name + QStringLiteral(".menu"));
            auto* menu = new QMenu(button);
            // Opened by hand rather than as the button's menu: a menu button draws an arrow beside the icon.
            connect(button, &QToolButton::clicked, menu,
                    [button, menu] { menu->popup(button->mapToGlobal(QPoint(0, button->height()))); });
            // Each pair holds the role sent to the server, which also ends the action's object
            // name, and the key of its text.
            const std::pair<const char*, const char*> choices[] = {{"admin", "s357"}, {"member", "s358"}};
            for (const auto& [value, key] : choices) {
                QAction* choice = menu->addAction(l10n::tr(key));
                choice->setObjectName(name + QLatin1Char('.') + QLatin1String(value));
                // The lambda needs its own copies: entry refers into members_, which the next
                // load() replaces.
                const std::string userId = entry.userId;
                const std::string chosen = value;
                connect(choice, &QAction::triggered, this, [this, userId, chosen] {
                    action(QPointer<CommunityInfoScreen>(this), "role",
                           bj::object{{"user_id", userId}, {"role", chosen}});
                });
            }
            // After a command the rows are rebuilt while busy_ is still set, so new buttons start
            // disabled; the refresh() at the end of action() enables them.
            button->setEnabled(!busy_);
            line->addWidget(button, 0, Qt::AlignVCenter);
        }
        memberRows_->addWidget(row);
    }
    // Both values are remembered together, since a change of either one makes the rows out of
    // date.
    shownMembers_ = members_;
    shownAsOwner_ = owner;
}

// Does nothing when the page is not inside a Navigator.
void CommunityInfoScreen::close() {
    if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->remove(this);
}

// Fetches the community, stores its record in the directory and then updates the page. If a step
// fails, the record and members loaded before stay in place and just the error key changes.
QCoro::Task<void> CommunityInfoScreen::load(QPointer<CommunityInfoScreen> page) {
    if (!page) co_return;
    // Copied before the first suspension: the request and the storing go on without the page, and
    // the shared pointer keeps the controller alive meanwhile.
    const std::shared_ptr<DirectoryController> directory = page->directory_;
    const std::string id = page->id_;
    std::optional<community_answers::Info> info;
    try {
        // The id becomes part of the query only as a plain chat id.
        if (!ids::isId(id)) throw FormatError("Invalid community id");
        auto fetching =
            directory->transport().request("GET", "/api/v1/communities/info?id=" + id, std::nullopt);
        const bj::object answer = co_await std::move(fetching);
        info = community_answers::readInfo(answer);
        // The page takes the answer over only after the directory has stored it; a failure here
        // ends in the catch below like a failed request.
        auto storing = directory->rememberCommunity(info->chat);
        co_await std::move(storing);
    } catch (const std::exception&) {
        // The answer may already have been read when storing it failed, so it is dropped to make
        // the test below see a failure.
        info.reset();
    }
    if (!page) co_return;
    if (info) {
        page->chat_ = std::move(info->chat);
        page->members_ = std::move(info->members);
        page->groupBotsEnabled_ = info->groupBotsEnabled;
        // A successful load also clears the error left by an earlier command.
        page->errorKey_.reset();
    } else {
        page->errorKey_ = "s344";
    }
    page->refresh();
    if (page->chat_) page->showMembers();
}

// Runs one command and reloads the page when it succeeds. busy_ is set before the first
// suspension, so a second click finds it set and returns.
QCoro::Task<void> CommunityInfoScreen::action(QPointer<CommunityInfoScreen> page, std::string name,
                                              bj::object extra) {
    if (!page || page->busy_) co_return;
    page->busy_ = true;
    page->refresh();
    const std::shared_ptr<DirectoryController> directory = page->directory_;
    bj::object body;
    body["id"] = page->id_;
    // Extra fields are added after the id and would replace it under the same key. A role choice
    // sends the three fields id, user_id and role.
    for (const auto& item : extra) body[item.key()] = item.value();
    bool done = false;
    try {
        auto running = directory->communityAction(name, std::move(body));
        co_await std::move(running);
        done = true;
    } catch (const std::exception&) {
        done = false;
    }
    if (!page) co_return;
    // There is nothing left to load after these two. busy_ stays set, so the page accepts no
    // further command while it closes.
    if (done && (name == "leave" || name == "delete")) {
        page->close();
        co_return;
    }
    if (done) {
        // The reload runs with busy_ still set, which keeps the commands disabled until the page
        // shows the new state.
        auto loading = load(page);
        co_await std::move(loading);
        if (!page) co_return;
    } else {
        page->errorKey_ = "s345";
    }
    page->busy_ = false;
    page->refresh();
}

// Asks first and then leaves the work to action(). busy_ is not set while the question is open;
// action() checks it again after the answer.
QCoro::Task<void> CommunityInfoScreen::remove(QPointer<CommunityInfoScreen> page, bool deleting) {
    if (!page || page->busy_ || !page->chat_) co_return;
    const bool channel = community_record::isChannel(*page->chat_);
    // The leave question confirms with the leave button's own words: the shared sign-out text would read as
    // signing out of the account.
    auto asking = ui::confirm(page, {.title = l10n::tr(deleting ? "s346" : "s347"),
                                     .text = l10n::tr(deleting ? "s348" : "s349"),
                                     .confirmText = l10n::tr(deleting  ? "s350"
                                                             : channel ? "s360"
                                                                       : "s361"),
                                     .cancelText = l10n::tr("s066"),
                                     .destructive = true});
    const bool yes = co_await std::move(asking);
    // The page can be gone by the time the question is answered, and then nothing is sent.
    if (!yes || !page) co_return;
    auto running = action(page, deleting ? "delete" : "leave", {});
    co_await std::move(running);
}

// Looks at no result of the editor: once it has finished, the page reloads, so it shows what the
// server holds now.
QCoro::Task<void> CommunityInfoScreen::edit(QPointer<CommunityInfoScreen> page) {
    if (!page || page->busy_ || !page->chat_) co_return;
    auto editing = showCommunityEditor(page, page->directory_, page->chat_);
    co_await std::move(editing);
    if (!page) co_return;
    auto loading = load(page);
    co_await std::move(loading);
}

QCoro::Task<void> showCommunityInfo(QWidget* context, std::shared_ptr<DirectoryController> directory,
                                    std::string id, GroupBotsOpener openGroupBots) {
    // Looked up before the page is made, because constructing the page already sends its request.
    ui::Navigator* navigator = ui::Navigator::of(context);
    if (navigator == nullptr) co_return;
    auto showing = navigator->push(
        new CommunityInfoScreen(std::move(directory), std::move(id), std::move(openGroupBots)));
    co_await std::move(showing);
}

}  // namespace tavik
