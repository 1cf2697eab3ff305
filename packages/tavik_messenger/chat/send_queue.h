#pragma once

// One conversation's text sends. The composer hands over its text the moment the user sends, and the queue
// runs the sends one after another, in the order they were taken, so that fast typing neither waits for the
// server nor mixes texts up. A send that ends before its message reached the outbox gives its text back:
// the owner takes it into an empty composer, or else the queue keeps it as unsent until the user sends it
// again or takes it back for editing. Nothing here knows a widget; the owner supplies the send itself.

#include <qcoro/qcorotask.h>
#include <QFuture>
#include <QPromise>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tavik_messenger/chat/reply_quote.h"

namespace tavik {

class SendQueue : public std::enable_shared_from_this<SendQueue> {
public:
    // A text as it was when the user sent it, with what decides how it goes out.
    struct Item {
        QString text;
        std::optional<ReplyQuote> quote;
        bool markdown = false;
        bool trim = false;
        bool signature = false;
        std::string recipient;
        std::chrono::system_clock::time_point takenAt{};
    };
    struct Outcome {
        // The message is in the outbox under `id`; otherwise the text comes back.
        bool queued = false;
        std::string id;
        // What to tell the user about a send that came back; none for a silent stop (a cancel).
        std::optional<QString> failure;
    };
    // Runs one send; a failure it throws counts as a text that comes back without a word.
    using Sender = std::function<QCoro::Task<Outcome>(Item)>;
    // Told of each ended send before its future completes. For a text that came back it answers whether the
    // owner took it (into an empty composer); a text not taken stays unsent in the queue.
    using Ended = std::function<bool(const Item&, const Outcome&)>;

    static std::shared_ptr<SendQueue> make(Sender sender, Ended ended);

    // Queues a text behind those taken before; the future completes when its send has ended.
    QFuture<Outcome> take(Item item);
    // Taken and not yet ended, oldest first: the first one is running.
    const std::deque<Item>& waiting() const { return waiting_; }
    // Texts that came back and were not taken by the owner, oldest first.
    const std::deque<Item>& unsent() const { return unsent_; }
    // The oldest unsent text goes to the end of the queue again, as taken at `at`.
    std::optional<QFuture<Outcome>> retry(std::chrono::system_clock::time_point at);
    // Removes the oldest unsent text and hands it to the caller (to edit it).
    std::optional<Item> reclaim();
    // Stops taking and starting sends (the owner is going): the running one ends by itself, the others are
    // returned unsent, each future completing as a text that came back.
    std::deque<Item> close();

private:
    SendQueue(Sender sender, Ended ended);
    static QCoro::Task<void> drain(std::shared_ptr<SendQueue> self);

    Sender sender_;
    Ended ended_;
    std::deque<Item> waiting_;
    // One promise per waiting item, in the same order.
    std::deque<std::shared_ptr<QPromise<Outcome>>> promises_;
    std::deque<Item> unsent_;
    bool running_ = false;
    bool closed_ = false;
};

}  // namespace tavik
