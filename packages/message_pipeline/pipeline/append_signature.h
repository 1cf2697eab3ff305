#pragma once

#include <string>

#include "message_pipeline/pipeline/message_transform.h"

namespace tavik {

// Appends a line feed and the signature ("— " and the user id, as the composer passes it).
class AppendSignature : public MessagePreprocessor {
public:
    explicit AppendSignature(std::string signature) : signature_(std::move(signature)) {}
    std::string id() const override { return "append-signature"; }
    QCoro::Task<MessageDraft> process(MessageDraft draft) override;

private:
    std::string signature_;
};

}  // namespace tavik
