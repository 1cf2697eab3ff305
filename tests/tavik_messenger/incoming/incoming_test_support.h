#pragma once

// Shared pieces of the incoming-processing tests: processing results as the server sends them, a fake
// server answering from a map, and a wait on the event loop.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <boost/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/bytes.h"
#include "support/fake_client_ports.h"

namespace tavik::test {

// A finished result whose processing applied one step and produced `text`.
inline boost::json::object processedResult(std::string_view text,
                                           std::string_view contentType = "text/plain") {
    boost::json::object content;
    content["content_type"] = contentType;
    content["body"] = base64::encode(asBytes(text));
    content["transforms"] = boost::json::array();
    boost::json::object step;
    step["id"] = "translate";
    step["status"] = "applied";
    boost::json::object result;
    result["state"] = "complete";
    result["steps"] = boost::json::array{step};
    result["content"] = std::move(content);
    return result;
}

// 32 lowercase hex characters, distinct per n.
inline std::string messageIdFor(int n) {
    char text[33];
    std::snprintf(text, sizeof text, "%032x", n);
    return text;
}

// Answers POST incoming-results from `results` for the ids asked, like a server with processing on.
struct ProcessingServer {
    std::shared_ptr<FakeMessageTransport> transportPtr = std::make_shared<FakeMessageTransport>();
    FakeMessageTransport& transport = *transportPtr;
    std::map<std::string, boost::json::object> results;

    ProcessingServer() {
        transport.handler = [this](const RecordedRequest& request) {
            boost::json::object found;
            for (const auto& id : request.body->as_object().at("ids").as_array()) {
                const auto entry = results.find(std::string(id.as_string()));
                if (entry != results.end()) found[entry->first] = entry->second;
            }
            boost::json::object answer;
            answer["enabled"] = true;
            answer["results"] = std::move(found);
            return answer;
        };
    }

    // The ids of the index-th request.
    std::vector<std::string> idsOf(std::size_t index) const {
        std::vector<std::string> ids;
        for (const auto& id : transport.requests.at(index).body->as_object().at("ids").as_array())
            ids.emplace_back(id.as_string());
        return ids;
    }
};

inline bool waitFor(const std::function<bool()>& done, int milliseconds = 5000) {
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Keeps the event loop running for a while.
inline void pause(int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs what is due on the event loop now, zero-delay timers included.
inline void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace tavik::test
