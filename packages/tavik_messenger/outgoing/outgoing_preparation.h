#pragma once

// The user's choice when the server offered a processed version of a text being sent in a cloud chat: the
// preview dialog over the screen that asks.

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "message_pipeline/client/ports.h"
#include "tavik_messenger/outgoing/outgoing_processing.h"

namespace tavik {

// Shows the preview of `original` and `processed` over `context`. Edit when `context` is gone before or
// while the dialog is up: nothing is sent without the user's choice.
QCoro::Task<PreviewChoice> previewOutgoingText(QPointer<QWidget> context, std::shared_ptr<MessageTransport> transport,
                                               QString original, QString processed,
                                               std::optional<std::string> processingId);

}  // namespace tavik
