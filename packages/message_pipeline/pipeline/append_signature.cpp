/*
 * Rebuilds the draft as text ending in the signature, keeping its content type; malformed UTF-8
 * throws instead.
 */
#include "message_pipeline/pipeline/append_signature.h"

namespace tavik {

QCoro::Task<MessageDraft> AppendSignature::process(MessageDraft draft) {
    std::string text = draft.text();
    text.push_back('\n');
    text += signature_;
    co_return MessageDraft::fromText(text, draft.contentType());
}

}  // namespace tavik
