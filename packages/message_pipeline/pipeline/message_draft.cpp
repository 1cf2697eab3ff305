/*
 * Copies the payload out as text and lets requireValid reject malformed UTF-8.
 */
#include "message_pipeline/pipeline/message_draft.h"

#include "message_pipeline/core/utf8.h"

namespace tavik {

std::string MessageDraft::text() const {
    std::string s = toString(bytes_);
    utf8::requireValid(s);
    return s;
}

}  // namespace tavik
