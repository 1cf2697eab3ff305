#pragma once

#include <QString>

#include <string>

#include "message_pipeline/core/errors.h"
#include "tavik_messenger/l10n/localized_text.h"

namespace tavik {

// The key layer's failure: a localised text to show and the key-dialog step that resolves it ("keys",
// "verify" or "history"). The text is kept by its key: a failure kept for later (a cached decode, a call's
// error line) reads in the language of the moment it is shown.
class DhError : public Error {
public:
    DhError(const QString& message, std::string action)
        : DhError(l10n::LocalizedText::fixed(message), std::move(action)) {}
    DhError(l10n::LocalizedText text, std::string action)
        : Error(text.text().toStdString()), text_(std::move(text)), action_(std::move(action)) {}

    QString message() const { return text_.text(); }
    const l10n::LocalizedText& text() const { return text_; }
    const std::string& action() const { return action_; }

private:
    l10n::LocalizedText text_;
    std::string action_;
};

}  // namespace tavik
