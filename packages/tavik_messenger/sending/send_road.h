#pragma once

// The signed-in account's send road, without widgets. A text is the road's from the moment the user sends it:
// stored sealed with the drafts (in the same save that empties the composer's draft) and shown at once as an
// outgoing bubble. Only then does the network come in: the key comparison or the server's preparation, the
// pipeline, and the outbox entry, which is committed under the client message id chosen at Enter. The text
// leaves the store once its entry is committed; a restart that finds it there again looks the id up first,
// so nothing goes out twice.
//
// Each conversation keeps its own order: texts, files and voice messages enter the outbox in the order they
// were sent, while the network steps of the texts behind the first already run. A text that cannot reach
// the server waits (its conversation goes on when the server answers again); one that is refused is shown as
// not sent with the reason, to be sent again, taken back for editing or deleted. Nothing is ever joined to
// another text or written into a composer.
//
// Every coroutine here holds the road through a QPointer, and the account's objects it works with through
// shared pointers: an entry whose commit began is committed even when the road has gone meanwhile.

#include <qcoro/qcorotask.h>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "message_pipeline/pipeline/message_draft.h"
#include "message_pipeline/pipeline/message_pipeline.h"
#include "tavik_messenger/l10n/localized_text.h"
#include "tavik_messenger/outgoing/outgoing_processing.h"
#include "tavik_messenger/sending/outgoing_text.h"

namespace tavik {

class DhController;
class DirectoryController;
class DraftBook;
class MessageTransport;
class ReliableClient;

class SendRoad : public QObject {
    Q_OBJECT
public:
    using TimePoint = std::chrono::system_clock::time_point;

    enum class State {
        Waiting,  // behind another send of its conversation, or until the server answers again
        Sending,  // its network step or its commit runs
        Failed,   // not sent: `failure` says why
    };

    // Why a text was not sent, kept by its text key where it has one: it follows a change of language.
    struct Failure {
        l10n::LocalizedText reason;
        QString shown() const { return reason.text(); }
        static Failure ofKey(const char* key) { return {l10n::LocalizedText::ofKey(key)}; }
        static Failure fixed(QString text) { return {l10n::LocalizedText::fixed(std::move(text))}; }
    };

    struct Pending {
        OutgoingText text;
        State state = State::Waiting;
        std::optional<Failure> failure;
        // The commit of its outbox entry runs: it can no longer be taken back or deleted.
        bool committing = false;
        // Grows with every change a bubble shows.
        std::uint64_t revision = 0;
    };

    // A file or voice message, prepared by its sender, to be queued in its conversation's order.
    struct Attachment {
        std::string recipient;
        std::string chatId;
        MessageDraft draft;
        MessagePipeline pipeline;
        std::string attachmentId;
        boost::json::object upload;
    };

    struct Account {
        std::shared_ptr<ReliableClient> client;
        std::shared_ptr<DhController> dh;
        std::shared_ptr<MessageTransport> transport;
    };

    struct Host {
        std::function<DirectoryController&()> directory;
        // The server offered a processed version of `original`: the user's choice (Edit when nobody can ask).
        std::function<QCoro::Task<PreviewChoice>(QString original, QString processed,
                                                 std::optional<std::string> processingId)>
            preview;
        // The send `id` of `key`, begun at `at`, is in the outbox now.
        std::function<void(const std::string& key, const std::string& id, TimePoint at)> queued;
        // The user chose to edit the text: true when it went into the empty composer of its conversation.
        std::function<bool(const OutgoingText& text)> edit;
        // Starts a poll cycle, which delivers what was queued.
        std::function<QCoro::Task<void>()> refresh;
    };

    // `drafts` outlives the road; it stores the road's texts with the drafts.
    SendRoad(Account account, Host host, DraftBook& drafts);
    ~SendRoad() override;

    // How long a conversation whose server could not be reached waits before it tries again by itself.
    static constexpr std::chrono::seconds kRetryDelay{10};

    // ---- texts ----
    // Takes a text sent by the user (its id chosen by the caller): stored, shown and sent in its turn.
    void take(OutgoingText text);
    // The conversation's texts not yet in the outbox, in the order they were sent.
    std::vector<const Pending*> pending(const std::string& key) const;
    const Pending* find(const std::string& id) const;
    // Completes with true once the text's outbox entry is committed, false when it ended otherwise (not
    // sent, deleted, taken back, the road gone). A text that is not sent may still go later.
    QFuture<bool> settled(const std::string& id) const;
    // The conversation's texts wait until the server answers again.
    bool waitsForServer(const std::string& key) const { return paused_.contains(key); }
    // Nothing of any conversation waits or runs (texts not sent wait for the user, not for the road).
    bool idle() const;
    // A text that was not sent goes again, in its place.
    void sendAgain(const std::string& id);
    // Hands back a text not yet being committed, out of the road and the store (to edit it).
    std::optional<OutgoingText> takeBack(const std::string& id);
    // Deletes a text not yet being committed; true when it went.
    bool remove(const std::string& id);
    // Takes in the texts an earlier run left in the store (the drafts were restored): those whose id the
    // outbox or the stored messages hold are dropped, the others are sent.
    void adoptStored();
    // The server answered again: conversations that waited for it go on.
    void resume();
    // The chat is gone: its texts go with it.
    void chatDeleted(const std::string& key);
    // The account is going: every text goes, and nothing is stored.
    void forgetAll();
    // The session ends: nothing starts from now on; what is stored stays for the next sign-in.
    void stop();
    bool stopped() const { return stopped_; }

    // ---- files and voice ----
    // Queues `attachment` in `key` behind the sends taken before it; completes with the client message id
    // once its entry is committed, and fails with the commit's failure.
    QCoro::Task<std::string> takeAttachment(std::string key, Attachment attachment);

signals:
    // A text was taken, changed state or left the road.
    void changed();

private:
    struct Prep;
    struct Item;

    Item* item(const std::string& key, const std::string& id);
    const Item* item(const std::string& id) const;
    // Stores the texts of every conversation with the drafts, now.
    void persist();
    void touch(Item& item);
    void fail(Item& item, Failure failure);
    // The item goes without being sent: whoever waits for it hears so.
    static void abandon(Item& item, const char* why);
    void startPrep(Item& item);
    void startDrain(const std::string& key);
    void pause(const std::string& key);
    // The item leaves the road; `queued` says whether its entry was committed.
    void release(const std::string& key, const std::string& id, bool queued);
    static QCoro::Task<void> drain(QPointer<SendRoad> self, std::string key);
    static QCoro::Task<void> prepare(QPointer<SendRoad> self, std::shared_ptr<Prep> prep, OutgoingText text,
                                     Account account);
    static QCoro::Task<std::optional<std::string>> commitText(QPointer<SendRoad> self, std::string key,
                                                              std::string id);
    static QCoro::Task<void> waitFor(QFuture<void> future);

    Account account_;
    Host host_;
    DraftBook& drafts_;
    std::map<std::string, std::vector<std::shared_ptr<Item>>> items_;
    std::set<std::string> draining_;
    std::set<std::string> paused_;
    QPointer<QTimer> retryTimer_;
    bool stopped_ = false;
};

}  // namespace tavik
