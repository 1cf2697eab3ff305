#include "tavik_messenger/outgoing/outgoing_preparation.h"

#include <QString>

#include <exception>
#include <utility>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/ids.h"
#include "tavik_messenger/outgoing/outgoing_preview_dialog.h"
#include "tavik_messenger/ui/one_shot.h"

namespace tavik::outgoing_processing {
namespace {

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
