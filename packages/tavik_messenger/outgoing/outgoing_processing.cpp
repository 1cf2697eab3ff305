/*
 * Asks the server to prepare an outgoing draft and turns its reply into an Offer. requestOffer()
 * sends what requestBody() builds and gives the answer to readAnswer(), which runs a "ready"
 * result through processedDraft(). A malformed result ends as a failed offer, whereas request
 * errors other than 404 reach the caller as exceptions.
 */
#include "tavik_messenger/outgoing/outgoing_processing.h"

#include <boost/json/array.hpp>

#include <array>
#include <string_view>
#include <utility>

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/core/utf8.h"
#include "message_pipeline/pipeline/message_envelope.h"

namespace tavik::outgoing_processing {
namespace {

// Compared as whole strings, without trimming or lower-casing: "text/plain;charset=utf-8", lacking
// the space, is refused.
constexpr std::array<std::string_view, 4> kResultTypes{"text/plain", "text/plain; charset=utf-8",
                                                       "text/markdown", "text/markdown; charset=utf-8"};

bool isProcessingId(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

// The first five parameters share one type, so swapped ids compile without complaint; keep the
// order when calling. The draft's bytes travel as base64 inside a version 1 envelope.
boost::json::object requestBody(const std::string& requestId, const std::string& clientMessageId,
                                const std::string& senderId, const std::string& recipientId,
                                const std::string& chatId, const MessageDraft& draft) {
    MessageEnvelope content;
    content.version = 1;
    content.contentType = draft.contentType();
    content.body = base64::encode(draft.bytes());
    boost::json::object message;
    message["sender_id"] = senderId;
    message["recipient_id"] = recipientId;
    message["chat_id"] = chatId;
    message["client_message_id"] = clientMessageId;
    message["content"] = content.toJson();
    boost::json::object body;
    body["request_id"] = requestId;
    body["message"] = std::move(message);
    return body;
}

MessageDraft processedDraft(const boost::json::value& result) {
    const FormatError invalid("Invalid processed content");
    if (!result.is_object()) throw invalid;
    const boost::json::object& object = result.get_object();
    const auto* version = object.if_contains("version");
    // isInteger() has to come first: to_number() on a value that is not a number throws Boost's
    // own exception, not the FormatError that readAnswer() catches.
    if (version == nullptr || !json::isInteger(*version) || version->to_number<std::int64_t>() != 1)
        throw invalid;
    // A missing field, null and an empty array all mean untransformed content; an array with even
    // one entry is refused.
    if (const auto* transforms = object.if_contains("transforms");
        transforms != nullptr && !transforms->is_null()) {
        if (!transforms->is_array() || !transforms->get_array().empty()) throw invalid;
    }
    const auto* contentType = json::stringAt(object, "content_type");
    if (contentType == nullptr) throw invalid;
    bool known = false;
    for (const std::string_view type : kResultTypes) known = known || *contentType == type;
    if (!known) throw invalid;
    const auto* body = json::stringAt(object, "body");
    if (body == nullptr) throw invalid;
    // Rather than decoding a huge text to find it too large.
    if (body->size() > base64::encodedLength(kMaxResultBytes)) throw FormatError("Too large");
    std::optional<Bytes> bytes = base64::tryDecode(*body);
    if (!bytes) throw invalid;
    // The check before decoding is not exact: in padded base64 65,536 bytes take 87,384
    // characters, but that length can hold up to 65,538 bytes. The decoded size therefore decides.
    if (bytes->size() > kMaxResultBytes) throw FormatError("Too large");
    if (!utf8::isValid(toString(*bytes))) throw invalid;
    return MessageDraft(std::move(*bytes), std::string(*contentType));
}

// "not_required" sets notRequired, and "ready" sets either processed or failed. A missing or
// different status returns the default Offer with neither flag set.
Offer readAnswer(const boost::json::object& answer) {
    Offer offer;
    const auto* status = json::stringAt(answer, "status");
    if (status != nullptr && *status == "not_required") {
        offer.notRequired = true;
        return offer;
    }
    // Any other status: nothing now, and nothing failed either.
    if (status == nullptr || *status != "ready") return offer;
    // A malformed id does not spoil the result: the processed text is still offered, only without
    // an id to report it by.
    if (const auto* id = json::stringAt(answer, "processing_id"); id != nullptr && isProcessingId(*id))
        offer.processingId = std::string(*id);
    // A missing result throws inside the try, so it takes the same path to `failed` as a result
    // that processedDraft() rejects.
    try {
        const auto* result = answer.if_contains("result");
        if (result == nullptr) throw FormatError("Invalid processed content");
        offer.processed = processedDraft(*result);
    } catch (const FormatError&) {
        offer.failed = true;
    }
    return offer;
}

// Parameters are taken by value because the coroutine still uses them after suspending, when
// references to the caller's arguments could dangle.
QCoro::Task<Offer> requestOffer(std::shared_ptr<MessageTransport> transport, std::string requestId,
                                std::string clientMessageId, std::string senderId, std::string recipientId,
                                std::string chatId, MessageDraft draft) {
    Offer offer;
    try {
        std::optional<boost::json::value> body(
            requestBody(requestId, clientMessageId, senderId, recipientId, chatId, draft));
        auto requesting = transport->request("POST", kPath, std::move(body));
        const std::optional<boost::json::object> answer = co_await std::move(requesting);
        // An empty answer keeps the default Offer: nothing to choose, and not marked as failed.
        if (answer) offer = readAnswer(*answer);
    } catch (const ApiException& e) {
        if (e.status() != 404) throw;
        offer.notRequired = true;
    }
    co_return offer;
}

}  // namespace tavik::outgoing_processing
