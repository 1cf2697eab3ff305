/*
 * Brings a request to the handler for its path and method and turns the outcome into a Reply. When
 * route returns a reply with `later`, run must do its work before settle asks for the final
 * answer. dispatch goes through all of this in one call on the calling thread and joins a list
 * answer into one body. Handlers and follow-up steps refuse by throwing, and answered maps the
 * exceptions to status codes.
 */
#include "devserver/router.h"

#include <QUrl>

#include "devserver/unique_keys.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace tavik::devserver {

std::optional<QByteArray> Request::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        // The first match wins when a header is repeated.
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return std::nullopt;
}

std::string Request::bearerToken() const {
    const auto value = header("Authorization");
    // A missing header and another scheme both give an empty token. The scheme is compared
    // case-sensitively, and 7 is the length of "Bearer ".
    if (!value || !value->startsWith("Bearer ")) return {};
    return value->mid(7).toStdString();
}

std::optional<QString> Request::queryValue(const QString& key) const {
    const QUrlQuery items(query);
    // Tells a missing key from an empty value: "a=" gives an empty string, not nullopt.
    if (!items.hasQueryItem(key)) return std::nullopt;
    return items.queryItemValue(key, QUrl::FullyDecoded);
}

boost::json::object Request::jsonBody() const {
    try {
        return json::parseObject(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    } catch (const Error&) {
        throw Refusal(400, "invalid_json");
    }
}

boost::json::object Request::strictJsonBody() const {
    // Searched in the raw text, because a parsed object holds each key only once.
    if (hasDuplicateKeys(std::string_view(body.constData(), static_cast<std::size_t>(body.size()))))
        throw Refusal(400, "duplicate_key");
    return jsonBody();
}

Reply Reply::json(const boost::json::object& object, int status) {
    return Reply{status, json::compact(object)};
}

Reply Reply::error(int status, const std::string& code) {
    boost::json::object body;
    body["error"] = code;
    return json(body, status);
}

Reply Reply::list(boost::json::object answer, std::string_view key, std::size_t count, AnswerBody::Item item) {
    const std::string whole = json::compact(answer);
    // Keys and strings are written with their quotes escaped inside, so the first `"key":[]` is the list's.
    const std::string empty = "\"" + std::string(key) + "\":[]";
    const std::size_t at = whole.find(empty);
    if (at == std::string::npos) throw StateError("No empty list under " + std::string(key));
    // Splits between the brackets, so the items can go in between: {"a":[],"n":1} with key "a" has
    // its match at 1, and the split at 6 gives {"a":[ and ],"n":1}.
    const std::size_t split = at + empty.size() - 1;
    Reply reply;
    reply.pieces = std::make_shared<const AnswerBody>(QByteArray::fromStdString(whole.substr(0, split)), count,
                                                      std::move(item),
                                                      QByteArray::fromStdString(whole.substr(split)));
    return reply;
}

void Router::add(const QByteArray& method, const QString& path, Handler handler) {
    routes_[path][method] = std::move(handler);
}

Reply Reply::after(std::function<void()> work, std::function<Reply()> then) {
    Reply reply;
    // Nothing runs yet; the two steps are only stored, with no failure so far.
    reply.later = std::make_shared<Later>(Later{std::move(work), std::move(then), nullptr});
    return reply;
}

namespace {

// A handler's step, its refusals and failures turned into answers.
template <typename Step>
Reply answered(Step step) {
    // The first fitting clause is taken, so std::exception must stay last, or it would turn the
    // refusals derived from it into 500.
    try {
        return step();
    } catch (const Refusal& refusal) {
        return Reply::error(refusal.status(), refusal.code());
    } catch (const TypeError&) {
        return Reply::error(400, "invalid_request");
    } catch (const FormatError&) {
        return Reply::error(400, "invalid_request");
    } catch (const ArgumentError&) {
        return Reply::error(400, "invalid_request");
    } catch (const std::exception&) {
        return Reply::error(500, "internal_error");
    }
}

}  // namespace

Reply Router::route(const Request& request) const {
    const auto route = routes_.find(request.path);
    if (route == routes_.end()) return Reply::error(404, "not_found");
    const auto handler = route->second.find(request.method);
    if (handler == route->second.end()) return Reply::error(405, "method_not_allowed");
    return answered([&] { return handler->second(request); });
}

void Router::run(Reply::Later& later) {
    try {
        later.work();
    } catch (...) {
        // Kept rather than thrown on, so that it does not escape the thread doing the work; settle
        // rethrows it inside answered, which maps it like a handler's own exception.
        later.failure = std::current_exception();
    }
}

Reply Router::settle(const Reply& routed) {
    if (!routed.later) return routed;
    return answered([&] {
        if (routed.later->failure) std::rethrow_exception(routed.later->failure);
        return routed.later->then();
    });
}

Reply Router::dispatch(const Request& request) const {
    const Reply routed = route(request);
    if (routed.later) run(*routed.later);
    Reply settled = settle(routed);
    // Checked after settle, because the follow-up step may be what produces the list.
    if (settled.pieces) {
        settled.body = settled.pieces->text();
        settled.pieces.reset();
    }
    return settled;
}

}  // namespace tavik::devserver
