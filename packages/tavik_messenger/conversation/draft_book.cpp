// Drafts are saved, sealed, through LocalDrafts: shortly after typing, at once on the explicit occasions
// (send, menu switches, reply, quote removal, chat deletion, application state, disposal), and restored
// once when the screen is built.
#include "tavik_messenger/conversation/draft_book.h"

#include <qcoro/qcorofuture.h>

#include <exception>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/conversation/message_text_limit.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/storage/local_drafts.h"

namespace tavik {
namespace {

void start(QCoro::Task<void> task) {
    // A dropped QCoro task runs on to its end by itself.
    (void)task;
}

// The stored form: conversations with text, a quote or texts on their way to the outbox; the others, and
// their markdown switch, are dropped.
boost::json::object draftMap(const std::map<std::string, QString>& drafts,
                             const std::map<std::string, ReplyQuote>& quotes,
                             const std::set<std::string>& markdownKeys,
                             const std::map<std::string, boost::json::array>& outgoing) {
    std::vector<std::string> keys;
    for (const auto& [key, text] : drafts) keys.push_back(key);
    for (const auto& [key, quote] : quotes) {
        if (!drafts.contains(key)) keys.push_back(key);
    }
    for (const auto& [key, texts] : outgoing) {
        if (!drafts.contains(key) && !quotes.contains(key)) keys.push_back(key);
    }
    boost::json::object map;
    for (const std::string& key : keys) {
        const auto draft = drafts.find(key);
        const QString text = draft != drafts.end() ? draft->second : QString();
        const auto quote = quotes.find(key);
        const auto sent = outgoing.find(key);
        const bool sending = sent != outgoing.end() && !sent->second.empty();
        if (text.isEmpty() && quote == quotes.end() && !sending) continue;
        boost::json::object entry;
        entry["text"] = text.toStdString();
        entry["markdown"] = markdownKeys.contains(key);
        if (quote != quotes.end()) entry["reply"] = quote->second.toJson();
        if (sending) entry["outgoing"] = sent->second;
        map[key] = std::move(entry);
    }
    return map;
}

struct StoredDraft {
    std::string key;
    QString text;
    bool markdown = false;
    std::optional<ReplyQuote> quote;
    boost::json::array outgoing;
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
        if (const boost::json::object* reply = json::objectAt(entry, "reply")) draft.quote = ReplyQuote::fromJson(*reply);
        if (const boost::json::value* outgoing = entry.if_contains("outgoing")) {
            if (!outgoing->is_array()) throw TypeError("Expected array for outgoing");
            draft.outgoing = outgoing->get_array();
        }
        drafts.push_back(std::move(draft));
    }
    return drafts;
}

}  // namespace

DraftBook::DraftBook(std::chrono::milliseconds saveDelay, Host host)
    : saveDelay_(saveDelay), host_(std::move(host)), draftSave_(QtFuture::makeReadyFuture()) {}

DraftBook::~DraftBook() = default;

QString DraftBook::draft(const std::string& key) const {
    const auto found = drafts_.find(key);
    return found != drafts_.end() ? found->second : QString();
}

const ReplyQuote* DraftBook::quote(const std::string& key) const {
    const auto found = quotes_.find(key);
    return found != quotes_.end() ? &found->second : nullptr;
}

void DraftBook::setDraft(const std::string& key, const QString& text) {
    drafts_[key] = text;
}

void DraftBook::setQuote(const std::string& key, ReplyQuote quote) {
    quotes_[key] = std::move(quote);
}

void DraftBook::keepQuote(const std::string& key, const ReplyQuote& quote) {
    if (!quotes_.contains(key)) quotes_.emplace(key, quote);
}

bool DraftBook::dropQuote(const std::string& key) {
    return quotes_.erase(key) != 0;
}

void DraftBook::toggleMarkdown(const std::string& key) {
    if (!markdownKeys_.erase(key)) markdownKeys_.insert(key);
}

void DraftBook::setMarkdown(const std::string& key, bool on) {
    if (on) {
        markdownKeys_.insert(key);
    } else {
        markdownKeys_.erase(key);
    }
}

void DraftBook::forget(const std::string& key) {
    drafts_.erase(key);
    quotes_.erase(key);
    markdownKeys_.erase(key);
}

void DraftBook::forgetAll() {
    if (draftTimer_) draftTimer_->stop();
    draftsLoaded_ = false;
    drafts_.clear();
    quotes_.clear();
    outgoing_.clear();
    restoredOutgoing_.clear();
}

void DraftBook::setOutgoing(std::map<std::string, boost::json::array> outgoing) {
    outgoing_ = std::move(outgoing);
}

std::map<std::string, boost::json::array> DraftBook::takeRestoredOutgoing() {
    return std::exchange(restoredOutgoing_, {});
}

void DraftBook::scheduleSave() {
    if (!draftTimer_) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        // A coarse timer may fire a few per cent early; the save is meant to wait for a pause in typing.
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(saveDelay_);
        connect(timer, &QTimer::timeout, this, [this] { start(persistDrafts()); });
        draftTimer_ = timer;
    }
    draftTimer_->start();
}

void DraftBook::stopSave() {
    if (draftTimer_) draftTimer_->stop();
}

QFuture<void> DraftBook::startDraftSave(bool journal) {
    if (draftTimer_) draftTimer_->stop();
    if (!draftsLoaded_ || !localDrafts_.isSet()) return QtFuture::makeReadyFuture();
    std::map<std::string, boost::json::array> outgoing = outgoing_;
    // Texts of an earlier run that the send road has not taken in yet stay stored.
    for (const auto& [key, texts] : restoredOutgoing_) {
        boost::json::array& all = outgoing[key];
        all.insert(all.end(), texts.begin(), texts.end());
    }
    draftSave_ = (*localDrafts_)->save(draftMap(drafts_, quotes_, markdownKeys_, outgoing), journal);
    return draftSave_;
}

QCoro::Task<void> DraftBook::persistDrafts(bool journal) {
    return runPersistDrafts(QPointer<DraftBook>(this), startDraftSave(journal));
}

QCoro::Task<void> DraftBook::runPersistDrafts(QPointer<DraftBook> book, QFuture<void> save) {
    try {
        co_await save;
    } catch (const std::exception&) {
        if (book) book->showDraftError("tools_draft_error");
    }
}

QCoro::Task<void> DraftBook::flushDrafts() {
    const bool waiting = draftTimer_ && draftTimer_->isActive();
    QFuture<void> save = waiting ? startDraftSave() : draftSave_;
    co_await save;
}

void DraftBook::showDraftError(const char* key) {
    if (draftErrorKey_ == nullptr) {
        connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] {
            draftError_ = l10n::tr(draftErrorKey_);
            emit changed();
        });
    }
    draftErrorKey_ = key;
    draftError_ = l10n::tr(key);
    emit changed();
}

QCoro::Task<bool> DraftBook::restoreDrafts() {
    return runRestoreDrafts(QPointer<DraftBook>(this));
}

QCoro::Task<bool> DraftBook::runRestoreDrafts(QPointer<DraftBook> book) {
    if (!book) co_return false;
    const std::shared_ptr<LocalDrafts> store = *book->localDrafts_;
    LocalDrafts::Loaded loaded;
    bool failed = false;
    try {
        auto loading = store->load();
        loaded = co_await std::move(loading);
    } catch (const std::exception&) {
        failed = true;
    }
    // An account deletion empties the drafts meanwhile; nothing may come back after it.
    if (!book || book->host_.leaving()) co_return false;
    if (failed || !loaded.saving) {
        // The keyring could not be read, or every place for drafts holds some that do not open: saving
        // stays off for this screen, so the stored drafts are kept.
        book->showDraftError("tools_draft_error");
        co_return false;
    }

    std::vector<StoredDraft> drafts;
    try {
        drafts = storedDrafts(loaded.drafts);
    } catch (const Error&) {
        // Sealed by us yet not in the stored form: kept for a later version rather than overwritten.
        book->showDraftError("tools_draft_error");
        co_return false;
    }
    bool cut = false;
    for (StoredDraft& draft : drafts) {
        // A draft longer than one message (kept by an older version) could never be sent: it comes back cut,
        // and the next save stores it so.
        if (!draft.outgoing.empty()) book->restoredOutgoing_[draft.key] = std::move(draft.outgoing);
        bool longer = false;
        draft.text = message_text_limit::fitted(draft.text, &longer);
        cut = cut || longer;
        // Text typed before the load wins. A conversation only visited meanwhile holds an empty draft and
        // still gets its stored one back.
        const auto typed = book->drafts_.find(draft.key);
        if (typed != book->drafts_.end() && !typed->second.isEmpty()) continue;
        book->drafts_[draft.key] = draft.text;
        if (draft.markdown) book->markdownKeys_.insert(draft.key);
        if (draft.quote && !book->quotes_.contains(draft.key))
            book->quotes_.emplace(draft.key, std::move(*draft.quote));
    }
    // Drafts that did not open stay stored untouched; new ones are saved apart from them.
    if (loaded.unopened) book->showDraftError("tools_drafts_kept");
    if (cut) book->host_.showSnack(l10n::tr("composer_cut"));
    book->draftsLoaded_ = true;
    store->prepareJournal();
    // Stores what was typed before the load.
    start(book->persistDrafts());
    co_return true;
}

}  // namespace tavik
