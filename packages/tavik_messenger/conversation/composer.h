#pragma once

// The composer of the open conversation, without widgets: its text, the trim and signature switches, the
// drafts of every conversation (DraftBook) and the hand-over of what the user sends to the account's send
// road (SendRoad). A text leaves the composer into the road in one step, with its client message id chosen
// then; the road stores it, shows it and sends it. A file send holds `sending` through its dialogs so that no
// two of them overlap; files and voice messages then join the road behind the texts sent before them. What
// belongs to the screen (the open conversation, the dialogs, the poll cycle, the snack bar) is reached
// through the Host the screen supplies. Observers follow changed(), emitted where the screen is to be
// brought in line.
//
// Every coroutine here holds the composer through a QPointer and touches it only while the pointer holds.

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <boost/json/object.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "message_pipeline/core/bytes.h"
#include "tavik_messenger/conversation/draft_book.h"
#include "tavik_messenger/conversation/reply_quote.h"
#include "tavik_messenger/desktop/desktop_host.h"
#include "tavik_messenger/directory/chat_entry.h"
#include "tavik_messenger/sending/send_road.h"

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
        // A message of `key` was handed over under `id`: the screen reveals it and shows `statusKey`.
        std::function<void(const std::string& key, const std::string& id, const char* statusKey)> queued;
        // The composer row's field takes the focus.
        std::function<void()> focusInput;
        // Asks whether the file `name` (`bytes`) is to be sent, under `title`.
        std::function<QCoro::Task<bool>(QString title, Bytes bytes, QString name)> confirmAttachment;
    };

    struct Account {
        std::shared_ptr<ReliableClient> client;
        std::shared_ptr<DhController> dh;
        std::shared_ptr<ApiTransport> transport;
    };

    // `drafts` and `road` outlive the composer.
    Composer(Account account, Host host, DraftBook& drafts, SendRoad& road);
    ~Composer() override;

    // ---- what the screen shows ----
    // The composer's text.
    const QString& composer() const { return composer_; }
    // A file send runs: no other send, menu or reply starts meanwhile.
    bool sending() const { return sending_; }
    bool trimOn() const { return trimOn_; }
    bool signatureOn() const { return signatureOn_; }
    // Send start per client message id; pruned to what is still queued by each poll cycle.
    const std::map<std::string, TimePoint>& sendTimes() const { return sendTimes_; }
    const SendRoad& road() const { return road_; }
    const DraftBook& drafts() const { return drafts_; }
    DraftBook& drafts() { return drafts_; }

    // ---- the composer row's hand-over ----
    // The text was edited (typed, pasted, an emoji): recorded as the open conversation's draft and saved a
    // moment later.
    void edited(const QString& text);
    // Puts `text` in the composer as opening a conversation does: its draft is left as it is.
    void setText(const QString& text);

    // ---- sending (composer_send.cpp) ----
    // Hands the composer's text, with its quote and switches, to the send road and empties the composer;
    // completes when the text is in the outbox (and the poll cycle that delivers it has run) or was not
    // sent. Does nothing while a file send, a chat deletion or the end of the session runs, or with an
    // empty composer. Never fails: how the text fares shows on its bubble.
    QCoro::Task<void> send();
    // A text that was not sent: goes again / comes back into the empty composer / is deleted.
    void sendAgain(const std::string& id);
    void edit(const std::string& id);
    void deleteUnsent(const std::string& id);
    // The send road wants a text edited (the user chose to in the preparation dialog): true when it went
    // into the composer, which must be empty and show its conversation.
    bool takeForEditing(const OutgoingText& text);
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
    // The open conversation is being left: its text becomes its draft.
    void leaveConversation();
    // The conversation `key` is being opened: its draft comes into the composer.
    void enterConversation(const std::string& key);
    // The chat `key` was deleted: its draft, quote and texts not yet in the outbox go with it.
    void chatDeleted(const std::string& key);

    // ---- drafts ----
    // Saves the drafts now; see DraftBook::persistDrafts.
    QCoro::Task<void> persistDrafts();
    // Merges the stored drafts in and fills an empty composer with the open conversation's. Never fails.
    QCoro::Task<void> restoreDrafts();
    // The screen is going: a delayed save stops.
    void stop();

signals:
    void changed();

private:
    // The composer's text changed: records it as the open conversation's draft and saves it a moment later.
    void draftChanged();
    static QCoro::Task<void> runSend(QPointer<Composer> self);
    static QCoro::Task<void> runRestoreDrafts(QPointer<Composer> self);
    static QCoro::Task<void> runReplyTo(QPointer<Composer> self, boost::json::object message);
    static QCoro::Task<void> runSendFile(QPointer<Composer> self, std::optional<DesktopFile> file, bool paste);
    static QCoro::Task<void> runSendVoice(QPointer<Composer> self, QPointer<SendRoad> road, std::string key,
                                          ChatEntry entry, std::string recipient,
                                          std::shared_ptr<ReliableClient> client, std::shared_ptr<DhController> dh,
                                          Bytes wav);
    // Starts a task without waiting for it; the task itself never fails.
    static void start(QCoro::Task<void> task);

    Account account_;
    Host host_;
    DraftBook& drafts_;
    SendRoad& road_;
    QString composer_;
    bool sending_ = false;
    bool trimOn_ = false;
    bool signatureOn_ = false;
    std::map<std::string, TimePoint> sendTimes_;
    bool fillingComposer_ = false;
};

}  // namespace tavik
