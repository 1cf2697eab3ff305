/*
 * Edits a bot's settings, for a new bot or an existing one, and posts them to the server. form_ is
 * the single source of truth: controls write their changes into it, and refresh pushes it back out
 * to switches, visibility and enabled state. Changes that affect what else is shown call refresh;
 * plain text edits do not. save validates the form, locks the editor while the request runs, then
 * either closes the surface with the server's reply or shows an error with the input kept. Texts
 * are set apart from this in retranslate, which runs again on a language change.
 */
#include "tavik_messenger/bots/bot_editor.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>
#include <utility>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/bots/bot_option_row.h"
#include "tavik_messenger/bots/bot_permissions.h"
#include "tavik_messenger/desktop/desktop_host.h"
#include "tavik_messenger/device/bot_client_context.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/adaptive.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/character_limit.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/text_field.h"

namespace tavik {
namespace bj = boost::json;
namespace {

constexpr int kNameLimit = 80;
// The least height of the scrolling part in pixels; longer content scrolls while the error line
// and the buttons stay in view below it.
constexpr int kScrollHeight = 520;
// Shown as a placeholder in the bot's own address field and in both processors'. It never enters
// the form.
constexpr const char* kWebhookHint = "https://bots.example.com/webhook";

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

QLabel* heading(QWidget* parent) {
    return ui::plainLabel(QString(), ui::TextStyle::TitleMedium, parent);
}

}  // namespace

// Builds the form first, then the widgets that read it, then the connections, and finishes with
// retranslate and refresh. Most widgets start without a parent and get one when a layout takes
// them in.
BotEditor::BotEditor(BotEditorRequest request, QWidget* parent)
    : QWidget(parent),
      request_(std::move(request)),
      review_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, nullptr, "primary")),
      unknown_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, nullptr, "error")),
      name_(new ui::TextField),
      url_(new ui::TextField),
      autoConnect_(new BotOptionRow(BotOptionRow::Control::Switch)),
      enabled_(new BotOptionRow(BotOptionRow::Control::Switch)),
      allowBots_(new BotOptionRow(BotOptionRow::Control::Switch)),
      contextTitle_(heading(nullptr)),
      contextHelp_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, nullptr, "muted")),
      contextNote_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, nullptr, "muted")),
      allPersonal_(new BotOptionRow(BotOptionRow::Control::Switch)),
      scopeHelp_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, nullptr, "muted")),
      noChats_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, nullptr, "muted")),
      scopeList_(new QWidget),
      scopeRows_(new QVBoxLayout(scopeList_)),
      error_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, nullptr, "error")),
      cancel_(ui::makeButton(ui::ButtonVariant::Text, QString(), this)),
      save_(ui::makeButton(ui::ButtonVariant::Filled, QString(), this)) {
    setObjectName(QStringLiteral("botEditor"));
    setMinimumWidth(ui::spacing::kDialogWidth);
    // An existing bot wins over an action link if the request has both. Otherwise the form starts
    // from the link, if there is one, and the directory's records. The pointer passed refers into
    // request_, which the editor itself holds.
    form_ = request_.bot ? bot_editor_form::fromBot(*request_.bot)
                         : bot_editor_form::forNewBot(request_.actionLink ? &*request_.actionLink : nullptr,
                                                      *request_.directory->records());
    // These flags are all that tells the two sides apart, and buildProcessor and formOf read them,
    // so they must be set before either runs.
    incoming_.incoming = true;
    outgoing_.incoming = false;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ui::spacing::kL);
    auto* scroll = new QScrollArea(this);
    // Lets the body follow the width of the view, which is needed as the horizontal scroll bar is
    // switched off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumHeight(kScrollHeight);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, ui::spacing::kM, 0);
    column->setSpacing(ui::spacing::kS);

    review_->setObjectName(QStringLiteral("botEditorReview"));
    unknown_->setObjectName(QStringLiteral("botEditorUnknown"));
    column->addWidget(review_);
    column->addWidget(unknown_);
    // Done after addWidget has given the label a parent; showing a label without one would open it
    // as a window of its own.
    review_->setVisible(request_.actionLink.has_value());
    unknown_->setVisible(request_.actionLink && !request_.actionLink->unknownPermissions().empty());

    name_->setObjectName(QStringLiteral("botEditorName"));
    name_->setText(form_.name);
    ui::limitCharacters(name_->lineEdit(), kNameLimit);
    url_->setObjectName(QStringLiteral("botEditorUrl"));
    url_->lineEdit()->setPlaceholderText(QString::fromLatin1(kWebhookHint));
    url_->lineEdit()->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    url_->setText(form_.url);
    column->addWidget(name_);
    column->addWidget(url_);

    autoConnect_->setObjectName(QStringLiteral("botEditorAutoConnect"));
    enabled_->setObjectName(QStringLiteral("botEditorEnabled"));
    allowBots_->setObjectName(QStringLiteral("botEditorAllowBots"));
    for (BotOptionRow* row : {autoConnect_, enabled_, allowBots_}) column->addWidget(row);

    column->addSpacing(ui::spacing::kS);
    column->addWidget(contextTitle_);
    column->addWidget(contextHelp_);
    column->addWidget(contextNote_);
    // permissions_ keeps the order of botPermissionKeys, and retranslate pairs its rows with the
    // labels by position.
    for (const char* key : botPermissionKeys()) {
        auto* row = new BotOptionRow;
        row->setObjectName(QStringLiteral("botEditorPermission.") + QString::fromLatin1(key));
        column->addWidget(row);
        permissions_.emplace_back(key, row);
        const std::string permission(key);
        // Needs a refresh because the two message-processing permissions decide whether their
        // sections below are visible.
        connect(row, &BotOptionRow::toggled, this, [this, permission](bool on) {
            bot_editor_form::setPermission(form_, permission, on);
            refresh();
        });
    }
    buildProcessor(incoming_, column);
    buildProcessor(outgoing_, column);

    column->addSpacing(ui::spacing::kS);
    allPersonal_->setObjectName(QStringLiteral("botEditorAllPersonal"));
    scopeHelp_->setObjectName(QStringLiteral("botEditorScopeHelp"));
    noChats_->setObjectName(QStringLiteral("botEditorNoChats"));
    scopeRows_->setContentsMargins(0, 0, 0, 0);
    scopeRows_->setSpacing(0);
    column->addWidget(allPersonal_);
    column->addWidget(scopeHelp_);
    column->addWidget(noChats_);
    column->addWidget(scopeList_);
    column->addStretch(1);
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);

    error_->setObjectName(QStringLiteral("botEditorError"));
    error_->hide();
    layout->addWidget(error_);
    cancel_->setObjectName(QStringLiteral("botEditorCancel"));
    save_->setObjectName(QStringLiteral("botEditorSave"));
    // Neither button reacts to Enter by Qt's auto-default rule; which one is the main action is
    // stated explicitly instead.
    cancel_->setAutoDefault(false);
    save_->setAutoDefault(false);
    ui::setMainAction(save_);
    layout->addLayout(ui::dialogActions(cancel_, save_));

    // Text goes straight into the form without a refresh, since no other control depends on it.
    // The same holds for the three switches that follow.
    connect(name_, &ui::TextField::textEdited, this, [this](const QString& text) { form_.name = text; });
    connect(url_, &ui::TextField::textEdited, this, [this](const QString& text) { form_.url = text; });
    connect(autoConnect_, &BotOptionRow::toggled, this, [this](bool on) { form_.autoConnect = on; });
    connect(enabled_, &BotOptionRow::toggled, this, [this](bool on) { form_.enabled = on; });
    connect(allowBots_, &BotOptionRow::toggled, this, [this](bool on) { form_.allowBots = on; });
    // Refreshes because this switch shows or hides the list of single chats.
    connect(allPersonal_, &BotOptionRow::toggled, this, [this](bool on) {
        form_.allPersonalChats = on;
        refresh();
    });
    connect(cancel_, &QPushButton::clicked, this, [this] { ui::closeSurface(this); });
    connect(save_, &QPushButton::clicked, this, [this] { save(QPointer<BotEditor>(this)); });
    // The refresh after retranslate sets the error line again from errorKey_, which keeps a key
    // rather than a finished text.
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] {
        retranslate();
        refresh();
    });
    retranslate();
    refresh();
}

// Returns a reference into form_, so writing through it changes what will be saved.
BotProcessorForm& BotEditor::formOf(const Processor& processor) {
    return processor.incoming ? form_.incoming : form_.outgoing;
}

// Builds one side's controls in two nested layers: the section, shown when the bot has the
// matching permission, and inside it the details, shown when the side is enabled. Chat rows are
// left to refresh, which knows the current records. It reads formOf, so form_ must already be
// filled.
void BotEditor::buildProcessor(Processor& processor, QVBoxLayout* column) {
    const QString name =
        processor.incoming ? QStringLiteral("botEditorIncoming") : QStringLiteral("botEditorOutgoing");
    processor.section = new QWidget;
    processor.section->setObjectName(name);
    auto* layout = new QVBoxLayout(processor.section);
    layout->setContentsMargins(ui::spacing::kL, ui::spacing::kS, 0, ui::spacing::kS);
    layout->setSpacing(ui::spacing::kS);
    processor.enable = new BotOptionRow(BotOptionRow::Control::Switch);
    processor.enable->setObjectName(name + QStringLiteral(".enable"));
    layout->addWidget(processor.enable);
    processor.details = new QWidget;
    auto* details = new QVBoxLayout(processor.details);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(ui::spacing::kS);
    processor.url = new ui::TextField;
    processor.url->setObjectName(name + QStringLiteral(".url"));
    processor.url->lineEdit()->setPlaceholderText(QString::fromLatin1(kWebhookHint));
    processor.url->lineEdit()->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    processor.timeout = new ui::TextField;
    processor.timeout->setObjectName(name + QStringLiteral(".timeout"));
    processor.priority = new ui::TextField;
    processor.priority->setObjectName(name + QStringLiteral(".priority"));
    // The hint merely suggests an on-screen keyboard. Both values stay text in the form, whatever
    // is typed.
    for (ui::TextField* number : {processor.timeout, processor.priority})
        number->lineEdit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    processor.all = new BotOptionRow(BotOptionRow::Control::Switch);
    processor.all->setObjectName(name + QStringLiteral(".all"));
    auto* chats = new QWidget;
    processor.chatRows = new QVBoxLayout(chats);
    processor.chatRows->setContentsMargins(0, 0, 0, 0);
    processor.chatRows->setSpacing(0);
    for (QWidget* widget : std::initializer_list<QWidget*>{processor.url, processor.timeout,
                                                           processor.priority, processor.all, chats})
        details->addWidget(widget);
    layout->addWidget(processor.details);
    column->addWidget(processor.section);

    BotProcessorForm& values = formOf(processor);
    processor.url->setText(values.url);
    processor.timeout->setText(values.timeout);
    processor.priority->setText(values.priority);
    const bool incoming = processor.incoming;
    // Looks the side up at the time of the call, so the handlers hold a flag and the editor rather
    // than a reference to part of the form.
    const auto fields = [this, incoming]() -> BotProcessorForm& {
        return incoming ? form_.incoming : form_.outgoing;
    };
    // The refresh shows or hides the details; the values in them stay in the form either way.
    connect(processor.enable, &BotOptionRow::toggled, this, [this, fields](bool on) {
        fields().enabled = on;
        refresh();
    });
    // The refresh is needed because this flag goes into the choice of chats to list.
    connect(processor.all, &BotOptionRow::toggled, this, [this, fields](bool on) {
        fields().all = on;
        refresh();
    });
    connect(processor.url, &ui::TextField::textEdited, this,
            [fields](const QString& text) { fields().url = text; });
    connect(processor.timeout, &ui::TextField::textEdited, this,
            [fields](const QString& text) { fields().timeout = text; });
    connect(processor.priority, &ui::TextField::textEdited, this,
            [fields](const QString& text) { fields().priority = text; });
}

// Names a chat for one of the two lists. Processor lists show title and full id, such as "Team ·
// a1b2c3d4". The scope list leads with the peer's name and adds the title, or the first six
// characters of the id if there is no title: "Support · a1b2c3".
QString BotEditor::chatTitle(const std::string& chatId, bool scope) const {
    const auto records = request_.directory->records();
    const auto* value = records->if_contains(chatId);
    // A missing record, or one that is not an object, simply gives an empty title.
    const std::string title =
        value != nullptr && value->is_object() ? json::stringOf(value->get_object(), "title") : "";
    if (!scope) return q(title) + QStringLiteral(" · ") + q(chatId);
    std::string peerName;
    try {
        const ChatEntry entry = request_.directory->entry("@" + chatId);
        peerName = request_.directory->name(entry.peer);
    } catch (const std::exception&) {
        // A record that makes no entry is listed by its title alone.
    }
    // An id shorter than six characters is used whole, as substr stops at the end of the string.
    return q(peerName) + QStringLiteral(" · ") + (title.empty() ? q(chatId.substr(0, 6)) : q(title));
}

// Brings a list of rows in line with ids and tells whether it rebuilt them. On true the rows are
// new and unconnected, so the caller has to connect them; on false the old rows and their
// connections remain. After the call shown and widgets match index by index, which refresh relies
// on.
bool BotEditor::syncChats(QVBoxLayout* rows, std::vector<std::string>& shown,
                          std::vector<BotOptionRow*>& widgets, const std::vector<std::string>& ids,
                          const std::string& namePrefix, bool scope) {
    // Order counts too: the same ids in another order rebuild the list. Leaving equal lists alone
    // avoids replacing rows at each refresh.
    if (ids == shown) return false;
    // Deleting at once is possible because the handlers of these rows only tick the form and do
    // not call refresh; otherwise a row could be deleted while still sending its own signal.
    for (BotOptionRow* row : widgets) delete row;
    widgets.clear();
    shown = ids;
    for (const std::string& id : ids) {
        auto* row = new BotOptionRow;
        row->setObjectName(q(namePrefix + id));
        row->setTexts(chatTitle(id, scope));
        rows->addWidget(row);
        widgets.push_back(row);
    }
    return true;
}

// Makes the controls agree with form_, busy_ and errorKey_, and can be called at any time after
// construction. It leaves the text fields' contents alone, so typing is not disturbed. Check marks
// are set with setCheckedQuietly because several toggled handlers call this method themselves.
void BotEditor::refresh() {
    const auto records = request_.directory->records();
    const bool idle = !busy_;
    // Cancel is locked along with the rest while a save is running.
    for (QWidget* control : std::initializer_list<QWidget*>{name_, url_, autoConnect_, enabled_, allowBots_,
                                                            allPersonal_, cancel_, save_})
        control->setEnabled(idle);
    autoConnect_->setCheckedQuietly(form_.autoConnect);
    enabled_->setCheckedQuietly(form_.enabled);
    allowBots_->setCheckedQuietly(form_.allowBots);
    allPersonal_->setCheckedQuietly(form_.allPersonalChats);
    // A permission is on when its key is in the form's list; there is no separate flag for it.
    for (const auto& [key, row] : permissions_) {
        row->setEnabled(idle);
        row->setCheckedQuietly(std::find(form_.permissions.begin(), form_.permissions.end(), key) !=
                               form_.permissions.end());
    }

    for (Processor* processor : {&incoming_, &outgoing_}) {
        BotProcessorForm& values = formOf(*processor);
        const char* permission =
            processor->incoming ? "messages.process_incoming" : "messages.process_outgoing";
        // Taking the permission away hides the section but leaves its values in the form, so they
        // are back if it is switched on again.
        processor->section->setVisible(std::find(form_.permissions.begin(), form_.permissions.end(),
                                                 permission) != form_.permissions.end());
        processor->enable->setCheckedQuietly(values.enabled);
        processor->details->setVisible(values.enabled);
        processor->all->setCheckedQuietly(values.all);
        // The list depends on the directory's records and on the side's "all" flag, so it is
        // worked out anew at each refresh.
        const auto ids = processor->incoming ? bot_editor_form::incomingChats(*records, values.all)
                                             : bot_editor_form::outgoingChats(*records, values.all);
        const std::string prefix =
            (processor->incoming ? "botEditorIncoming" : "botEditorOutgoing") + std::string(".chat.");
        // Handlers are attached to freshly built rows alone; rows that were kept already have
        // theirs, and connecting again would run them twice.
        if (syncChats(processor->chatRows, processor->shownChats, processor->chats, ids, prefix, false)) {
            for (std::size_t i = 0; i < processor->chats.size(); ++i) {
                // Copied, because a later rebuild replaces shownChats while the handler needs the
                // id of its own row.
                const std::string id = processor->shownChats[i];
                const bool incoming = processor->incoming;
                connect(processor->chats[i], &BotOptionRow::toggled, this, [this, id, incoming](bool on) {
                    bot_editor_form::tick(incoming ? form_.incoming.chats : form_.outgoing.chats, id, on);
                });
            }
        }
        // Runs for kept rows as well, since the ticks and the busy state can change while the list
        // of chats does not.
        for (std::size_t i = 0; i < processor->chats.size(); ++i) {
            const auto& set = values.chats;
            processor->chats[i]->setCheckedQuietly(
                std::find(set.begin(), set.end(), processor->shownChats[i]) != set.end());
            processor->chats[i]->setEnabled(idle);
        }
        for (QWidget* control : std::initializer_list<QWidget*>{
                 processor->enable, processor->url, processor->timeout, processor->priority, processor->all})
            control->setEnabled(idle);
    }

    // The scope list follows the same pattern as the processor lists: rebuild if the ids changed,
    // connect new rows, then set the ticks from the form.
    const auto scopeIds = bot_editor_form::scopeChats(*records);
    if (syncChats(scopeRows_, shownScope_, scope_, scopeIds, "botEditorScope.", true)) {
        for (std::size_t i = 0; i < scope_.size(); ++i) {
            const std::string id = shownScope_[i];
            connect(scope_[i], &BotOptionRow::toggled, this,
                    [this, id](bool on) { bot_editor_form::tick(form_.selected, id, on); });
        }
    }
    for (std::size_t i = 0; i < scope_.size(); ++i) {
        scope_[i]->setCheckedQuietly(
            std::find(form_.selected.begin(), form_.selected.end(), shownScope_[i]) != form_.selected.end());
        scope_[i]->setEnabled(idle);
    }
    // With all personal chats allowed the single choices are hidden, yet form_.selected keeps them
    // for when the switch goes off again.
    scopeList_->setVisible(!form_.allPersonalChats);
    // The note about having no chats would be out of place when no choice between chats is asked
    // for.
    noChats_->setVisible(scopeIds.empty() && !form_.allPersonalChats);
    ui::setErrorKey(error_, errorKey_);
}

// Sets the fixed labels for the current language and nothing that depends on form_. The chat rows
// are absent here, as syncChats gives them their titles when it creates them.
void BotEditor::retranslate() {
    review_->setText(l10n::tr("action_bot_review"));
    if (request_.actionLink) {
        QStringList unknown;
        for (const std::string& permission : request_.actionLink->unknownPermissions())
            unknown << q(permission);
        // The permission names come from the action link, so they are shown as plain text.
        ui::setPlainText(unknown_,
                         l10n::tr("action_unknown_permissions", {unknown.join(QStringLiteral(", "))}));
    }
    name_->setLabel(l10n::tr("s254"));
    url_->setLabel(l10n::tr("bot_webhook_url"));
    url_->setHelp(l10n::tr("s255"));
    autoConnect_->setTexts(l10n::tr("s256"), l10n::tr("s257"));
    enabled_->setTexts(l10n::tr("s258"));
    allowBots_->setTexts(l10n::tr("s259"), l10n::tr("s260"));
    contextTitle_->setText(l10n::tr("bot_client_context"));
    contextHelp_->setText(l10n::tr("s261"));
    contextNote_->setText(l10n::tr("s262"));
    const auto labels = botPermissionLabels();
    // Relies on botPermissionLabels giving its entries in the order of botPermissionKeys, with at
    // least as many of them.
    for (std::size_t i = 0; i < permissions_.size(); ++i) permissions_[i].second->setTexts(labels[i].second);
    for (Processor* processor : {&incoming_, &outgoing_}) {
        // The two sides use the same set of text keys under different prefixes: "_url" becomes
        // "incoming_url" or "outgoing_url".
        const std::string side = processor->incoming ? "incoming" : "outgoing";
        processor->enable->setTexts(l10n::tr(side + "_enable"), l10n::tr(side + "_explain"));
        processor->url->setLabel(l10n::tr(side + "_url"));
        processor->timeout->setLabel(l10n::tr(side + "_timeout"));
        processor->priority->setLabel(l10n::tr(side + "_priority"));
        processor->all->setTexts(l10n::tr(side + "_all"));
    }
    allPersonal_->setTexts(l10n::tr("s263"), l10n::tr("s264"));
    scopeHelp_->setText(l10n::tr("s265"));
    noChats_->setText(l10n::tr("s266"));
    cancel_->setText(l10n::tr("s066"));
    save_->setText(l10n::tr("s267"));
}

// Static and given a QPointer because the editor may be destroyed while the request is under way.
// The steps are: validate, lock, build the client context, post, then unlock and report.
QCoro::Task<void> BotEditor::save(QPointer<BotEditor> editor) {
    // A second call during a running save does nothing, so one save leads to one request.
    if (!editor || editor->busy_) co_return;
    // An invalid form stops here, before the editor is locked or an id is made.
    if (const auto failure = bot_editor_form::validate(editor->form_)) {
        editor->errorKey_ = failure;
        editor->refresh();
        ui::fitDialog(editor);
        co_return;
    }
    // The id is stored in the form and not just in the request, so trying again after a failure
    // sends the same id instead of a new one.
    if (!editor->form_.id) editor->form_.id = DirectoryController::newId();
    // Set before the first co_await; until then nothing else can run, so no second save can slip
    // in between.
    editor->busy_ = true;
    editor->errorKey_.reset();
    // The surface was opened with NotWhileBusy, so this flag also governs whether it may be
    // dismissed.
    ui::setSurfaceBusy(editor, true);
    editor->refresh();

    // Copies of what the request needs, so that nothing between the first wait and the check below
    // touches the editor.
    const BotEditorForm form = editor->form_;
    const std::shared_ptr<ApiTransport> transport = editor->request_.transport;
    const std::optional<std::string> title = editor->request_.presentationTitle;
    std::optional<bj::object> reply;
    std::string failure;
    try {
        auto building = bot_client_context::botClientContext(title, desktopHost());
        const ClientContext context = co_await std::move(building);
        // The endpoint is chosen by isNew, not by the presence of an id, because by now a new bot
        // has one too.
        auto sending = transport->request("POST", form.isNew ? "/api/v1/bots" : "/api/v1/bots/update",
                                          bj::value(bot_editor_form::body(form, context, *form.id)));
        reply = co_await std::move(sending);
    } catch (const ApiException& error) {
        // A 403 gets its own message. Other API errors share one with the remaining failures,
        // including those from building the context.
        failure = error.status() == 403 ? "s250" : "s251";
    } catch (const std::exception&) {
        failure = "s251";
    }
    // If the editor has gone meanwhile there is nobody to report to, and the reply is dropped.
    if (!editor) co_return;
    editor->busy_ = false;
    ui::setSurfaceBusy(editor, false);
    if (reply) {
        // The reply travels as the surface's result and is what show returns to its caller.
        ui::closeSurface(editor, *reply);
        co_return;
    }
    editor->errorKey_ = failure;
    // Unlocks the controls and shows the error; the form is unchanged, so the user can correct it
    // and save again.
    editor->refresh();
    ui::fitDialog(editor);
}

namespace bot_editor {

// Opens the editor and completes when its surface closes. A successful save yields the server's
// reply; closing by Cancel passes no reply along.
QCoro::Task<std::optional<bj::object>> show(QWidget* context, BotEditorRequest request) {
    // Has to be read before the request is moved into the editor on the next line.
    const QString title = l10n::tr(request.bot ? "s253" : "s252");
    auto* editor = new BotEditor(std::move(request));
    auto showing = ui::showAdaptive(context, editor, {.title = title, .dismiss = ui::Dismiss::NotWhileBusy});
    const ui::PageResult result = co_await std::move(showing);
    co_return ui::resultAs<bj::object>(result);
}

}  // namespace bot_editor
}  // namespace tavik
