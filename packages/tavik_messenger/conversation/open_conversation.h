#pragma once

// The chat screen's current conversation: which one is open, whether the chat list is in front of it, its
// peer, where its timeline opens (anchor, reveal) and how far it has been read. The list, the header, the
// timeline and the composer follow it through changed(); only its commands change it, and they keep its
// values consistent with each other (an opening resets what the conversation before left behind).

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace tavik {

class OpenConversation : public QObject {
    Q_OBJECT
public:
    // What an opening needs that only the directory knows.
    struct Opening {
        // "@" + chat id, or a peer id.
        std::string key;
        // The message to open at; none: at the end (or the first unread).
        std::optional<std::int64_t> sequence;
        QString peer;
        // The last sequence counted as read when the conversation opens.
        std::int64_t readMark = 0;
        bool hadUnread = false;
    };

    explicit OpenConversation(QObject* parent = nullptr);

    // Peer id of the open conversation (the read-only recipient field).
    const QString& peerField() const { return peerField_; }
    // "" before the first conversation is opened; kept while the list is in front.
    const std::string& openKey() const { return openKey_; }
    bool listShown() const { return listShown_; }
    // A chat deletion runs: nothing opens meanwhile.
    bool deleting() const { return deleting_; }
    // The client message id the timeline scrolls to: the last message queued in this conversation.
    const std::optional<std::string>& revealId() const { return revealId_; }
    std::optional<std::int64_t> anchorSequence() const { return anchorSequence_; }
    // Counts the openings: opening the same conversation again starts a fresh timeline.
    int openCount() const { return openCount_; }
    // The read mark at the opening, which the timeline's unread line shows.
    std::int64_t openReadMark() const { return openReadMark_; }
    // How far the timeline has reported reading since.
    std::int64_t readThrough() const { return readThrough_; }
    bool openHadUnread() const { return openHadUnread_; }
    // The timeline has shown itself: from then on the poll cycle may count the conversation as seen.
    bool timelineReported() const { return timelineReported_; }

    // ---- commands; each of the first four emits changed() once, also when nothing moved ----
    // Opens `opening.key` in front of the list. Does nothing while a deletion runs (false).
    bool open(Opening opening);
    // The chat list comes to the front; the open key stays.
    void showList();
    // A chat deletion starts.
    void startDeletion();
    // The deletion has ended; `removedKey`: the chat it removed (none when it failed). When that is the open
    // conversation, the list comes to the front.
    void endDeletion(const std::optional<std::string>& removedKey);

    // ---- reports; they change nothing shown by themselves, so they emit nothing ----
    // A message was queued in `key` as `clientId`: the timeline scrolls to it when `key` is open.
    void reveal(const std::string& key, std::string clientId);
    // The timeline of `key` has read through `sequence`. False when `key` is no longer open (dropped).
    bool reportReadThrough(const std::string& key, std::int64_t sequence);
    void reportTimeline();

signals:
    void changed();

private:
    QString peerField_;
    std::string openKey_;
    bool listShown_ = true;
    bool deleting_ = false;
    std::optional<std::string> revealId_;
    std::optional<std::int64_t> anchorSequence_;
    int openCount_ = 0;
    std::int64_t openReadMark_ = 0;
    std::int64_t readThrough_ = 0;
    bool openHadUnread_ = false;
    bool timelineReported_ = false;
};

}  // namespace tavik
