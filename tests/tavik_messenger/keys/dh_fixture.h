/*
 * Runs DH key operations against memory instead of a network: each account's client and controller
 * send requests to a transport that answers from one shared set of published keys. An account
 * first writes its stored document, then loads a client from it and puts a controller on that
 * client. A later reopen therefore carries over only what the storage and the shared directory
 * hold. Failures are staged through the directory's fields, which apply to whichever account sends
 * the request. The other helpers build chat and message records and turn thrown errors into
 * comparable values.
 */
#pragma once

// Accounts with their own DH controller over one in-memory key server, so that what one account seals
// another can open, and rotations, interruptions and outages can be staged.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/crypto/sha256.h"
#include "message_pipeline/dh/dh_helpers.h"
#include "support/fake_client_ports.h"
#include "support/gate.h"
#include "support/run_task.h"
#include "support/wait_until.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik::test {

namespace bj = boost::json;

inline const std::string kOrigin = "https://keys.test";
inline const std::string kDhChat(32, 'a');
inline const std::string kCloudChat(32, 'b');
inline const std::string kPassword = "correct horse battery";

// The server's published keys, shared by every account.
struct KeyDirectory {
    std::map<std::string, std::string> keys;
    bool down = false;                       // every key request fails as a connection error
    bool failRotate = false;                 // the rotation request fails after nothing was applied
    std::optional<bj::object> cancelAnswer;  // what the rotation cancel answers; default "cancelled"
    std::vector<std::string> log;            // "<user> <method> <path>"
    std::shared_ptr<Gate> gate;              // when set, every answer waits here
};

// One per account. The user given at construction is the identity that publishing and rotation
// write under; the request body cannot name another.
class KeyTransport : public MessageTransport {
public:
    KeyTransport(std::shared_ptr<KeyDirectory> directory, std::string user)
        : directory_(std::move(directory)), user_(std::move(user)) {}

    QCoro::Task<bj::object> request(std::string method, std::string path,
                                    std::optional<bj::value> body) override {
        // Logged before the gate and before any failure, so the log also shows requests that are
        // still held or go on to fail.
        directory_->log.push_back(user_ + " " + method + " " + path);
        // The local copy keeps the gate alive for this request even if the test clears the
        // directory's gate meanwhile.
        if (auto gate = directory_->gate) {
            auto waiting = gate->wait();
            co_await std::move(waiting);
        }
        // Computed only after the wait, so keys or failure flags changed while a request is held
        // decide its answer.
        co_return answer(method, path, body ? body->as_object() : bj::object{});
    }
    bool syncMetadata() const override { return false; }

private:
    bj::object answer(const std::string& method, const std::string& path, const bj::object& body) {
        KeyDirectory& d = *directory_;
        // Comes before the outage check, so message polling still gets an empty page while key
        // requests fail.
        if (path.starts_with("/api/v1/messages?"))
            return {{"next_cursor", 0}, {"messages", bj::array{}}, {"has_more", false}};
        if (d.down) throw ConnectionError("offline");
        const std::string prefix = "/api/v1/keys?user_id=";
        if (method == "GET" && path.starts_with(prefix)) {
            const std::string user = path.substr(prefix.size());
            const auto it = d.keys.find(user);
            if (it == d.keys.end()) throw ApiException(404, "not_found");
            return {{"_id", user},
                    {"public_key", it->second},
                    {"fingerprint", dh_helpers::publicFingerprint(it->second)}};
        }
        if (method == "POST" && path == "/api/v1/keys") {
            d.keys[user_] = std::string(body.at("public_key").as_string());
            return {};
        }
        if (method == "POST" && path == "/api/v1/keys/rotate") {
            if (d.failRotate) throw ApiException(503, "unavailable");
            // A compare and swap: with K1 published, a request from K1 to K2 stores K2, and
            // sending the same request again gives 409 because K1 is no longer current.
            if (d.keys[user_] != body.at("previous_key").as_string()) throw ApiException(409, "conflict");
            d.keys[user_] = std::string(body.at("public_key").as_string());
            return {};
        }
        if (method == "POST" && path == "/api/v1/keys/rotation/cancel") {
            if (d.cancelAnswer) return *d.cancelAnswer;
            // Echoes the caller's own previous key and leaves the directory untouched.
            return {{"state", "cancelled"}, {"public_key", body.at("previous_key")}};
        }
        throw ApiException(404, "not_found");
    }

    std::shared_ptr<KeyDirectory> directory_;
    std::string user_;
};

inline bj::object directChat(const std::string& id, const std::string& creator, const std::string& peer,
                             const std::string& mode) {
    return {{"id", id}, {"type", "direct"}, {"mode", mode}, {"creator_id", creator}, {"peer_id", peer}};
}

// The chats "alice" and "bob" share: one "dh" and one "cloud".
inline bj::object sharedChats() {
    // Alice is the creator whichever account holds these chats, so in bob's account the peer is
    // bob himself.
    return {{"chats", bj::object{{kDhChat, directChat(kDhChat, "alice", "bob", "dh")},
                                 {kCloudChat, directChat(kCloudChat, "alice", "bob", "cloud")}}}};
}

struct Account {
    std::string user;
    std::shared_ptr<FakeClientStorage> storage = std::make_shared<FakeClientStorage>();
    std::shared_ptr<KeyTransport> transport;
    std::shared_ptr<ReliableClient> client;
    std::shared_ptr<DhController> dh;

    // `user` is declared before `transport`, so it already holds the moved id when the transport
    // copies it.
    Account(std::shared_ptr<KeyDirectory> directory, std::string id,
            bj::object directory_module = sharedChats(), bj::array outbox = {})
        : user(std::move(id)), transport(std::make_shared<KeyTransport>(std::move(directory), user)) {
        bj::object document{
            {"version", 1}, {"cursor", 0}, {"outbox", outbox}, {"messages", bj::array{}}, {"user_id", user}};
        // Passing an empty object leaves "modules" out altogether instead of storing an empty
        // directory.
        if (!directory_module.empty()) document["modules"] = bj::object{{"directory-v1", directory_module}};
        storage->stored = json::compact(document);
        reopen();
    }
    // A new session on the same account file: a new client and controller, locked.
    void reopen() {
        // Storage and transport are kept. The client must finish loading before the new controller
        // is created on it.
        dh.reset();
        client = ReliableClient::create(storage, transport, nullptr, user);
        runTask(client->load());
        dh = DhController::create(client, transport, kOrigin);
    }
    bj::object module() const { return client->moduleSnapshot(DhController::kModuleName); }
};

// A stored message record for an envelope sent from `sender` to `recipient`.
inline bj::object record(const MessageEnvelope& envelope, const std::string& sender,
                         const std::string& recipient, const std::string& chat,
                         const std::string& clientMessageId) {
    std::string material = sender;
    // The zero byte keeps the two parts apart: without it "ab" with "c" would hash the same as "a"
    // with "bc".
    material.push_back('\0');
    material += clientMessageId;
    bj::object m{{"id", hex::encode(crypto::sha256(toBytes(material)))},
                 {"sequence", 1},
                 {"sender_id", sender},
                 {"recipient_id", recipient},
                 {"client_message_id", clientMessageId},
                 {"content", envelope.toJson()}};
    if (!chat.empty()) m["chat_id"] = chat;
    return m;
}

// What a failed operation threw: the DhError's text and action, else the error's text.
struct Failure {
    std::string text;
    std::string action;
    bool operator==(const Failure&) const = default;
};

inline Failure dhFailure(std::string_view key, std::string action = "keys") {
    return {l10n::tr(key).toStdString(), std::move(action)};
}

// Drops the task's result and reports success as "ok" with no action, so one equality check covers
// both outcomes. Anything thrown that is not a DhError or std::exception passes through.
template <typename T>
Failure failureOf(QCoro::Task<T>&& task) {
    try {
        runTask(std::move(task));
        return {"ok", ""};
    } catch (const DhError& e) {
        return {e.message().toStdString(), e.action()};
    } catch (const std::exception& e) {
        return {e.what(), ""};
    }
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Failure
// for mismatches to print readably.
inline void PrintTo(const Failure& f, std::ostream* os) {
    *os << "{" << f.text << ", " << f.action << "}";
}

}  // namespace tavik::test
