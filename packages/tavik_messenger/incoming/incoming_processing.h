#pragma once

// Polls the server for processed versions of received texts while their bubbles are on screen. One per
// signed-in account, shared by every bubble of the chat view.

#include <qcoro/qcorotask.h>
#include <QObject>
#include <boost/json/object.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "message_pipeline/client/ports.h"

class QTimer;

namespace tavik {

// The latest processing result of one watched message: none until the server has one. Every view of the
// message holds the same holder; it outlives an unwatch and then keeps its last value.
class IncomingResult : public QObject {
    Q_OBJECT
public:
    IncomingResult();

    const std::optional<boost::json::object>& value() const { return value_; }

    // Takes `value` and tells listeners, unless its compact JSON text equals the current one, so that an
    // unchanged result causes no rebuild. Returns whether it changed.
    bool setValue(std::optional<boost::json::object> value);

signals:
    void changed();

private:
    std::optional<boost::json::object> value_;
    std::string text_;  // compact JSON of value_, "null" for none
};

// Lives in a shared_ptr (made by `create`), with no QObject parent. A running poll holds it, and its
// transport, until the answer is applied; the owner may drop it at any time.
class IncomingProcessing : public QObject, public std::enable_shared_from_this<IncomingProcessing> {
    struct Private {
        explicit Private() = default;
    };

public:
    static constexpr std::size_t kBatchSize = 50;
    static constexpr std::chrono::milliseconds kDefaultPollInterval{5000};
    static constexpr const char* kPath = "/api/v1/messages/incoming-results";

    static std::shared_ptr<IncomingProcessing> create(std::shared_ptr<MessageTransport> transport);
    IncomingProcessing(Private, std::shared_ptr<MessageTransport> transport);
    ~IncomingProcessing() override;
    IncomingProcessing(const IncomingProcessing&) = delete;
    IncomingProcessing& operator=(const IncomingProcessing&) = delete;

    // Counts one more view of `messageId` and gives its shared holder. Starts the periodic poll when it is
    // not running and asks once right after the current event.
    std::shared_ptr<IncomingResult> watch(const std::string& messageId);
    // Counts one view less; the last one removes the id. With nothing watched the periodic poll stops.
    void unwatch(const std::string& messageId);

    // One polling step over the next batch of at most kBatchSize watched ids. Never fails. Returns at once
    // (nothing queued) while a request runs, once disabled, or with nothing watched.
    QCoro::Task<void> poll();

    // The period of the timer; takes effect at its next start.
    void setPollInterval(std::chrono::milliseconds interval) { interval_ = interval; }
    std::chrono::milliseconds pollInterval() const { return interval_; }

    bool busy() const { return busy_; }
    // The server has no processing of received messages; stays set for this object's life.
    bool disabled() const { return disabled_; }
    // The watched ids in polling order (order of first watch).
    const std::vector<std::string>& watchedIds() const { return order_; }
    int watchCount(const std::string& messageId) const;
    std::size_t cursor() const { return cursor_; }
    bool timerActive() const;

private:
    struct Watch {
        int count = 0;
        std::shared_ptr<IncomingResult> holder;
    };

    std::vector<std::string> nextBatch();
    void apply(const std::vector<std::string>& batch, const boost::json::object& answer);
    void disable();
    void stopTimer();
    void schedulePoll();

    std::shared_ptr<MessageTransport> transport_;
    std::unordered_map<std::string, Watch> watches_;
    std::vector<std::string> order_;
    std::unique_ptr<QTimer> timer_;
    std::chrono::milliseconds interval_ = kDefaultPollInterval;
    bool busy_ = false;
    bool disabled_ = false;
    bool pollScheduled_ = false;
    std::size_t cursor_ = 0;
};

}  // namespace tavik
