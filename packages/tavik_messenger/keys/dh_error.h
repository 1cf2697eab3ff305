#pragma once

#include <QString>

#include <string>

#include "message_pipeline/core/errors.h"

namespace tavik {

// The key layer's failure: a localised text to show and the key-dialog step that resolves it ("keys",
// "verify" or "history").
class DhError : public Error {
public:
    DhError(const QString& message, std::string action)
        : Error(message.toStdString()), message_(message), action_(std::move(action)) {}

    const QString& message() const { return message_; }
    const std::string& action() const { return action_; }

private:
    QString message_;
    std::string action_;
};

}  // namespace tavik
