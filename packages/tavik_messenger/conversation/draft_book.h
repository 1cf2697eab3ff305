#pragma once

// The account's drafts: per conversation key what the user typed but did not send, its reply quote and its
// markdown switch, and the texts on their way to the outbox, saved sealed through LocalDrafts (a moment after typing, or at once when asked) and
// restored once when the screen is built. Knows no widget: a changed error line is told through changed(),
// the rest is read through the getters by the composer that owns the book.

#include <qcoro/qcorotask.h>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <boost/json/array.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "tavik_messenger/conversation/late.h"
#include "tavik_messenger/conversation/reply_quote.h"

namespace tavik {

class LocalDrafts;

class DraftBook : public QObject {
    Q_OBJECT
public:
    struct Host {
        // The account is going: stored drafts that load meanwhile must not come back.
        std::function<bool()> leaving;
        std::function<void(const QString&)> showSnack;
    };

    DraftBook(std::chrono::milliseconds saveDelay, Host host);
    ~DraftBook() override;

    // ---- the drafts as they are now ----
    const std::map<std::string, QString>& drafts() const { return drafts_; }
    // The conversation's draft text, "" without one.
    QString draft(const std::string& key) const;
    const std::map<std::string, ReplyQuote>& quotes() const { return quotes_; }
    const ReplyQuote* quote(const std::string& key) const;
    const std::set<std::string>& markdownKeys() const { return markdownKeys_; }
    bool markdown(const std::string& key) const { return markdownKeys_.contains(key); }

    // ---- changes (no save of their own; see scheduleSave and persist) ----
    void setDraft(const std::string& key, const QString& text);
    void eraseDraft(const std::string& key) { drafts_.erase(key); }
    void setQuote(const std::string& key, ReplyQuote quote);
    // Puts `quote` in only where the conversation has none.
    void keepQuote(const std::string& key, const ReplyQuote& quote);
    // True when there was one.
    bool dropQuote(const std::string& key);
    void toggleMarkdown(const std::string& key);
    void setMarkdown(const std::string& key, bool on);
    // The chat is gone: its draft, quote and markdown switch go with it.
    void forget(const std::string& key);
    // The account is going: every draft and quote goes, a delayed save is dropped and nothing is saved
    // from now on.
    void forgetAll();
    // The texts sent and not yet in the outbox, per conversation, in their stored form: saved with the drafts
    // from the next save on, so that a text leaves the composer's draft and enters them in one write.
    void setOutgoing(std::map<std::string, boost::json::array> outgoing);
    // The texts a restore found stored, handed over once; until then every save keeps them.
    std::map<std::string, boost::json::array> takeRestoredOutgoing();

    // ---- the stored drafts ----
    // The store; set once while the screen is built (a second set is a StateError naming "localDrafts").
    void setLocalDrafts(std::shared_ptr<LocalDrafts> store) { localDrafts_.set(std::move(store)); }
    std::shared_ptr<LocalDrafts> localDrafts() const { return *localDrafts_; }
    // The stored drafts were restored: saving is on.
    bool draftsLoaded() const { return draftsLoaded_; }
    // The draft line's text, in the current language.
    const std::optional<QString>& draftError() const { return draftError_; }
    // The delayed save's timer; null until the first edit.
    const QTimer* draftTimer() const { return draftTimer_; }
    // The last save; the account storage closes only after it.
    QFuture<void> draftSave() const { return draftSave_; }
    // Makes `save` (an emptying of the store, say) the last one.
    void keepLastSave(QFuture<void> save) { draftSave_ = std::move(save); }

    // Starts, or starts again, the delay after which the drafts are saved.
    void scheduleSave();
    // Drops a delayed save.
    void stopSave();
    // Starts a save of the drafts as they are now and keeps it as the last one; a completed future while
    // saving is off. With `journal` they are also in the account's drafts journal when this returns (where
    // it can be), so that a crash before the save lands does not lose them.
    QFuture<void> startDraftSave(bool journal = false);
    // Saves now (a delayed save is dropped); completes when the save has ended. Never fails: a failed save
    // is shown.
    QCoro::Task<void> persistDrafts(bool journal = false);
    // The quit guard: a delayed save starts at once; completes after the save in flight.
    QCoro::Task<void> flushDrafts();
    // Merges the stored drafts in (text typed before the load wins) and turns saving on. True when they
    // were merged; false when the book is gone, the account is going or the drafts could not be read (the
    // error line says so). Never fails.
    QCoro::Task<bool> restoreDrafts();

    // Shows the draft line with the text of `key`, in the current language from then on.
    void showDraftError(const char* key);

signals:
    // The draft line changed.
    void changed();

private:
    static QCoro::Task<void> runPersistDrafts(QPointer<DraftBook> book, QFuture<void> save);
    static QCoro::Task<bool> runRestoreDrafts(QPointer<DraftBook> book);

    std::chrono::milliseconds saveDelay_;
    Host host_;
    std::map<std::string, QString> drafts_;
    std::map<std::string, ReplyQuote> quotes_;
    std::set<std::string> markdownKeys_;
    std::map<std::string, boost::json::array> outgoing_;
    std::map<std::string, boost::json::array> restoredOutgoing_;
    Late<std::shared_ptr<LocalDrafts>> localDrafts_{"localDrafts"};
    QPointer<QTimer> draftTimer_;
    bool draftsLoaded_ = false;
    std::optional<QString> draftError_;
    QFuture<void> draftSave_;
    const char* draftErrorKey_ = nullptr;
};

}  // namespace tavik
