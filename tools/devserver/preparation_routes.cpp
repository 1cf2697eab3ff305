/*
 * Answers a request to prepare an outgoing message, upper-casing its text when the configured
 * style asks for it. The handler checks the switch, the user and the message, and only then lets
 * the style choose between "unavailable", "not_required" and "ready". Only a "ready" answer
 * carries a processing id and a result.
 */
#include <QCryptographicHash>
#include <QString>

#include "devserver/route_groups.h"
#include "devserver/router.h"
#include "devserver/state.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/core/utf8.h"

namespace tavik::devserver {
namespace {

// A prefix test, so parameters may follow, as in "text/plain; charset=utf-8". It is
// case-sensitive.
bool isText(const std::string& contentType) {
    return contentType.starts_with("text/plain") || contentType.starts_with("text/markdown");
}

// The same request gives the same id, so a retry of it names the same run.
std::string processingId(const std::string& requestId, const std::string& body) {
    // The zero byte marks where the id ends: without it, "ab" with "c" and "a" with "bc" would
    // hash alike. The body is the Base64 text as received, not the decoded bytes.
    const std::string input = requestId + std::string(1, '\0') + body;
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(input.data(), static_cast<qsizetype>(input.size())), QCryptographicHash::Sha256);
    return hex::encode(ByteView(reinterpret_cast<const std::uint8_t*>(digest.constData()),
                                static_cast<std::size_t>(digest.size())));
}

boost::json::object status(const char* value) {
    boost::json::object answer;
    answer["status"] = value;
    return answer;
}

Reply prepare(State& state, const Request& request) {
    const State::OutgoingPreparation& options = state.outgoingPreparation;
    // Switched off, the server has no such step at all.
    if (!options.enabled) throw Refusal(404, "not_found");
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    const std::string requestId = json::requireString(body, "request_id");
    const auto& message = json::requireObject(body, "message");
    const std::string sender = json::requireString(message, "sender_id");
    const std::string recipient = json::requireString(message, "recipient_id");
    const std::string chatId = json::requireString(message, "chat_id");
    const std::string clientMessageId = json::requireString(message, "client_message_id");
    const auto& content = json::requireObject(message, "content");
    // Checked before the id formats, so a foreign sender gets 403 even when an id in the message
    // is malformed.
    if (sender != user.id) throw Refusal(403, "forbidden");
    // An empty chat_id is accepted; any other value must be an id.
    if (!ids::isId(requestId) || !ids::isId(clientMessageId) || !ids::isSimpleName(recipient) ||
        (!chatId.empty() && !ids::isId(chatId)) || json::requireInt(content, "version") != 1) {
        throw Refusal(400, "invalid_request");
    }
    const std::string contentType = json::requireString(content, "content_type");
    const std::string encoded = json::requireString(content, "body");
    const auto bytes = base64::tryDecode(encoded);
    if (!bytes) throw Refusal(400, "invalid_request");

    // Stands after the checks, so a malformed request is still refused while the style is
    // "unavailable".
    if (options.style == "unavailable") return Reply::json(status("unavailable"));
    const std::string text = toString(*bytes);
    // QString::fromStdString replaces invalid UTF-8, which would silently alter the text, so such
    // bytes are left alone here.
    if (options.style != "upper" || !isText(contentType) || !utf8::isValid(text))
        return Reply::json(status("not_required"));
    const QString original = QString::fromStdString(text);
    const QString upper = original.toUpper();
    // Text that upper-casing does not change, such as "OK 12", needs no result. The comparison is
    // on the whole string because toUpper may change its length: "ß" becomes "SS".
    if (upper == original) return Reply::json(status("not_required"));

    boost::json::object result;
    result["version"] = 1;
    result["content_type"] = contentType;
    result["body"] = base64::encode(asBytes(upper.toStdString()));
    result["transforms"] = boost::json::array();
    boost::json::object answer = status("ready");
    answer["processing_id"] = processingId(requestId, encoded);
    answer["result"] = std::move(result);
    return Reply::json(answer);
}

}  // namespace

void addPreparationRoutes(Router& router, State& state) {
    State* s = &state;
    router.add("POST", "/api/v1/messages/prepare-outgoing", [s](const Request& r) { return prepare(*s, r); });
}

}  // namespace tavik::devserver
