// Composer drafts: what the user typed but did not send, with its reply quote and markdown switch, kept per
// conversation in the state record and saved, sealed, through LocalDrafts: shortly after typing, at once
// on the explicit occasions (send, menu switches, reply, quote removal, chat deletion, application state,
// disposal), and restored when the screen is built.
#include <QTimer>

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/chat/chat_screen.h"
#include "tavik_messenger/chat/message_text_limit.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/storage/local_drafts.h"

namespace tavik {
namespace {

boost::json::object replyJson(const ReplyQuote& quote) {
    boost::json::object reply;
    reply["sequence"] = quote.sequence;
    reply["author"] = quote.author.toStdString();
    reply["text"] = quote.text.toStdString();
    return reply;
}

// The stored form: conversations with text or a quote; the others, and their markdown switch, are dropped.
boost::json::object draftMap(const ChatScreenState& state) {
    std::vector<std::string> keys;
    for (const auto& [key, text] : state.drafts) keys.push_back(key);
    for (const auto& [key, quote] : state.quotes) {
        if (!state.drafts.contains(key)) keys.push_back(key);
    }
    boost::json::object map;
    for (const std::string& key : keys) {
        const auto draft = state.drafts.find(key);
        const QString text = draft != state.drafts.end() ? draft->second : QString();
        const auto quote = state.quotes.find(key);
        if (text.isEmpty() && quote == state.quotes.end()) continue;
        boost::json::object entry;
        entry["text"] = text.toStdString();
        entry["markdown"] = state.markdownKeys.contains(key);
        if (quote != state.quotes.end()) entry["reply"] = replyJson(quote->second);
        map[key] = std::move(entry);
    }
    return map;
}

struct StoredDraft {
    std::string key;
    QString text;
    bool markdown = false;
    std::optional<ReplyQuote> quote;
};

// TypeError when an entry does not have the stored form.
std::vector<StoredDraft> storedDrafts(const boost::json::object& loaded) {
    std::vector<StoredDraft> drafts;
    for (const auto& [key, value] : loaded) {
        const boost::json::object& entry = json::asObject(value, "draft");
        StoredDraft draft;
        draft.key = std::string(key);
        draft.text = QString::fromStdString(json::optionalString(entry, "text").value_or(std::string()));
        draft.markdown = json::isTrue(entry, "markdown");
        if (const boost::json::object* reply = json::objectAt(entry, "reply")) {
            ReplyQuote quote;
            quote.sequence = json::requireInt(*reply, "sequence");
            quote.author = QString::fromStdString(json::requireString(*reply, "author"));
            quote.text = QString::fromStdString(json::requireString(*reply, "text"));
            draft.quote = std::move(quote);
        }
        drafts.push_back(std::move(draft));
    }
    return drafts;
}

}  // namespace

void ChatScreen::draftChanged() {
    ChatScreenState& state = state_;
    if (state.fillingComposer || open_.openKey().empty()) return;
    const auto draft = state.drafts.find(open_.openKey());
    if (draft != state.drafts.end() && draft->second == state.composer) return;
    state.drafts[open_.openKey()] = state.composer;
    if (!state.draftTimer) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        // A coarse timer may fire a few per cent early; the save is meant to wait for a pause in typing.
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(options_.draftSaveDelay);
        connect(timer, &QTimer::timeout, this, [this] { start(persistDrafts()); });
        state.draftTimer = timer;
    }
    state.draftTimer->start();
}

QFuture<void> ChatScreen::startDraftSave() {
    ChatScreenState& state = state_;
    if (state.draftTimer) state.draftTimer->stop();
    if (!state.draftsLoaded || !state.localDrafts.isSet()) return QtFuture::makeReadyFuture();
    state.draftSave = (*state.localDrafts)->save(draftMap(state));
    return state.draftSave;
}

QCoro::Task<void> ChatScreen::persistDrafts() {
    return runPersistDrafts(QPointer<ChatScreen>(this), startDraftSave());
}

QCoro::Task<void> ChatScreen::runPersistDrafts(QPointer<ChatScreen> screen, QFuture<void> save) {
    try {
        co_await save;
    } catch (const std::exception&) {
        if (screen) screen->showDraftError("tools_draft_error");
    }
}

QCoro::Task<void> ChatScreen::flushDrafts(QPointer<ChatScreen> screen) {
    if (!screen) co_return;
    const bool waiting = screen->state_.draftTimer && screen->state_.draftTimer->isActive();
    QFuture<void> save = waiting ? screen->startDraftSave() : screen->state_.draftSave;
    co_await save;
}

void ChatScreen::showDraftError(const char* key) {
    if (draftErrorKey_ == nullptr) {
        connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] {
            state_.draftError = l10n::tr(draftErrorKey_);
            rebuild();
        });
    }
    draftErrorKey_ = key;
    state_.draftError = l10n::tr(key);
    rebuild();
}

QCoro::Task<void> ChatScreen::restoreDrafts() {
    return runRestoreDrafts(QPointer<ChatScreen>(this));
}

QCoro::Task<void> ChatScreen::runRestoreDrafts(QPointer<ChatScreen> screen) {
    if (!screen) co_return;
    const std::shared_ptr<LocalDrafts> store = *screen->state_.localDrafts;
    LocalDrafts::Loaded loaded;
    bool failed = false;
    try {
        auto loading = store->load();
        loaded = co_await std::move(loading);
    } catch (const std::exception&) {
        failed = true;
    }
    // An account deletion empties the drafts meanwhile; nothing may come back after it.
    if (!screen || screen->session_->leaving()) co_return;
    ChatScreenState& state = screen->state_;
    if (failed || !loaded.saving) {
        // The keyring could not be read, or every place for drafts holds some that do not open: saving
        // stays off for this screen, so the stored drafts are kept.
        screen->showDraftError("tools_draft_error");
        co_return;
    }

    std::vector<StoredDraft> drafts;
    try {
        drafts = storedDrafts(loaded.drafts);
    } catch (const Error&) {
        // Sealed by us yet not in the stored form: kept for a later version rather than overwritten.
        screen->showDraftError("tools_draft_error");
        co_return;
    }
    bool cut = false;
    for (StoredDraft& draft : drafts) {
        // A draft longer than one message (kept by an older version) could never be sent: it comes back cut,
        // and the next save stores it so.
        bool longer = false;
        draft.text = message_text_limit::fitted(draft.text, &longer);
        cut = cut || longer;
        // Text typed before the load wins. A conversation only visited meanwhile holds an empty draft and
        // still gets its stored one back.
        const auto typed = state.drafts.find(draft.key);
        if (typed != state.drafts.end() && !typed->second.isEmpty()) continue;
        state.drafts[draft.key] = draft.text;
        if (draft.markdown) state.markdownKeys.insert(draft.key);
        if (draft.quote && !state.quotes.contains(draft.key))
            state.quotes.emplace(draft.key, std::move(*draft.quote));
    }
    // Drafts that did not open stay stored untouched; new ones are saved apart from them.
    if (loaded.unopened) screen->showDraftError("tools_drafts_kept");
    if (cut) screen->showSnack(l10n::tr("composer_cut"));
    state.draftsLoaded = true;
    // Stores what was typed before the load.
    start(screen->persistDrafts());

    const auto open = state.drafts.find(screen->open_.openKey());
    if (state.composer.isEmpty() && open != state.drafts.end()) {
        state.fillingComposer = true;
        state.composer = open->second;
        state.fillingComposer = false;
    }
    screen->rebuild();
}

}  // namespace tavik
