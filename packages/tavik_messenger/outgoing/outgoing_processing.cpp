#include "tavik_messenger/outgoing/outgoing_processing.h"

#include <QString>
#include <boost/json/array.hpp>

#include <array>
#include <exception>
#include <string_view>
#include <utility>

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/core/utf8.h"
#include "message_pipeline/pipeline/message_envelope.h"
#include "tavik_messenger/outgoing/outgoing_preview_dialog.h"
#include "tavik_messenger/ui/one_shot.h"

namespace tavik::outgoing_processing {
namespace {

constexpr std::array<std::string_view, 4> kResultTypes{"text/plain", "text/plain; charset=utf-8",
                                                       "text/markdown", "text/markdown; charset=utf-8"};

bool isProcessingId(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

QString textOf(const MessageDraft& draft) {
    const Bytes& bytes = draft.bytes();
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<qsizetype>(bytes.size()));
}

// What one request came to: an answer, a failure, or the caller's cancellation (whichever came first).
struct PassOutcome {
    bool cancelled = false;
    std::optional<boost::json::object> answer;
    std::exception_ptr error;
};

// Runs on by itself after a cancellation: its late answer lands in a race nobody waits for any more.
QCoro::Task<void> runRequest(std::shared_ptr<MessageTransport> transport, boost::json::object body,
                             std::shared_ptr<ui::OneShot> race) {
    PassOutcome outcome;
    try {
        std::optional<boost::json::value> payload(std::move(body));
        auto requesting = transport->request("POST", kPath, std::move(payload));
        outcome.answer = co_await std::move(requesting);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    race->complete(std::move(outcome));
}

}  // namespace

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
    if (version == nullptr || !json::isInteger(*version) || version->to_number<std::int64_t>() != 1)
        throw invalid;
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
    if (bytes->size() > kMaxResultBytes) throw FormatError("Too large");
    if (!utf8::isValid(toString(*bytes))) throw invalid;
    return MessageDraft(std::move(*bytes), std::string(*contentType));
}

Offer readAnswer(const boost::json::object& answer) {
    Offer offer;
    const auto* status = json::stringAt(answer, "status");
    if (status != nullptr && *status == "not_required") {
        offer.notRequired = true;
        return offer;
    }
    // Any other status: nothing now, and nothing failed either.
    if (status == nullptr || *status != "ready") return offer;
    if (const auto* id = json::stringAt(answer, "processing_id"); id != nullptr && isProcessingId(*id))
        offer.processingId = std::string(*id);
    try {
        const auto* result = answer.if_contains("result");
        if (result == nullptr) throw FormatError("Invalid processed content");
        offer.processed = processedDraft(*result);
    } catch (const FormatError&) {
        offer.failed = true;
    }
    return offer;
}

QCoro::Task<std::optional<MessageDraft>> prepareOutgoing(QPointer<QWidget> context,
                                                         std::shared_ptr<MessageTransport> transport,
                                                         std::shared_ptr<ui::OneShot> cancel,
                                                         std::string chatId, BusyCallback onBusy,
                                                         MessageDraft draft, std::string recipientId,
                                                         std::string senderId) {
    const auto busy = [&onBusy](bool on) {
        if (onBusy) onBusy(on);
    };
    std::string requestId = ids::newId();
    const std::string clientMessageId = ids::newId();

    for (;;) {
        if (!context) co_return std::nullopt;
        busy(true);
        PassOutcome outcome;
        if (cancel && cancel->done()) {
            outcome.cancelled = true;
        } else {
            const auto race = ui::OneShot::make();
            if (cancel) {
                cancel->onComplete([weak = std::weak_ptr<ui::OneShot>(race)] {
                    PassOutcome cancelled;
                    cancelled.cancelled = true;
                    if (const auto shot = weak.lock()) shot->complete(std::move(cancelled));
                });
            }
            auto requesting = runRequest(
                transport, requestBody(requestId, clientMessageId, senderId, recipientId, chatId, draft),
                race);
            (void)requesting;
            ui::OneShot::Awaiter awaiter{race};
            const ui::PageResult result = co_await awaiter;
            if (const auto* came = std::any_cast<PassOutcome>(&result)) outcome = *came;
        }
        if (outcome.cancelled || !context) {
            busy(false);
            co_return std::nullopt;
        }

        Offer offer;
        if (outcome.error) {
            try {
                std::rethrow_exception(outcome.error);
            } catch (const ApiException& e) {
                if (e.status() == 404) {
                    // The server has no such step: the text goes out as written.
                    busy(false);
                    if (!context) co_return std::nullopt;
                    co_return draft;
                }
                offer.failed = true;
            } catch (...) {
                offer.failed = true;
            }
        } else if (outcome.answer) {
            offer = readAnswer(*outcome.answer);
        }
        busy(false);
        if (offer.notRequired) co_return draft;
        if (!context) co_return std::nullopt;

        std::optional<QString> processed;
        if (offer.processed) processed = textOf(*offer.processed);
        auto asking = previewOutgoing(context, transport, textOf(draft), processed, offer.processingId);
        const PreviewChoice choice = co_await std::move(asking);
        if (!context) co_return std::nullopt;
        switch (choice) {
            case PreviewChoice::Original:
                co_return draft;
            case PreviewChoice::Result:
                if (offer.processed) co_return *offer.processed;
                co_return std::nullopt;
            case PreviewChoice::Edit:
                co_return std::nullopt;
            case PreviewChoice::Retry:
                // A failed request is asked again as the same request; after an answer, as a new one.
                if (!offer.failed) requestId = ids::newId();
                break;
        }
    }
}

}  // namespace tavik::outgoing_processing
