#pragma once

// The server's routing: each endpoint group adds its handlers here (see route_groups.h). A handler turns one
// request into one JSON answer; refusals are thrown as Refusal and become {"error": code} answers.

#include <QByteArray>
#include <QString>
#include <QUrlQuery>
#include <boost/json/object.hpp>

#include "devserver/answer_body.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::devserver {

using HeaderList = std::vector<std::pair<QByteArray, QByteArray>>;

// One request as the server saw it; also what the request log keeps.
struct Request {
    QByteArray method;
    QString path;
    // The query as it came, percent-encoding kept.
    QString query;
    HeaderList headers;
    QByteArray body;

    // The value of the first header of that name (case-insensitive), if any.
    std::optional<QByteArray> header(const QByteArray& name) const;
    // The token of an "Authorization: Bearer <token>" header, or empty.
    std::string bearerToken() const;
    // The decoded value of a query item, if present.
    std::optional<QString> queryValue(const QString& key) const;
    // The body as a JSON object; Refusal 400 "invalid_json" otherwise.
    boost::json::object jsonBody() const;
    // As jsonBody, and Refusal 400 "duplicate_key" when an object of the body names a key twice: for bodies
    // that carry credentials, where "the last one wins" would let two readers see two passwords.
    boost::json::object strictJsonBody() const;
};

struct Reply {
    // Slow work an answer waits for (a password hash): `work` runs on a worker thread and touches only what
    // it captured; `then` runs after it on the server's thread, where the state lives, and gives the answer.
    struct Later {
        std::function<void()> work;
        std::function<Reply()> then;
        std::exception_ptr failure;  // what `work` threw
    };

    int status = 200;
    // Compact JSON text.
    std::string body;
    // Instead of `body`, for an answer that may be large: its text made piece by piece as the connection
    // takes it (see Reply::list).
    std::shared_ptr<const AnswerBody> pieces;
    // Set when the answer is still to come: see Router::route.
    std::shared_ptr<Later> later;

    static Reply json(const boost::json::object& object, int status = 200);
    static Reply error(int status, const std::string& code);
    static Reply after(std::function<void()> work, std::function<Reply()> then);
    // `answer` (whose `key` holds an empty list) with `count` items in that list, item(i) making the compact
    // text of each: the same text as Reply::json of the whole, made piece by piece.
    static Reply list(boost::json::object answer, std::string_view key, std::size_t count, AnswerBody::Item item);
};

// A refusal of the request: answered with `status` and {"error": code}.
class Refusal : public std::runtime_error {
public:
    Refusal(int status, std::string code)
        : std::runtime_error(code), status_(status), code_(std::move(code)) {}
    int status() const { return status_; }
    const std::string& code() const { return code_; }

private:
    int status_;
    std::string code_;
};

class Router {
public:
    using Handler = std::function<Reply(const Request&)>;

    // One handler per method and exact path (the query does not take part).
    void add(const QByteArray& method, const QString& path, Handler handler);
    // 404 "not_found" for an unknown path, 405 "method_not_allowed" for a known path with another method,
    // 400 "invalid_request" when a handler's JSON reader refuses the body, 500 "internal_error" otherwise.
    // Slow work is done on the calling thread, and an answer made in pieces comes whole in `body`.
    Reply dispatch(const Request& request) const;
    // As dispatch, but an answer that waits for slow work comes back with `later` set: the caller runs
    // later->work (see run) off its thread, then settle on its thread for the answer.
    Reply route(const Request& request) const;
    // Runs the slow work of a routed answer, keeping what it throws for settle.
    static void run(Reply::Later& later);
    // The answer of a routed reply whose work has run, refusals answered as dispatch does.
    static Reply settle(const Reply& routed);

private:
    std::map<QString, std::map<QByteArray, Handler>> routes_;
};

}  // namespace tavik::devserver
