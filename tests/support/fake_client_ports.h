#pragma once

// In-memory stand-ins for the reliable client's ports: a storage that keeps the last written text and can
// fail, and a transport that answers from a script and records what it was asked.

#include <qcoro/qcorotimer.h>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <stdexcept>

#include "message_pipeline/client/ports.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "support/gate.h"

namespace tavik::test {

class FakeClientStorage : public ClientStorage {
public:
    std::optional<std::string> stored;  // the file's text; none = no file
    int writes = 0;
    bool failWrites = false;
    // When set, every read and write waits here before it does anything.
    std::shared_ptr<Gate> gate;

    QCoro::Task<std::optional<boost::json::object>> read() override {
        if (gate) {
            auto waiting = gate->wait();
            co_await std::move(waiting);
        }
        if (!stored) co_return std::nullopt;
        co_return json::parseObject(*stored);
    }
    QCoro::Task<void> write(DocumentText document) override {
        if (gate) {
            auto waiting = gate->wait();
            co_await std::move(waiting);
        }
        if (failWrites) throw std::runtime_error("disk full");
        std::string documentJson = document.joined();
        // What was written must be a document the storage can read back.
        json::parseObject(documentJson);
        stored = std::move(documentJson);
        ++writes;
        co_return;
    }
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::optional<boost::json::value> body;
};

class FakeMessageTransport : public MessageTransport, public AttachmentTransport {
public:
    // Answers a request, or throws. Called in order for every request.
    using Handler = std::function<boost::json::object(const RecordedRequest&)>;
    Handler handler = [](const RecordedRequest&) -> boost::json::object {
        throw ConnectionError("no server");
    };
    std::vector<RecordedRequest> requests;
    std::vector<boost::json::object> uploads;
    std::function<void(const boost::json::object&)> onUpload = [](const boost::json::object&) {};
    bool metadata = false;
    // Suspends every request for this long, to let other callers queue up meanwhile.
    std::chrono::milliseconds delay{0};
    // When set, every request waits here after it was recorded.
    std::shared_ptr<Gate> gate;

    QCoro::Task<boost::json::object> request(std::string method, std::string path,
                                             std::optional<boost::json::value> body) override {
        RecordedRequest recorded{std::move(method), std::move(path), std::move(body)};
        requests.push_back(recorded);
        if (delay.count() > 0) co_await QCoro::sleepFor(delay);
        if (gate) {
            auto waiting = gate->wait();
            co_await std::move(waiting);
        }
        co_return handler(recorded);
    }
    bool syncMetadata() const override { return metadata; }
    QCoro::Task<void> uploadAttachment(boost::json::object upload) override {
        uploads.push_back(upload);
        onUpload(upload);
        co_return;
    }
};

}  // namespace tavik::test
