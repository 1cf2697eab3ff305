#pragma once

// An account ("me") seeded with a stored document, a directory over it, and a transport that answers by
// method and path and can hold each answer back for its own time, so tests can make requests overlap.

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "support/error_of.h"
#include "support/fake_client_ports.h"
#include "support/gate.h"
#include "support/run_task.h"
#include "support/wait_until.h"
#include "tavik_messenger/directory/directory_controller.h"

namespace tavik::test {

namespace bj = boost::json;

inline const std::string kChatA(32, 'a');
inline const std::string kChatB(32, 'b');
inline const std::string kGroup(32, 'c');
inline const std::string kChannel(32, 'd');

class RoutedTransport : public MessageTransport {
public:
    using Answer = std::function<bj::object(const RecordedRequest&)>;
    // "GET /api/v1/chats" -> answer; unrouted requests fail with 404.
    std::map<std::string, Answer> routes;
    // Per request, in order: how long its answer is held back (none: at once).
    std::deque<std::chrono::milliseconds> delays;
    std::vector<RecordedRequest> requests;
    // When set, every answer waits here after it was picked.
    std::shared_ptr<Gate> gate;

    void reply(const std::string& route, bj::object answer) {
        routes[route] = [answer](const RecordedRequest&) { return answer; };
    }
    QCoro::Task<bj::object> request(std::string method, std::string path,
                                    std::optional<bj::value> body) override {
        RecordedRequest recorded{std::move(method), std::move(path), std::move(body)};
        requests.push_back(recorded);
        std::chrono::milliseconds delay{0};
        if (!delays.empty()) {
            delay = delays.front();
            delays.pop_front();
        }
        // Picks the answer when the request is made, as a server would.
        const auto it = routes.find(recorded.method + " " + recorded.path);
        if (it == routes.end()) {
            if (delay.count() > 0) co_await QCoro::sleepFor(delay);
            throw ApiException(404, "not_found");
        }
        bj::object answer = it->second(recorded);
        if (delay.count() > 0) co_await QCoro::sleepFor(delay);
        if (gate) {
            auto waiting = gate->wait();
            co_await std::move(waiting);
        }
        co_return answer;
    }
    bool syncMetadata() const override { return false; }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& r : requests)
            out.push_back(r.method + " " + r.path + (r.body ? " " + json::compact(*r.body) : ""));
        return out;
    }
};

inline bj::object directChat(const std::string& id, const std::string& creator, const std::string& peer,
                             const std::string& mode = "cloud") {
    return {{"id", id}, {"mode", mode}, {"creator_id", creator}, {"peer_id", peer}};
}

inline bj::object community(const std::string& id, const std::string& type, const std::string& role,
                            std::int64_t joined = 0) {
    return {{"id", id},
            {"type", type},
            {"mode", "cloud"},
            {"title", type + " " + role},
            {"creator_id", "owner"},
            {"viewer_role", role},
            {"viewer_joined_sequence", joined}};
}

// A stored message; `chat` "" for a legacy direct message; community messages get their type and recipient.
inline bj::object message(std::int64_t sequence, const std::string& sender, const std::string& recipient,
                          const std::string& chat = "", const std::string& chatType = "",
                          bool transformed = false) {
    bj::object content{{"version", 1},
                       {"content_type", "text/plain; charset=utf-8"},
                       {"body", "aGk="},
                       {"transforms", bj::array{}}};
    if (transformed) content["transforms"] = bj::array{bj::object{{"id", "dh-p256"}, {"version", 1}}};
    bj::object m{{"id", "m" + std::to_string(sequence)},
                 {"sequence", sequence},
                 {"sender_id", sender},
                 {"recipient_id", recipient},
                 {"content", content}};
    if (!chat.empty()) m["chat_id"] = chat;
    if (!chatType.empty()) {
        m["chat_type"] = chatType;
        m["recipient_id"] = "community:" + chat;
    }
    return m;
}

inline bj::object queued(const std::string& recipient, const std::string& chat = "") {
    bj::object e{{"sender_id", "me"},
                 {"recipient_id", recipient},
                 {"client_message_id", std::string(32, '0')},
                 {"content", bj::object{}}};
    if (!chat.empty()) e["chat_id"] = chat;
    return e;
}

inline QCoro::Task<void> together(QCoro::Task<void> first, QCoro::Task<void> second) {
    // Both already run (tasks start eagerly); this only waits for them.
    std::exception_ptr error;
    try {
        co_await std::move(first);
    } catch (...) {
        error = std::current_exception();
    }
    co_await std::move(second);
    if (error) std::rethrow_exception(error);
}

class DirectoryTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeClientStorage> storage = std::make_shared<FakeClientStorage>();
    std::shared_ptr<RoutedTransport> transport = std::make_shared<RoutedTransport>();
    std::shared_ptr<ReliableClient> client;
    std::shared_ptr<DirectoryController> dir;

    void SetUp() override { seed({}); }

    // Replaces the account by one holding this module, these messages and outbox entries.
    void seed(bj::object module, bj::array messages = {}, bj::array outbox = {}, std::int64_t cursor = -1) {
        if (cursor < 0) cursor = messages.empty() ? 0 : messages.back().at("sequence").as_int64();
        bj::object document{{"version", 1},
                            {"cursor", cursor},
                            {"outbox", outbox},
                            {"messages", messages},
                            {"user_id", "me"}};
        if (!module.empty()) document["modules"] = bj::object{{"directory-v1", module}};
        storage->stored = json::compact(document);
        dir.reset();
        client = ReliableClient::create(storage, nullptr, nullptr, "me");
        runTask(client->load());
        dir = DirectoryController::create(client, transport);
        storage->writes = 0;
    }
    bj::object module() { return dir->state(); }
    std::string moduleText() { return json::compact(dir->state()); }
    std::size_t outboxSize() { return client->document().outbox().size(); }
};

}  // namespace tavik::test
