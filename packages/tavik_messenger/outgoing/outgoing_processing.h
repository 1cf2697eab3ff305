#pragma once

// The server's preparation of an outgoing text in a cloud chat: the server may offer a processed version,
// which the user compares with the original in the preview dialog before either is sent.

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QWidget>
#include <boost/json/object.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "message_pipeline/client/ports.h"
#include "message_pipeline/pipeline/message_draft.h"

namespace tavik::ui {
class OneShot;
}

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

using BusyCallback = std::function<void(bool busy)>;

// Asks the server to prepare `draft` and lets the user choose. Completes with the draft to send (the
// given one or the processed one), or none: the send stops and the composer keeps its text. None also when
// `context` is gone after any wait, or when `cancel` completes while a request runs (the request is then
// left to finish unread). `onBusy` gets true as each request starts and false when it ends, always before
// the dialog opens. A server without the step (404) sends the given draft unchanged; every other failure
// becomes the dialog without a processed version. Never fails.
QCoro::Task<std::optional<MessageDraft>> prepareOutgoing(QPointer<QWidget> context,
                                                         std::shared_ptr<MessageTransport> transport,
                                                         std::shared_ptr<ui::OneShot> cancel,
                                                         std::string chatId, BusyCallback onBusy,
                                                         MessageDraft draft, std::string recipientId,
                                                         std::string senderId);

}  // namespace tavik::outgoing_processing
