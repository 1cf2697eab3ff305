#pragma once

// The send queues of an account's conversations, by conversation key. A queue is made on first use and goes
// with its chat; the composer owns them and changes them only through these methods.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tavik_messenger/chat/send_queue.h"

namespace tavik {

class SendQueueBook {
public:
    using Maker = std::function<std::shared_ptr<SendQueue>(const std::string& key)>;

    explicit SendQueueBook(Maker make) : make_(std::move(make)) {}

    // The conversation's queue, made on first use.
    std::shared_ptr<SendQueue> queue(const std::string& key);
    // The conversation's queue, or null while it has sent nothing.
    std::shared_ptr<SendQueue> find(const std::string& key) const;
    // The conversation's oldest text that came back and was not taken, or null.
    const SendQueue::Item* firstUnsent(const std::string& key) const;
    // Every text handed to a queue has ended.
    bool idle() const;
    // The chat is gone: the texts still waiting there go with it.
    void drop(const std::string& key);
    // The owner is going: every queue stops, and what each still holds (unsent, then waiting) is handed back
    // per conversation, oldest first; conversations holding nothing are left out.
    std::map<std::string, std::deque<SendQueue::Item>> closeAll();

private:
    Maker make_;
    std::map<std::string, std::shared_ptr<SendQueue>> queues_;
};

}  // namespace tavik
