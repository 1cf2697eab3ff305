#pragma once

// Hands work from GStreamer's threads to the Qt thread as queued calls, until closed. Made on the Qt thread;
// post() may be called from any thread, close() only from the Qt thread.

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <mutex>

namespace tavik::runner {

class GstBridge {
public:
    GstBridge() : receiver_(new QObject) {}
    ~GstBridge() { close(); }
    GstBridge(const GstBridge&) = delete;
    GstBridge& operator=(const GstBridge&) = delete;

    void post(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        if (receiver_) QMetaObject::invokeMethod(receiver_, std::move(work), Qt::QueuedConnection);
    }
    // Drops whatever is still queued: deleting the receiver discards its pending calls.
    void close() {
        QObject* receiver = nullptr;
        {
            std::lock_guard lock(mutex_);
            receiver = receiver_;
            receiver_ = nullptr;
        }
        delete receiver;
    }

private:
    std::mutex mutex_;
    QObject* receiver_;
};

}  // namespace tavik::runner
