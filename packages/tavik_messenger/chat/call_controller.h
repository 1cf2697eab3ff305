#pragma once

// The chat screen's audio calls. For now only the seam the screen needs: no call is ever tracked, nothing is
// busy and ending completes at once. Placing, answering and the call poll arrive with the calls work, behind
// this same interface.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tavik {

class ApiTransport;
class DhController;

// One tracked call as the server describes it.
struct CallRecord {
    std::string id;
    std::string chatId;
    std::string peer;
    std::string state;
};

// Lives in a shared_ptr: the screen drops it at disposal while an end may still run.
class CallController : public std::enable_shared_from_this<CallController> {
public:
    using ListenerId = std::uint64_t;

    static std::shared_ptr<CallController> create(std::shared_ptr<ApiTransport> transport,
                                                  std::shared_ptr<DhController> dh);
    CallController(std::shared_ptr<ApiTransport> transport, std::shared_ptr<DhController> dh);
    CallController(const CallController&) = delete;
    CallController& operator=(const CallController&) = delete;

    // The tracked call; none while no call runs.
    const std::optional<CallRecord>& call() const { return call_; }
    // A start, an accept or an end is under way.
    bool busy() const { return busy_; }
    // Ends the tracked call; never fails.
    QCoro::Task<void> end();
    // Stops listening and forgets the listeners; later operations do nothing.
    void dispose();
    bool disposed() const { return disposed_; }

    // Called after every change of call() or busy().
    ListenerId addListener(std::function<void()> listener);
    void removeListener(ListenerId id);

private:
    void notify();

    std::shared_ptr<ApiTransport> transport_;
    std::shared_ptr<DhController> dh_;
    std::optional<CallRecord> call_;
    bool busy_ = false;
    bool disposed_ = false;
    ListenerId nextId_ = 1;
    std::map<ListenerId, std::function<void()>> listeners_;
};

}  // namespace tavik
