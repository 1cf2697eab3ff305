#pragma once

// The server's preparation of an outgoing text in a cloud chat: the request and what an answer offers. The
// user's choice between the processed version and the original is outgoing_preparation.h.

#include <qcoro/qcorotask.h>
#include <boost/json/object.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "message_pipeline/client/ports.h"
#include "message_pipeline/pipeline/message_draft.h"

namespace tavik {

// The user's answer to an offered processed version.
enum class PreviewChoice { Original, Result, Retry, Edit };

}  // namespace tavik

namespace tavik::outgoing_processing {

inline constexpr const char* kPath = "/api/v1/messages/prepare-outgoing";
// Largest processed text the client takes, in bytes after base64 decoding.
inline constexpr std::size_t kMaxResultBytes = 65'536;

// What one answer of the server offers.
struct Offer {
    // A processed draft to choose instead of the original; none without one.
    std::optional<MessageDraft> processed;
    // The processing run behind `processed`, for a report; only a 64-character lowercase hex id is kept.
    std::optional<std::string> processingId;
    // The request failed (or its result broke the limits): a retry asks with the same request id.
    bool failed = false;
    // "not_required": the original goes out unchanged, without asking the user.
    bool notRequired = false;
};

// The request body for one pass: the request id, then the message with the draft as an envelope.
boost::json::object requestBody(const std::string& requestId, const std::string& clientMessageId,
                                const std::string& senderId, const std::string& recipientId,
                                const std::string& chatId, const MessageDraft& draft);

// Reads an answer. A "ready" answer whose result fails a check is a failed request.
Offer readAnswer(const boost::json::object& answer);

// The accepted processed draft of a "ready" answer's result; FormatError ("Invalid processed content" or
// "Too large") when the result breaks the limits.
MessageDraft processedDraft(const boost::json::value& result);

// Asks the server to prepare `draft`, sent as `clientMessageId`, and reads what it offers. A server without
// the step (404) offers nothing to choose: the draft goes as written (`notRequired`). Every other failure of
// the request passes on.
QCoro::Task<Offer> requestOffer(std::shared_ptr<MessageTransport> transport, std::string requestId,
                                std::string clientMessageId, std::string senderId, std::string recipientId,
                                std::string chatId, MessageDraft draft);

}  // namespace tavik::outgoing_processing
