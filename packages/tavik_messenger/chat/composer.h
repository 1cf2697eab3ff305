#pragma once

// The composer of the open conversation, without widgets: its text, the trim and signature switches, the
// drafts of every conversation (DraftBook) and the send road. A send hands the text to the conversation's
// send queue (SendQueueBook) and frees the composer at once; the queue runs the sends one after another,
// and a text that does not reach the outbox comes back, into the empty composer or beside it as unsent.
// While a send runs the pending bubble follows it. A file send holds `sending` so that no two sends
// overlap; a voice send goes from the recorder. What belongs to the screen (the open conversation, the
// dialogs, the poll cycle, the snack bar) is reached through the Host the screen supplies. Observers follow
// changed(), emitted where the screen is to be brought in line.
//
// Every coroutine here holds the composer through a QPointer and touches it only while the pointer holds.

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <boost/json/object.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "message_pipeline/core/bytes.h"
#include "message_pipeline/pipeline/message_draft.h"
#include "tavik_messenger/chat/draft_book.h"
#include "tavik_messenger/chat/reply_quote.h"
#include "tavik_messenger/chat/send_queue.h"
#include "tavik_messenger/chat/send_queue_book.h"
#include "tavik_messenger/desktop/desktop_host.h"
#include "tavik_messenger/directory/chat_entry.h"

namespace tavik {

class ApiTransport;
class DhController;
class DirectoryController;
class ReliableClient;

namespace ui {
class OneShot;
}

class Composer : public QObject {
    Q_OBJECT
public:
    using TimePoint = std::chrono::system_clock::time_point;

    struct Host {
        // The open conversation ("" before the first) and its peer field, trimmed.
        std::function<std::string()> openKey;
        std::function<std::string()> recipient;
        // A chat deletion runs / the account is going.
        std::function<bool()> deleting;
        std::function<bool()> leaving;
        std::function<TimePoint()> now;
        std::function<DirectoryController&()> directory;
        // Starts a poll cycle or joins the running one.
        std::function<QCoro::Task<void>()> refresh;
        std::function<void(const QString&)> showSnack;
        // A text of `key` went into the outbox under `id`: the screen reveals it and shows `statusKey`.
        std::function<void(const std::string& key, const std::string& id, const char* statusKey)> queued;
        // The composer row's field takes the focus.
        std::function<void()> focusInput;
        // The widget over which the send road's dialogs open.
        std::function<QPointer<QWidget>()> dialogParent;
        // Asks whether the file `name` (`bytes`) is to be sent, under `title`.
        std::function<QCoro::Task<bool>(QString title, Bytes bytes, QString name)> confirmAttachment;
    };

    struct Account {
        std::shared_ptr<ReliableClient> client;
        std::shared_ptr<DhController> dh;
        std::shared_ptr<ApiTransport> transport;
    };

    // `drafts` outlives the composer.
    Composer(Account account, Host host, DraftBook& drafts);
    ~Composer() override;

    // ---- what the screen shows ----
    // The composer's text.
    const QString& composer() const { return composer_; }
    // A file send runs: no other send, menu or reply starts meanwhile.
    bool sending() const { return sending_; }
    bool trimOn() const { return trimOn_; }
    bool signatureOn() const { return signatureOn_; }
    // The pending bubble: shown once the send that started last has run for a while, for its conversation.
    bool pendingShown() const { return pendingShown_; }
    const QString& pendingText() const { return pendingText_; }
    const std::string& pendingKey() const { return pendingKey_; }
    // A server preparation runs that the bubble may cancel.
    bool preparationCancellable() const { return preparationCancellable_; }
    // Cancels the preparation of the send that started last; null when none runs.
    const std::shared_ptr<ui::OneShot>& preparationCancel() const { return preparationCancel_; }
    // Send start per client message id; pruned to what is still queued by each poll cycle.
    const std::map<std::string, TimePoint>& sendTimes() const { return sendTimes_; }
    // Each conversation's text sends; changed only through the send road.
    const SendQueueBook& sendQueues() const { return sendQueues_; }
    const DraftBook& drafts() const { return drafts_; }
    DraftBook& drafts() { return drafts_; }

    // ---- the composer row's hand-over ----
    // The text was edited (typed, pasted, an emoji): recorded as the open conversation's draft and saved a
    // moment later.
    void edited(const QString& text);
    // Puts `text` in the composer as opening a conversation does: its draft is left as it is.
    void setText(const QString& text);

    // ---- the send road (composer_send.cpp) ----
    // Hands the text to the open conversation's send queue and empties the composer; completes when that
    // send has ended. Does nothing while a file send or a chat deletion runs, or with an empty composer.
    // Never fails: failures are shown, and a text that did not reach the outbox comes back.
    QCoro::Task<void> send();
    // The open conversation's oldest unsent text: sent again, or taken back into the empty composer.
    void retryUnsent();
    void editUnsent();
    // Starts (true) or ends (false) the delay after which the pending bubble of the running send shows.
    void preparationBusy(bool busy);
    // The pending bubble follows the send of `text` to `key` that started at `at`.
    void followSend(const std::string& key, const QString& text, TimePoint at);
    // The pending bubble's cancel: the running preparation stops.
    void cancelPreparation();
    // The screen is going: the queues stop, and what they still hold joins the drafts. True when any did.
    bool keepUnsentAsDrafts();
    // The message `id` was queued at `at` (its bubble shows the time).
    void recordSendTime(const std::string& id, TimePoint at);
    // Forgets the send times of messages no longer queued.
    void pruneSendTimes(const std::set<std::string>& queued);

    // ---- file and voice sends (composer_files.cpp) ----
    // Sends a file to the open conversation: `file` when handed in, else with `paste` the clipboard's file,
    // else one the user picks. Completes when it is queued, refused or given up; never fails (failures are
    // shown). Does nothing while another send, a chat deletion or the account's end runs.
    QCoro::Task<void> sendFile(std::optional<DesktopFile> file, bool paste);
    // The voice recorder's send for the conversation `key`: each call queues one recording and fails with
    // the cause, which the recorder shows. What it works with is taken now: a recording sent after the
    // screen has gone is still queued.
    std::function<QCoro::Task<void>(Bytes wav)> voiceSender(std::string key, ChatEntry entry,
                                                            std::string recipient);
    // A file send holds the composer from the first to the second: no text send, menu or reply meanwhile.
    void beginFileSend();
    void endFileSend();

    // ---- options and quotes ----
    // Flips "markdown" (the open conversation's), "trim" or "signature"; false for another value.
    bool toggleOption(const QString& value);
    // Quotes `message` (a stored or history message) in the open conversation; a message that cannot be
    // read is reported. Never fails.
    QCoro::Task<void> replyTo(boost::json::object message);
    // Quotes in `key`'s next message.
    void quote(const std::string& key, ReplyQuote quote);
    // The quote strip's close button: drops the open conversation's quote unless a send runs.
    void dropQuote();

    // ---- conversations ----
    // The open conversation is being left: a cancellable preparation stops and its text becomes its draft.
    void leaveConversation();
    // The conversation `key` is being opened: its draft comes into the composer.
    void enterConversation(const std::string& key);
    // The chat `key` was deleted: its draft, quote and waiting texts go with it.
    void chatDeleted(const std::string& key);

    // ---- drafts ----
    // Saves the drafts now; see DraftBook::persistDrafts.
    QCoro::Task<void> persistDrafts();
    // Merges the stored drafts in and fills an empty composer with the open conversation's. Never fails.
    QCoro::Task<void> restoreDrafts();
    // The screen is going: the pending bubble's timer and a delayed save stop, a running preparation is
    // cancelled.
    void stop();

signals:
    void changed();

private:
    // The composer's text changed: records it as the open conversation's draft and saves it a moment later.
    void draftChanged();
    static QCoro::Task<void> runSend(QPointer<Composer> self);
    static QCoro::Task<void> runRestoreDrafts(QPointer<Composer> self);
    static QCoro::Task<void> runReplyTo(QPointer<Composer> self, boost::json::object message);
    // The server's preparation of a cloud send: the draft to go on with, or none.
    static QCoro::Task<std::optional<MessageDraft>> prepareCloudDraft(QPointer<Composer> self,
                                                                      std::shared_ptr<ui::OneShot> cancel,
                                                                      std::string chatId, MessageDraft draft,
                                                                      std::string recipient, std::string key);
    std::shared_ptr<SendQueue> makeSendQueue(const std::string& key);
    static QCoro::Task<void> runSendFile(QPointer<Composer> self, std::optional<DesktopFile> file, bool paste);
    static QCoro::Task<void> runSendVoice(QPointer<Composer> self, std::string key, ChatEntry entry,
                                          std::string recipient, std::shared_ptr<ReliableClient> client,
                                          std::shared_ptr<DhController> dh, Bytes wav);
    // One taken text through the send road, up to the outbox.
    static QCoro::Task<SendQueue::Outcome> sendTaken(QPointer<Composer> self, std::string key,
                                                     SendQueue::Item item);
    // Starts a task without waiting for it; the task itself never fails.
    static void start(QCoro::Task<void> task);
    // A send of `key` has ended; true when a text that came back was taken into the composer or the draft.
    bool sendEnded(const std::string& key, const SendQueue::Item& item, const SendQueue::Outcome& outcome);

    Account account_;
    Host host_;
    DraftBook& drafts_;
    SendQueueBook sendQueues_{[this](const std::string& key) { return makeSendQueue(key); }};
    QString composer_;
    bool sending_ = false;
    bool trimOn_ = false;
    bool signatureOn_ = false;
    QPointer<QTimer> pendingTimer_;
    bool pendingShown_ = false;
    bool preparationCancellable_ = false;
    QString pendingText_;
    std::string pendingKey_;
    std::optional<TimePoint> sendStartedAt_;
    std::shared_ptr<ui::OneShot> preparationCancel_;
    std::map<std::string, TimePoint> sendTimes_;
    bool fillingComposer_ = false;
};

}  // namespace tavik
