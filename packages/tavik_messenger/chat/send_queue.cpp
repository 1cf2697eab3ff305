/*
 * Sends texts strictly one after another and reports each result through a future. take() appends
 * an item and its promise in step and starts drain() if it is not running; drain() works from the
 * front, and a text neither queued nor taken by the owner lands in unsent_, from where retry() or
 * reclaim() fetches it. close() stops further sends but leaves unsent_ alone, so reclaim() still
 * works afterwards.
 */
#include "tavik_messenger/chat/send_queue.h"

#include <exception>
#include <utility>

namespace tavik {

std::shared_ptr<SendQueue> SendQueue::make(Sender sender, Ended ended) {
    return std::shared_ptr<SendQueue>(new SendQueue(std::move(sender), std::move(ended)));
}

SendQueue::SendQueue(Sender sender, Ended ended) : sender_(std::move(sender)), ended_(std::move(ended)) {}

QFuture<SendQueue::Outcome> SendQueue::take(Item item) {
    auto promise = std::make_shared<QPromise<Outcome>>();
    QFuture<Outcome> future = promise->future();
    promise->start();
    if (closed_) {
        promise->addResult(Outcome{});
        promise->finish();
        return future;
    }
    waiting_.push_back(std::move(item));
    promises_.push_back(std::move(promise));
    // The flag is set before drain() is called because a QCoro task starts at once and may already
    // have ended, and cleared the flag, when the call returns.
    if (!running_) {
        running_ = true;
        // Runs on by itself; the loop holds the queue until the last send has ended.
        auto draining = drain(shared_from_this());
        (void)draining;
    }
    return future;
}

std::optional<QFuture<SendQueue::Outcome>> SendQueue::retry(std::chrono::system_clock::time_point at) {
    if (unsent_.empty() || closed_) return std::nullopt;
    Item item = std::move(unsent_.front());
    unsent_.pop_front();
    item.takenAt = at;
    return take(std::move(item));
}

std::optional<SendQueue::Item> SendQueue::reclaim() {
    if (unsent_.empty()) return std::nullopt;
    Item item = std::move(unsent_.front());
    unsent_.pop_front();
    return item;
}

std::deque<SendQueue::Item> SendQueue::close() {
    closed_ = true;
    // The running send keeps its place until it ends.
    const std::size_t keep = running_ && !waiting_.empty() ? 1 : 0;
    std::deque<Item> dropped;
    while (waiting_.size() > keep) {
        // Taking from the back and pushing to the front keeps the order: with A running and B and
        // C behind it, the result is B, C.
        dropped.push_front(std::move(waiting_.back()));
        waiting_.pop_back();
        const std::shared_ptr<QPromise<Outcome>> promise = promises_.back();
        promises_.pop_back();
        promise->addResult(Outcome{});
        promise->finish();
    }
    return dropped;
}

QCoro::Task<void> SendQueue::drain(std::shared_ptr<SendQueue> self) {
    while (!self->waiting_.empty()) {
        Outcome outcome;
        try {
            // The item stays at the front while its send is awaited, so waiting() still lists it
            // and close() can spare it.
            auto sending = self->sender_(self->waiting_.front());
            outcome = co_await std::move(sending);
        } catch (const std::exception&) {
            outcome = Outcome{};
        }
        Item item = std::move(self->waiting_.front());
        self->waiting_.pop_front();
        const std::shared_ptr<QPromise<Outcome>> promise = self->promises_.front();
        self->promises_.pop_front();
        bool taken = false;
        try {
            // running_ is still true here, so a take() made from this callback only appends, and
            // the loop picks the text up.
            if (self->ended_) taken = self->ended_(item, outcome);
        } catch (const std::exception&) {
            taken = false;
        }
        if (!outcome.queued && !taken) self->unsent_.push_back(std::move(item));
        promise->addResult(outcome);
        promise->finish();
        if (self->closed_) break;
    }
    self->running_ = false;
}

}  // namespace tavik
