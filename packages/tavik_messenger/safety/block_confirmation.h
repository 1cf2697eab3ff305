#pragma once

// Blocking a user from a screen: the confirmation (a dismissal counts as no), the request, and the outcome
// in the snack bar while the screen is still shown.

#include <qcoro/qcorotask.h>
#include <QWidget>

#include <memory>
#include <string>

#include "message_pipeline/client/ports.h"

namespace tavik::safety_ui {

QCoro::Task<void> blockUser(QWidget* context, std::shared_ptr<MessageTransport> transport,
                            std::string userId);

}  // namespace tavik::safety_ui
