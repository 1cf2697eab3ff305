/*
 * Polls the server for processed versions of the watched messages and hands each answer to the
 * holder shared by that message's watchers. watch() and unwatch() count watchers per id and keep
 * order_, the list of distinct ids, from which poll() takes one batch at a time. A repeating timer
 * runs while something is watched, and a zero-delay poll serves new watches sooner. A 404 or an
 * answer with "enabled" false stops the polling.
 */
#include "tavik_messenger/incoming/incoming_processing.h"

#include <QTimer>
#include <boost/json/array.hpp>

#include <algorithm>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace tavik {

namespace {

// Stands for an absent value in text_; it cannot equal a serialized object, which starts with a
// brace.
constexpr const char* kNoValueText = "null";

}  // namespace

IncomingResult::IncomingResult() : text_(kNoValueText) {}

// Changes are detected by comparing serialized text, so setting none on a fresh holder emits
// nothing. Both members are updated before the signal, so listeners already read the new value.
bool IncomingResult::setValue(std::optional<boost::json::object> value) {
    std::string text = value ? json::compact(*value) : std::string(kNoValueText);
    if (text == text_) return false;
    value_ = std::move(value);
    text_ = std::move(text);
    emit changed();
    return true;
}

// The object has to live in a shared_ptr, because poll() calls shared_from_this().
std::shared_ptr<IncomingProcessing> IncomingProcessing::create(std::shared_ptr<MessageTransport> transport) {
    return std::make_shared<IncomingProcessing>(Private(), std::move(transport));
}

IncomingProcessing::IncomingProcessing(Private, std::shared_ptr<MessageTransport> transport)
    : transport_(std::move(transport)) {}

IncomingProcessing::~IncomingProcessing() = default;

// A second watch of the same id raises the count and returns the same holder, so order_ lists the
// id once and it is asked for once.
std::shared_ptr<IncomingResult> IncomingProcessing::watch(const std::string& messageId) {
    auto [entry, added] = watches_.try_emplace(messageId);
    if (added) {
        entry->second.holder = std::make_shared<IncomingResult>();
        order_.push_back(messageId);
    }
    ++entry->second.count;
    std::shared_ptr<IncomingResult> holder = entry->second.holder;

    if (!timer_ && !disabled_) {
        timer_ = std::make_unique<QTimer>();
        timer_->setInterval(interval_);
        connect(timer_.get(), &QTimer::timeout, this, [this] { poll(); });
        timer_->start();
    }
    schedulePoll();
    return holder;
}

// Only the last watcher removes the id from both watches_ and order_, which must name the same
// ids. An unknown id changes neither.
void IncomingProcessing::unwatch(const std::string& messageId) {
    const auto entry = watches_.find(messageId);
    if (entry != watches_.end() && entry->second.count > 1) {
        --entry->second.count;
        return;
    }
    // The holder itself stays with whoever still has it, with its last value.
    if (entry != watches_.end()) watches_.erase(entry);
    order_.erase(std::remove(order_.begin(), order_.end(), messageId), order_.end());
    if (order_.empty()) stopTimer();
}

int IncomingProcessing::watchCount(const std::string& messageId) const {
    const auto entry = watches_.find(messageId);
    return entry == watches_.end() ? 0 : entry->second.count;
}

bool IncomingProcessing::timerActive() const {
    return timer_ && timer_->isActive();
}

void IncomingProcessing::stopTimer() {
    if (timer_) {
        timer_->stop();
        timer_.reset();
    }
}

void IncomingProcessing::schedulePoll() {
    // Watches made during one event share one poll: all but the first would find it busy anyway.
    if (pollScheduled_ || disabled_) return;
    pollScheduled_ = true;
    // With this object as context, the shot is dropped if the object is destroyed first.
    QTimer::singleShot(0, this, [this] {
        pollScheduled_ = false;
        poll();
    });
}

// Watches and their last values stay in place, but watch() starts no timer and poll() returns at
// once while the flag is set.
void IncomingProcessing::disable() {
    disabled_ = true;
    stopTimer();
}

// Goes round the ids so that each gets its turn. With 5 ids and a batch size of 2, the positions
// are 0 1, then 2 3, then 4 0, then 1 2. order_ must not be empty, or the modulo divides by zero;
// poll() checks that.
std::vector<std::string> IncomingProcessing::nextBatch() {
    const std::size_t count = order_.size();
    // Ids may have been removed since the last batch, leaving the cursor past the end.
    cursor_ %= count;
    const std::size_t size = std::min(count, kBatchSize);
    std::vector<std::string> batch;
    batch.reserve(size);
    for (std::size_t i = 0; i < size; ++i) batch.push_back(order_[(cursor_ + i) % count]);
    cursor_ += size;
    return batch;
}

QCoro::Task<void> IncomingProcessing::poll() {
    // One request runs at a time; a tick that arrives during it is skipped.
    if (busy_ || disabled_ || order_.empty()) co_return;
    // Held until the answer is applied, also when the owner lets go meanwhile; the transport with it.
    const auto self = shared_from_this();
    busy_ = true;
    // A copy, since order_ may change while the request is under way.
    const std::vector<std::string> batch = nextBatch();

    std::optional<boost::json::object> answer;
    bool notFound = false;
    try {
        boost::json::array ids;
        for (const auto& id : batch) ids.emplace_back(id);
        boost::json::object body;
        body["ids"] = std::move(ids);
        std::optional<boost::json::value> bodyValue(std::move(body));
        auto requesting = transport_->request("POST", kPath, std::move(bodyValue));
        answer = co_await std::move(requesting);
    } catch (const ApiException& e) {
        notFound = e.status() == 404;
    } catch (...) {
        // Network trouble, time-outs, unreadable answers: the next tick asks again.
    }
    // Reached after failures too; left set, it would block each later poll.
    busy_ = false;
    if (notFound) {
        disable();
    } else if (answer) {
        apply(batch, *answer);
    }
}

// An id in the batch without an object in the results gets none, which clears an earlier value.
void IncomingProcessing::apply(const std::vector<std::string>& batch, const boost::json::object& answer) {
    // Only an explicit boolean false disables polling; a missing or differently typed field does
    // not.
    if (const auto* enabled = answer.if_contains("enabled");
        enabled && enabled->is_bool() && !enabled->get_bool()) {
        disable();
        return;
    }
    static const boost::json::object kNoResults;
    const auto* resultsValue = answer.if_contains("results");
    const boost::json::object& results =
        resultsValue && resultsValue->is_object() ? resultsValue->get_object() : kNoResults;

    // Listeners run synchronously and may unwatch ids meanwhile; the running poll keeps this object.
    for (const auto& id : batch) {
        // Looked up afresh for each id, because a listener of an earlier one may have removed it.
        const auto entry = watches_.find(id);
        if (entry == watches_.end()) continue;
        std::optional<boost::json::object> value;
        if (const auto* result = results.if_contains(id); result && result->is_object())
            value = result->get_object();
        // Own reference, as a listener may unwatch this id and erase the entry while setValue() is
        // still running.
        std::shared_ptr<IncomingResult> holder = entry->second.holder;
        holder->setValue(std::move(value));
    }
}

}  // namespace tavik
