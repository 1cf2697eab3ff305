/*
 * Keeps one SendQueue per conversation key and answers questions across them. Only queue() creates
 * an entry; find() and firstUnsent() leave the map as it is.
 */
#include "tavik_messenger/chat/send_queue_book.h"

#include <utility>

namespace tavik {

std::shared_ptr<SendQueue> SendQueueBook::queue(const std::string& key) {
    std::shared_ptr<SendQueue>& queue = queues_[key];
    if (!queue) queue = make_(key);
    return queue;
}

std::shared_ptr<SendQueue> SendQueueBook::find(const std::string& key) const {
    const auto found = queues_.find(key);
    return found != queues_.end() ? found->second : nullptr;
}

const SendQueue::Item* SendQueueBook::firstUnsent(const std::string& key) const {
    const std::shared_ptr<SendQueue> queue = find(key);
    // The pointer refers into the queue's own deque, so it must not be used after that text is
    // retried or reclaimed or the queue is dropped.
    return queue && !queue->unsent().empty() ? &queue->unsent().front() : nullptr;
}

bool SendQueueBook::idle() const {
    for (const auto& [key, queue] : queues_) {
        if (!queue->waiting().empty()) return false;
    }
    return true;
}

void SendQueueBook::drop(const std::string& key) {
    const auto found = queues_.find(key);
    if (found == queues_.end()) return;
    // A send still running ends by itself, since its drain() holds the queue beyond the erase.
    found->second->close();
    queues_.erase(found);
}

std::map<std::string, std::deque<SendQueue::Item>> SendQueueBook::closeAll() {
    std::map<std::string, std::deque<SendQueue::Item>> held;
    for (auto& [key, queue] : queues_) {
        // Closing first fixes what is left: with A unsent, B running and C waiting, the result is
        // A, C.
        const std::deque<SendQueue::Item> waiting = queue->close();
        // reclaim() hands the unsent texts over oldest first; the waiting ones were typed after them.
        std::deque<SendQueue::Item> left;
        while (std::optional<SendQueue::Item> unsent = queue->reclaim()) left.push_back(std::move(*unsent));
        left.insert(left.end(), waiting.begin(), waiting.end());
        if (!left.empty()) held.emplace(key, std::move(left));
    }
    return held;
}

}  // namespace tavik
