/*
 * Builds the page for a community's bots from JSON records and keeps its widgets in step with a
 * few fields. Two coroutines do the server work: load replaces both lists in one go, and change
 * confirms one action, posts it and then runs load again, so what the page shows comes from the
 * server and not from the action itself. Both hold the page through a QPointer and test it after
 * each wait, because the user can close the page meanwhile. Code that alters the selection, the
 * error or the busy flag has to call refresh afterwards, and new grants also need showGrants
 * first, as refresh does not build cards.
 */
#include "tavik_messenger/bots/group_bot_settings.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/busy_bar.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/confirm_dialog.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/navigator.h"
#include "tavik_messenger/ui/page_bar.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/switch.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {

namespace bj = boost::json;

namespace group_bots {

// Approval needs both the community owner and a pending record; revoking needs either the
// community owner or the bot's owner. With isOwner false, user "u1" and owner_id "u1", the result
// is revoke alone. With isOwner true and state "pending" it is both. An empty user id never counts
// as the bot's owner.
GrantButtons buttonsFor(const bj::object& grant, bool isOwner, const std::string& userId) {
    const bj::object& record = json::objectOrEmpty(grant, "grant");
    return {.approve = isOwner && json::textOf(record, "state") == "pending",
            .revoke = isOwner || (!userId.empty() && json::textOf(grant, "owner_id") == userId)};
}

// The effective flag is tested before the record's state, so a grant that is in effect reads as
// active even if its record still says pending. Every state other than these two falls through to
// inactive.
const char* stateKey(const bj::object& grant) {
    if (json::isTrue(grant, "effective")) return "group_ai_active";
    if (json::textOf(json::objectOrEmpty(grant, "grant"), "state") == "pending") return "group_ai_pending";
    return "group_ai_inactive";
}

bool eligible(const bj::object& bot) {
    return json::isTrue(bot, "enabled") && !json::isTrue(bot, "connection_pending") &&
           !json::stringOf(bot, "url").empty();
}

// StrictMode makes QUrl reject a malformed address instead of repairing it, so such input gives
// "". An https address with port 8443, a path and a query comes out as scheme, host and :8443.
std::string webOrigin(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty() ||
        (parsed.scheme() != "https" && parsed.scheme() != "http"))
        return {};
    // Without user info: a name and password in the address are not shown.
    return parsed.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString()
        .toStdString();
}

// The `bots` array of an answer as objects; FormatError without one.
std::vector<bj::object> botsOf(const bj::object& answer) {
    const bj::array& items = json::requireArray(answer, "bots");
    std::vector<bj::object> out;
    for (const bj::value& item : items) {
        // One entry of the wrong type rejects the whole answer, not just that entry; load then
        // reports an error and keeps the lists it had.
        if (!item.is_object()) throw FormatError("Invalid bot list");
        out.push_back(item.get_object());
    }
    return out;
}

}  // namespace group_bots

// The directory must not be null, as its client is asked for the user id right here. That read
// goes through directory_ because the parameter has already been moved from. The user id is read
// once and kept for the page's lifetime.
GroupBotSettings::GroupBotSettings(std::shared_ptr<DirectoryController> directory, std::string chatId,
                                   bool isOwner, QWidget* parent)
    : QWidget(parent),
      directory_(std::move(directory)),
      chatId_(std::move(chatId)),
      isOwner_(isOwner),
      userId_(directory_->client().userId()),
      progress_(ui::makeBusyBar(this)) {
    setObjectName(QStringLiteral("groupBots"));
    auto* layout = ui::makePageLayout(this);
    const ui::PageBar bar = ui::makePageBar(this);
    back_ = bar.back;
    title_ = bar.title;
    back_->setObjectName(QStringLiteral("groupBotsBack"));
    title_->setObjectName(QStringLiteral("groupBotsTitle"));
    refresh_ = ui::makeIconButton("refresh", QString(), bar.bar);
    refresh_->setObjectName(QStringLiteral("groupBotsRefresh"));
    bar.bar->layout()->addWidget(refresh_);
    layout->addWidget(bar.bar);
    progress_->setObjectName(QStringLiteral("groupBotsProgress"));
    layout->addWidget(progress_);

    const ui::ScrollColumn scrolled = ui::addScrollColumn(this, layout);
    auto* column = scrolled.column;
    auto* content = scrolled.content;
    content->setContentsMargins(ui::spacing::kL, ui::spacing::kL, ui::spacing::kL, ui::spacing::kL);
    content->setSpacing(ui::spacing::kM);
    consent_ = ui::plainLabel(QString(), ui::TextStyle::BodyMedium, column, "muted");
    consent_->setObjectName(QStringLiteral("groupBotsConsent"));
    content->addWidget(consent_);
    error_ = ui::plainLabel(QString(), ui::TextStyle::BodyMedium, column, "error");
    error_->setObjectName(QStringLiteral("groupBotsError"));
    content->addWidget(error_);
    cards_ = new QVBoxLayout;
    cards_->setSpacing(ui::spacing::kS);
    // Adding cards_ to the column's layout is also what gives it a parent widget, which showGrants
    // later uses as the parent of the cards.
    content->addLayout(cards_);

    choose_ = ui::plainLabel(QString(), ui::TextStyle::TitleSmall, column);
    choose_->setObjectName(QStringLiteral("groupBotsChoose"));
    content->addSpacing(ui::spacing::kS);
    content->addWidget(choose_);
    picker_ = new QComboBox(column);
    ui::setOutlined(picker_);
    picker_->setObjectName(QStringLiteral("groupBotsPicker"));
    choose_->setBuddy(picker_);
    content->addWidget(picker_);
    replySwitch_ = new ui::Switch(QString(), column);
    replySwitch_->setObjectName(QStringLiteral("groupBotsReply"));
    content->addWidget(replySwitch_, 0, Qt::AlignLeft);
    request_ = ui::makeButton(ui::ButtonVariant::Filled, QString(), column);
    request_->setObjectName(QStringLiteral("groupBotsRequest"));
    request_->setAutoDefault(false);
    content->addWidget(request_, 0, Qt::AlignLeft);
    content->addStretch(1);

    connect(back_, &QToolButton::clicked, this, [this] { close(); });
    connect(refresh_, &QToolButton::clicked, this, [this] { load(QPointer<GroupBotSettings>(this)); });
    // The activated signal comes only from a choice by the user, so the rebuild in showPicker
    // can't change the selection through this handler. The bot id travels as the item's data,
    // since names need not be unique.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        const QVariant id = picker_->itemData(index);
        if (id.isValid()) selectedBotId_ = id.toString().toStdString();
        refresh();
    });
    // The switch only records the wish; change reads it when a request starts, and nothing is sent
    // here.
    connect(replySwitch_, &ui::Switch::toggled, this, [this](bool on) { reply_ = on; });
    connect(request_, &QPushButton::clicked, this, [this] { requestSelected(); });
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { retranslate(); });
    // The widgets were created without texts, so this first pass fills them and sets their enabled
    // state before the load begins.
    retranslate();
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. The QPointer tells it whether the page still exists.
    load(QPointer<GroupBotSettings>(this));
}

void GroupBotSettings::retranslate() {
    title_->setText(l10n::tr("group_ai_title"));
    back_->setToolTip(l10n::tr("s082"));
    back_->setAccessibleName(l10n::tr("s082"));
    refresh_->setToolTip(l10n::tr("group_ai_refresh"));
    refresh_->setAccessibleName(l10n::tr("group_ai_refresh"));
    consent_->setText(l10n::tr("group_ai_consent"));
    choose_->setText(l10n::tr("group_ai_choose"));
    picker_->setPlaceholderText(l10n::tr("group_ai_choose"));
    replySwitch_->setText(l10n::tr("group_ai_reply"));
    request_->setText(l10n::tr("group_ai_request"));
    // The cards hold translated texts fixed at creation, so a language change has to rebuild them.
    showGrants();
    refresh();
}

// Copies the fields into the widgets and changes none of the fields, so it may be called at any
// time, also twice in a row.
void GroupBotSettings::refresh() {
    ui::setErrorKey(error_, errorKey_);
    // The bar follows busy_, which only change sets. A plain load leaves it hidden and the refresh
    // button enabled, so loads can overlap; load sorts that out by its generation number.
    progress_->setVisible(busy_);
    refresh_->setEnabled(!busy_);
    picker_->setEnabled(!busy_);
    replySwitch_->setEnabled(!busy_);
    // Without a selected bot there is nothing to ask for, so the button waits for a choice as well
    // as for the end of a running change.
    request_->setEnabled(!busy_ && selectedBotId_.has_value());
    for (std::size_t i = 0; i < grants_.size(); ++i) {
        const QString name = QStringLiteral("groupBotsGrant.%1").arg(i);
        for (const char* button : {".approve", ".revoke"}) {
            // The lookup relies on the object names that showGrants assigns, so both places must
            // build them alike. A grant without one of the buttons simply yields null.
            if (auto* found = findChild<QPushButton*>(name + QLatin1String(button)))
                found->setEnabled(!busy_);
        }
    }
    showPicker();
}

void GroupBotSettings::showGrants() {
    // takeAt hands over the layout item, which is why it is deleted here. The card is a separate
    // object: hiding it removes it from view at once, while deleteLater leaves its destruction to
    // the event loop.
    while (QLayoutItem* item = cards_->takeAt(0)) {
        if (QWidget* card = item->widget()) {
            card->hide();
            card->deleteLater();
        }
        delete item;
    }
    for (std::size_t i = 0; i < grants_.size(); ++i) {
        const bj::object& grant = grants_[i];
        const QString name = QStringLiteral("groupBotsGrant.%1").arg(i);
        auto* card = new QWidget(cards_->parentWidget());
        card->setObjectName(name);
        ui::setSurface(card, "card");
        auto* lines = new QVBoxLayout(card);
        lines->setContentsMargins(ui::spacing::kM, ui::spacing::kM, ui::spacing::kM, ui::spacing::kM);
        lines->setSpacing(ui::spacing::kXs);
        const QString botId = QString::fromStdString(json::stringOf(grant, "bot_id"));
        const bool reply = json::isTrue(json::objectOrEmpty(grant, "grant"), "reply");
        // Each suffix completes the card's object name, and the rows appear in this order. Access
        // shows the reply text only if the grant's own record allows replies, regardless of the
        // page's switch, which applies to new requests.
        const std::pair<const char*, std::pair<QString, ui::TextStyle>> texts[] = {
            {".title",
             {QString::fromStdString(json::stringOf(grant, "name")) + QStringLiteral(" · ") +
                  QString::fromStdString(json::stringOf(grant, "owner_id")),
              ui::TextStyle::TitleMedium}},
            {".origin",
             {QString::fromStdString(json::stringOf(grant, "service_origin")), ui::TextStyle::BodyMedium}},
            {".state", {l10n::tr(group_bots::stateKey(grant)), ui::TextStyle::BodyMedium}},
            {".access", {l10n::tr(reply ? "group_ai_reply" : "group_ai_read"), ui::TextStyle::BodyMedium}},
            {".command",
             {QStringLiteral("/companion ") + botId + QLatin1Char(' ') + l10n::tr("group_ai_question"),
              ui::TextStyle::BodyMedium}},
        };
        for (const auto& [suffix, text] : texts) {
            // The suffixes are C strings, so they are wrapped in string_view to compare their
            // characters and not their pointers.
            const bool muted =
                std::string_view(suffix) == ".origin" || std::string_view(suffix) == ".command";
            QLabel* label = ui::plainLabel(text.first, text.second, card, muted ? "muted" : "");
            label->setObjectName(name + QLatin1String(suffix));
            label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            // Only the command can be selected with the mouse, so that the user can copy it into a
            // chat.
            if (std::string_view(suffix) == ".command")
                label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            lines->addWidget(label);
        }
        const group_bots::GrantButtons buttons = group_bots::buttonsFor(grant, isOwner_, userId_);
        // A user with no rights on this grant gets no button row at all, which avoids an empty
        // line in the card.
        if (buttons.approve || buttons.revoke) {
            auto* row = new QHBoxLayout;
            row->setSpacing(ui::spacing::kS);
            if (buttons.approve) {
                QPushButton* approve =
                    ui::makeButton(ui::ButtonVariant::Tonal, l10n::tr("group_ai_approve"), card);
                approve->setObjectName(name + QStringLiteral(".approve"));
                approve->setAutoDefault(false);
                // The grant is captured by value: a later load replaces grants_, and a reference
                // into the old vector would dangle while this button still exists.
                connect(approve, &QPushButton::clicked, this,
                        [this, grant] { change(QPointer<GroupBotSettings>(this), "approve", grant); });
                row->addWidget(approve);
            }
            if (buttons.revoke) {
                QPushButton* revoke =
                    ui::makeButton(ui::ButtonVariant::Text, l10n::tr("group_ai_revoke"), card);
                revoke->setObjectName(name + QStringLiteral(".revoke"));
                revoke->setAutoDefault(false);
                connect(revoke, &QPushButton::clicked, this,
                        [this, grant] { change(QPointer<GroupBotSettings>(this), "revoke", grant); });
                row->addWidget(revoke);
            }
            row->addStretch(1);
            lines->addLayout(row);
        }
        cards_->addWidget(card);
    }
}

void GroupBotSettings::showPicker() {
    // Clearing and refilling moves the current index several times; the blocker keeps those steps
    // from reaching listeners.
    const QSignalBlocker quiet(picker_);
    picker_->clear();
    int current = -1;
    for (const bj::object& bot : bots_) {
        const std::string id = json::stringOf(bot, "id");
        // The count before adding is the index the item is about to get: with two bots already in
        // the list, the selected third one is noted as 2. If no bot matches, the index stays -1
        // and the placeholder text shows.
        if (selectedBotId_ && *selectedBotId_ == id) current = picker_->count();
        picker_->addItem(QString::fromStdString(json::stringOf(bot, "name")), QString::fromStdString(id));
    }
    picker_->setCurrentIndex(current);
}

// Looks for an existing grant of the selected bot first, because change takes the previous grant's
// id from that record.
void GroupBotSettings::requestSelected() {
    if (!selectedBotId_) return;
    for (const bj::object& grant : grants_) {
        if (json::textOf(grant, "bot_id") == *selectedBotId_) {
            change(QPointer<GroupBotSettings>(this), "request", grant);
            return;
        }
    }
    // For a bot without a grant, a record of the same shape is put together from the user's own
    // list. It has no "grant" member, so change finds an empty object there. The address is cut
    // down to its origin, which is what the confirmation then displays.
    bj::object record{{"bot_id", *selectedBotId_}};
    for (const bj::object& bot : bots_) {
        if (json::textOf(bot, "id") != *selectedBotId_) continue;
        record["name"] = json::stringOf(bot, "name");
        record["service_origin"] = group_bots::webOrigin(json::stringOf(bot, "url"));
        break;
    }
    change(QPointer<GroupBotSettings>(this), "request", std::move(record));
}

void GroupBotSettings::close() {
    if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->remove(this);
}

QCoro::Task<void> GroupBotSettings::load(QPointer<GroupBotSettings> page) {
    if (!page) co_return;
    // The coroutine keeps its own share of the controller and a copy of the id, so both outlive
    // the page if it is closed during a request.
    const std::shared_ptr<DirectoryController> directory = page->directory_;
    const std::string chatId = page->chatId_;
    // Each load takes the next number. If a second load starts while the first waits, they hold 1
    // and 2; the first then finds loadsStarted_ at 2 and drops its answer.
    const std::uint64_t generation = ++page->loadsStarted_;
    ++page->loadsRunning_;
    std::optional<std::vector<bj::object>> grants;
    std::optional<std::vector<bj::object>> bots;
    try {
        // The id goes into the query only as a plain chat id.
        if (!ids::isId(chatId)) throw FormatError("Invalid community id");
        auto fetchingGrants =
            directory->transport().request("GET", "/api/v1/communities/bots?chat_id=" + chatId, std::nullopt);
        const bj::object grantAnswer = co_await std::move(fetchingGrants);
        grants = group_bots::botsOf(grantAnswer);
        if (!page) co_return;
        auto fetchingBots = directory->transport().request("GET", "/api/v1/bots", std::nullopt);
        const bj::object botAnswer = co_await std::move(fetchingBots);
        // An engaged but empty list means that the user has no eligible bot, which is a valid
        // result; only an unset one stands for failure.
        bots.emplace();
        for (bj::object& bot : group_bots::botsOf(botAnswer)) {
            if (group_bots::eligible(bot)) bots->push_back(std::move(bot));
        }
    } catch (const std::exception&) {
        // A failure while reading the bots can come after the list was created, so it is unset
        // again. Grants that did arrive are discarded too, which keeps both lists from the same
        // load.
        bots.reset();
    }
    if (!page) co_return;
    // Counted down before the generation test, so that a superseded load also leaves the running
    // count.
    --page->loadsRunning_;
    // A newer load is under way: its answer is the one to show.
    if (generation != page->loadsStarted_) co_return;
    // bots has a value only if the grants were read before it, so both can be taken here. On
    // failure the old lists stay on the page beneath the error.
    if (bots) {
        page->grants_ = std::move(*grants);
        page->bots_ = std::move(*bots);
        const auto& offered = page->bots_;
        const auto& selected = page->selectedBotId_;
        // A selected bot that has been removed, disabled or left without an address is no longer
        // offered. Dropping the selection also turns the request button off in the refresh below.
        if (selected && std::none_of(offered.begin(), offered.end(), [&](const bj::object& bot) {
                return json::textOf(bot, "id") == *selected;
            }))
            page->selectedBotId_.reset();
        page->errorKey_.reset();
        page->showGrants();
    } else {
        page->errorKey_ = "group_ai_error";
    }
    page->refresh();
}

// The arguments are taken by value since the coroutine outlives the call that started it; they
// have to survive the dialog and the request.
QCoro::Task<void> GroupBotSettings::change(QPointer<GroupBotSettings> page, std::string action,
                                           bj::object record) {
    if (!page || page->busy_) co_return;
    const bj::object grant = json::objectOrEmpty(record, "grant");
    const bool request = action == "request";
    // Read before the dialog opens, so the access the user confirms is the one sent, even if the
    // switch moves meanwhile.
    const bool reply = request ? page->reply_ : json::isTrue(grant, "reply");
    const std::string botId = json::stringOf(record, "bot_id");
    // Revoking shows just the stop notice. Other actions list the consent text, the bot's name,
    // its origin and the access, one per line.
    const QString text = action == "revoke"
                             ? l10n::tr("group_ai_stop_notice")
                             : QStringList{l10n::tr("group_ai_consent"),
                                           QString::fromStdString(json::stringOf(record, "name")),
                                           QString::fromStdString(json::stringOf(record, "service_origin")),
                                           l10n::tr(reply ? "group_ai_reply" : "group_ai_read")}
                                   .join(QLatin1Char('\n'));
    auto asking = ui::confirm(page, {.title = l10n::tr(("group_ai_" + action).c_str()),
                                     .text = text,
                                     .confirmText = l10n::tr("group_ai_confirm"),
                                     .cancelText = l10n::tr("s066"),
                                     .destructive = action == "revoke"});
    const bool yes = co_await std::move(asking);
    // Tested again because busy_ is not set while the dialog is open: another change may have
    // started, or the page may have closed.
    if (!yes || !page || page->busy_) co_return;
    page->busy_ = true;
    page->refresh();

    bj::object body{{"bot_id", botId}, {"chat_id", page->chatId_}};
    if (request) {
        // try_emplace creates an entry only on the first attempt for this bot. After a failure the
        // entry is still there, so the next attempt sends the id made earlier.
        auto [entry, made] = page->pendingGrantIds_.try_emplace(botId);
        if (made) entry->second = DirectoryController::newId();
        body["grant_id"] = entry->second;
        body["previous_grant_id"] = json::stringOf(grant, "id");
        body["reply"] = reply;
    } else {
        // Approving and revoking act on the existing grant, so they send its id and no new one.
        body["grant_id"] = json::stringOf(grant, "id");
    }
    const std::shared_ptr<DirectoryController> directory = page->directory_;
    // The outcome is kept in a flag because C++ allows no co_await inside a catch handler, and the
    // follow-up needs one.
    bool done = false;
    try {
        auto sending =
            directory->transport().request("POST", "/api/v1/communities/bots/" + action, bj::value(body));
        co_await std::move(sending);
        done = true;
    } catch (const std::exception&) {
        done = false;
    }
    if (!page) co_return;
    if (done) {
        // Once the server has accepted a change, the stored id is used up; a later request for
        // this bot gets a fresh one.
        page->pendingGrantIds_.erase(botId);
        // busy_ stays set during the reload, so no further change can start from the outdated
        // list. If the reload fails, load has set the error itself.
        auto loading = load(page);
        co_await std::move(loading);
        if (!page) co_return;
    } else {
        page->errorKey_ = "group_ai_error";
    }
    page->busy_ = false;
    page->refresh();
}

QCoro::Task<void> showGroupBotSettings(QWidget* context, std::shared_ptr<DirectoryController> directory,
                                       std::string chatId, bool isOwner) {
    ui::Navigator* navigator = ui::Navigator::of(context);
    // Tested before the page is created, since constructing it would already start a load.
    if (navigator == nullptr) co_return;
    auto showing = navigator->push(new GroupBotSettings(std::move(directory), std::move(chatId), isOwner));
    co_await std::move(showing);
}

}  // namespace tavik
