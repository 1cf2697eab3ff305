#pragma once

// The server's preparation of an outgoing text in a cloud chat: the server may offer a processed version,
// which the user compares with the original in the preview dialog before either is sent.

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "message_pipeline/client/ports.h"
#include "tavik_messenger/outgoing/outgoing_processing.h"

namespace tavik::ui {
class OneShot;
}

namespace tavik::outgoing_processing {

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
