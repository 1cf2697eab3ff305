/*
 * Builds a new draft from the trimmed text and keeps the old draft's content type.
 */
#include "message_pipeline/pipeline/trim_whitespace.h"

#include "message_pipeline/core/utf8.h"

namespace tavik {

QCoro::Task<MessageDraft> TrimWhitespace::process(MessageDraft draft) {
    co_return MessageDraft::fromText(utf8::trim(toString(draft.bytes())), draft.contentType());
}

}  // namespace tavik
