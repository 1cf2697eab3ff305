/*
 * Guards the outgoing preview for a caller whose screen may go away, by checking the guarded
 * pointer on both sides of the wait.
 */
#include "tavik_messenger/outgoing/outgoing_preparation.h"

#include <utility>

#include "tavik_messenger/outgoing/outgoing_preview_dialog.h"

namespace tavik {

QCoro::Task<PreviewChoice> previewOutgoingText(QPointer<QWidget> context, std::shared_ptr<MessageTransport> transport,
                                               QString original, QString processed,
                                               std::optional<std::string> processingId) {
    if (!context) co_return PreviewChoice::Edit;
    auto asking = previewOutgoing(context, std::move(transport), std::move(original), std::move(processed),
                                  std::move(processingId));
    const PreviewChoice choice = co_await std::move(asking);
    // The widget can be destroyed while this coroutine is suspended, so a choice already made is
    // dropped.
    if (!context) co_return PreviewChoice::Edit;
    co_return choice;
}

}  // namespace tavik
