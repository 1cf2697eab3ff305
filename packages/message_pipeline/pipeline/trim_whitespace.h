#pragma once

#include "message_pipeline/pipeline/message_transform.h"

namespace tavik {

// Removes leading and trailing Unicode whitespace (and U+FEFF); fails on malformed UTF-8.
class TrimWhitespace : public MessagePreprocessor {
public:
    std::string id() const override { return "trim-whitespace"; }
    QCoro::Task<MessageDraft> process(MessageDraft draft) override;
};

}  // namespace tavik
