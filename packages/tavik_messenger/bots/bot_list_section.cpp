/*
 * Shows the bots of the account or of one chat as cards and runs the actions on them: load,
 * create, edit, toggle, rotate and delete. The owner calls start() after construction, which loads
 * the list and then opens the editor if a bot link was given. Each action is a coroutine holding a
 * QPointer, because the widget may be destroyed during any wait; it is checked again before the
 * section is used. Successful changes end in load(), which replaces bots_ and rebuilds the cards.
 * A running counter and errorKey_ hold the visible state, and refresh() draws it.
 */
#include "tavik_messenger/bots/bot_list_section.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <utility>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/bots/bot_card.h"
#include "tavik_messenger/bots/bot_credentials.h"
#include "tavik_messenger/bots/bot_credentials_dialog.h"
#include "tavik_messenger/bots/bot_editor.h"
#include "tavik_messenger/bots/bot_record.h"
#include "tavik_messenger/desktop/desktop_host.h"
#include "tavik_messenger/device/bot_client_context.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/presentation/messenger_presentation.h"
#include "tavik_messenger/presentation/presentation_scope.h"
#include "tavik_messenger/ui/busy_bar.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/confirm_dialog.h"
#include "tavik_messenger/ui/host_window.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/snack_bar.h"

namespace tavik {
namespace bj = boost::json;

// Construction only builds and labels the widgets; no request goes out before start().
BotListSection::BotListSection(BotListRequest request, QWidget* parent)
    : QWidget(parent),
      request_(std::move(request)),
      scopeLine_(ui::plainLabel(QString(), ui::TextStyle::TitleSmall, this, "primary")),
      heading_(ui::plainLabel(QString(), ui::TextStyle::TitleMedium, this)),
      help_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, this, "muted")),
      helpMore_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, this, "muted")),
      agentStore_(ui::makeButton(ui::ButtonVariant::Outlined, QString(), this)),
      add_(ui::makeButton(ui::ButtonVariant::Filled, QString(), this)),
      progress_(ui::makeBusyBar(this)),
      error_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, this, "error")),
      empty_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, this, "muted")),
      scopeHelp_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, this, "muted")),
      cards_(new QWidget(this)),
      cardRows_(new QVBoxLayout(cards_)) {
    setObjectName(QStringLiteral("botList"));
    scopeLine_->setObjectName(QStringLiteral("botScopeChat"));
    heading_->setObjectName(QStringLiteral("botHeading"));
    help_->setObjectName(QStringLiteral("botHelp"));
    helpMore_->setObjectName(QStringLiteral("botHelpMore"));
    agentStore_->setObjectName(QStringLiteral("botAgentStore"));
    add_->setObjectName(QStringLiteral("botAdd"));
    progress_->setObjectName(QStringLiteral("botProgress"));
    error_->setObjectName(QStringLiteral("botError"));
    empty_->setObjectName(QStringLiteral("botEmpty"));
    scopeHelp_->setObjectName(QStringLiteral("botScopeHelp"));
    cards_->setObjectName(QStringLiteral("botCards"));
    cardRows_->setContentsMargins(0, 0, 0, 0);
    cardRows_->setSpacing(ui::spacing::kS);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(ui::spacing::kL, ui::spacing::kL, ui::spacing::kL, ui::spacing::kL);
    layout->setSpacing(ui::spacing::kS);
    layout->addWidget(scopeLine_);
    layout->addWidget(heading_);
    layout->addWidget(help_);
    layout->addWidget(helpMore_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(ui::spacing::kS);
    buttons->addWidget(agentStore_);
    buttons->addWidget(add_);
    buttons->addStretch(1);
    layout->addSpacing(ui::spacing::kXs);
    layout->addLayout(buttons);
    layout->addWidget(progress_);
    layout->addWidget(error_);
    layout->addWidget(empty_);
    layout->addWidget(scopeHelp_);
    layout->addWidget(cards_);
    // The chat line and its help belong to a list limited to one chat, and the scope does not
    // change after construction.
    scopeLine_->setVisible(request_.scopeChat.has_value());
    scopeHelp_->setVisible(request_.scopeChat.has_value());

    connect(agentStore_, &QPushButton::clicked, this, [this] { agentStore(QPointer<BotListSection>(this)); });
    connect(add_, &QPushButton::clicked, this,
            [this] { edit(QPointer<BotListSection>(this), std::nullopt); });
    // refresh() comes last because the error label is drawn from errorKey_, so a message already
    // on screen is also put into the new language.
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] {
        retranslate();
        for (BotCard* card : shownCards_) card->retranslate();
        refresh();
    });
    retranslate();
    refresh();
}

void BotListSection::start() {
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    firstLoad(QPointer<BotListSection>(this));
}

// None when the widget is not inside a presentation. Both the editor request and the client
// context of a change take the title from here.
std::optional<std::string> BotListSection::presentationTitle() const {
    if (const MessengerPresentation* presentation = PresentationScope::of(this))
        return presentation->title().toStdString();
    return std::nullopt;
}

void BotListSection::setBusy(bool on) {
    const bool was = busy();
    // A counter rather than a flag, because actions nest: change() raises it to 1, the load()
    // inside it to 2, and the section is idle again only at 0. Every call with true needs its
    // matching false.
    running_ += on ? 1 : -1;
    refresh();
    // Emitted only when the busy state flips, not on inner steps, and after refresh(), so
    // listeners find the widgets already up to date.
    if (busy() != was) emit busyChanged(busy());
}

void BotListSection::rebuildCards() {
    // Deleting a widget also takes it out of its layout, so cardRows_ needs no separate clearing.
    for (BotCard* card : shownCards_) delete card;
    shownCards_.clear();
    for (const bj::object& bot : bots_) {
        // bots_ keeps the whole list; only bots relevant to the scope chat get a card, so there
        // can be fewer cards than bots.
        if (!bot_record::relevant(bot, request_.scopeChat)) continue;
        auto* card = new BotCard(bot, cards_);
        cardRows_->addWidget(card);
        shownCards_.push_back(card);
        connect(card, &BotCard::chosen, this, [this, card](const QString& action) {
            // edit() and change() take the bot by value, so their copy outlives this card when a
            // reload deletes it.
            const QPointer<BotListSection> section(this);
            if (action == QLatin1String("edit")) {
                edit(section, card->bot());
            } else {
                change(section, card->bot(), action);
            }
        });
    }
}

void BotListSection::refresh() {
    // Everything here is derived from the counter, the cards and errorKey_. Code that changes one
    // of them must get here afterwards, usually through setBusy().
    const bool idle = !busy();
    add_->setEnabled(idle);
    for (BotCard* card : shownCards_) card->setEnabled(idle);
    progress_->setVisible(!idle);
    ui::setErrorKey(error_, errorKey_);
    // A list that could not be loaded is not known to be empty.
    empty_->setVisible(idle && shownCards_.empty() && !listFailed_);
}

void BotListSection::retranslate() {
    if (request_.scopeChat) {
        const ChatEntry& chat = *request_.scopeChat;
        // A chat without a title is shown by its peer.
        ui::setPlainText(scopeLine_, QString::fromStdString(chat.title.empty() ? chat.peer : chat.title));
    }
    heading_->setText(l10n::tr("s239"));
    help_->setText(l10n::tr("s240"));
    helpMore_->setText(l10n::tr("s241"));
    agentStore_->setText(l10n::tr("agent_store"));
    add_->setText(l10n::tr("s242"));
    empty_->setText(l10n::tr("s243"));
    scopeHelp_->setText(l10n::tr("tools_ai_scope_help"));
}

QCoro::Task<void> BotListSection::firstLoad(QPointer<BotListSection> section) {
    // The load comes first because it also fetches the directory's chats, and chat ids from a link
    // count only when their chat is known. The editor opens even if the load failed.
    auto loading = load(section);
    co_await std::move(loading);
    if (!section || !section->request_.actionLink) co_return;
    auto editing = edit(section, std::nullopt);
    co_await std::move(editing);
}

QCoro::Task<void> BotListSection::load(QPointer<BotListSection> section) {
    if (!section) co_return;
    // Numbers the loads so that only the latest may write its result. If load 2 starts while load
    // 1 is waiting, load 1 finds 1 != 2 and drops its answer, whichever finishes first.
    const std::uint64_t generation = ++section->loadsStarted_;
    section->setBusy(true);
    // Own references keep the directory and the transport alive if the section is destroyed during
    // a wait.
    const std::shared_ptr<DirectoryController> directory = section->request_.directory;
    const std::shared_ptr<ApiTransport> transport = section->request_.transport;
    std::optional<std::vector<bj::object>> bots;
    try {
        // Chats and bots share one try block, so a failure of either leaves bots empty and counts
        // as a failed load.
        auto fetching = directory->fetchChats();
        co_await std::move(fetching);
        auto listing = transport->request("GET", "/api/v1/bots");
        const bj::object answer = co_await std::move(listing);
        bots = bot_record::readList(answer);
    } catch (const std::exception&) {
        // Reported below, unless a later load has taken over.
    }
    if (!section) co_return;
    if (generation == section->loadsStarted_) {
        if (bots) {
            section->bots_ = std::move(*bots);
            section->listFailed_ = false;
            section->errorKey_.reset();
            section->rebuildCards();
        } else {
            // The previous bots and cards stay on screen. The flag keeps the empty-list text
            // hidden even when there are no cards.
            section->listFailed_ = true;
            section->errorKey_ = "s215";
        }
    }
    // Runs for an outdated load too, since that load raised the counter as well.
    section->setBusy(false);
}

QCoro::Task<void> BotListSection::change(QPointer<BotListSection> section, bj::object bot, QString action) {
    if (!section || section->busy()) co_return;
    const bool deleting = action == QLatin1String("delete");
    // Deleting and rotating ask first; a toggle goes straight to the request. The rotate question
    // has its own wording for a bot that connects automatically.
    if (deleting || action == QLatin1String("rotate")) {
        ui::ConfirmOptions question;
        question.title = l10n::tr(deleting ? "s220" : "s221");
        question.text = l10n::tr(deleting ? "s222" : (json::isTrue(bot, "auto_connect") ? "s223" : "s224"));
        question.cancelText = l10n::tr("s066");
        question.confirmText = l10n::tr(deleting ? "s225" : "s226");
        question.destructive = deleting;
        auto asking = ui::confirm(section, std::move(question));
        const bool yes = co_await std::move(asking);
        if (!yes || !section) co_return;
    }
    // Raised only after the question is answered, so a refusal has nothing to undo.
    section->setBusy(true);
    // From here to the reply only locals are used, so the request is still sent if the section
    // closes while the client context is being built.
    const std::shared_ptr<ApiTransport> transport = section->request_.transport;
    const std::optional<std::string> title = section->presentationTitle();
    const std::string id = json::stringOf(bot, "id");
    bool done = false;
    try {
        bj::object body;
        std::string path = "/api/v1/bots/delete";
        // Deleting needs just the id; toggling and rotating also send the client context, which
        // has to be awaited first.
        if (deleting) {
            body["id"] = id;
        } else {
            auto building = bot_client_context::botClientContext(title, desktopHost());
            const ClientContext context = co_await std::move(building);
            if (action == QLatin1String("toggle")) {
                body = bot_record::toggleBody(bot, context);
                path = "/api/v1/bots/update";
            } else {
                body["id"] = id;
                body["client_context"] = bot_record::contextObject(context);
                path = "/api/v1/bots/rotate";
            }
        }
        auto sending = transport->request("POST", path, bj::value(std::move(body)));
        bj::object reply = co_await std::move(sending);
        // Shows a dialog only if the reply carries credentials. The section stays busy meanwhile,
        // and the list is reloaded afterwards.
        auto showing = credentials(section, std::move(reply));
        co_await std::move(showing);
        done = true;
    } catch (const std::exception&) {
        // The change failed or its reply could not be read: reported below, the list stays as it was.
    }
    if (!section) co_return;
    if (done) {
        auto loading = load(section);
        co_await std::move(loading);
        if (!section) co_return;
    } else {
        // Set before the counter drops, because the refresh() inside setBusy() is what puts the
        // message on screen.
        section->errorKey_ = "s227";
    }
    section->setBusy(false);
}

QCoro::Task<void> BotListSection::edit(QPointer<BotListSection> section, std::optional<bj::object> bot) {
    // Checked here as well as through the disabled buttons, because firstLoad() calls this without
    // a click.
    if (!section || section->busy()) co_return;
    BotEditorRequest request;
    request.transport = section->request_.transport;
    request.directory = section->request_.directory;
    request.presentationTitle = section->presentationTitle();
    // Only a new bot is prefilled from the link; for an existing bot the stored record fills the
    // form.
    if (!bot) request.actionLink = section->request_.actionLink;
    request.bot = std::move(bot);
    auto showing = bot_editor::show(section, std::move(request));
    std::optional<bj::object> reply = co_await std::move(showing);
    // Cancelling gives no reply, so the list is left alone without a reload.
    if (!reply || !section) co_return;
    try {
        auto shown = credentials(section, std::move(*reply));
        co_await std::move(shown);
    } catch (const std::exception&) {
        // The bot was saved; only its credentials could not be read.
        if (section) section->errorKey_ = "s227";
    }
    if (!section) co_return;
    auto loading = load(section);
    co_await std::move(loading);
}

QCoro::Task<void> BotListSection::credentials(QPointer<BotListSection> section, bj::object reply) {
    if (!section) co_return;
    const auto given = bot_credentials::fromReply(section->request_.transport->origin(), reply);
    // A reply without credentials is normal and ends here without a dialog.
    if (!given) co_return;
    auto showing = bot_credentials::showDialog(section, bot_credentials::text(*given));
    co_await std::move(showing);
}

QCoro::Task<void> BotListSection::agentStore(QPointer<BotListSection> section) {
    if (!section) co_return;
    bool failed = false;
    try {
        auto opening = bot_list::openAgentStore();
        co_await std::move(opening);
    } catch (const std::exception&) {
        failed = true;
    }
    // The failure goes to a snack bar rather than errorKey_, so it neither replaces a list error
    // nor waits for the list to be idle. Without a host window nothing is shown.
    if (!section || !failed) co_return;
    if (QWidget* window = ui::hostWindow(section))
        ui::SnackBar::of(window)->post({l10n::tr("agent_store_error")});
}

namespace bot_list {

QCoro::Task<void> openAgentStore() {
    // Throwing when there is no host lets the caller handle it like an opening that failed;
    // returning quietly would look like success.
    DesktopHost* host = desktopHost();
    // Builds without a desktop host have no page to open.
    if (host == nullptr) throw StateError(l10n::tr("agent_store_error").toStdString());
    auto opening = host->openAgentStore();
    co_await std::move(opening);
}

}  // namespace bot_list
}  // namespace tavik
