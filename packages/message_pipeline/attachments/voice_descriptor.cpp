/*
 * Builds the JSON payload that describes a voice note, leaving the leading and trailing keys to
 * attachment writers and placing the duration between them.
 */
#include "message_pipeline/attachments/voice_descriptor.h"

#include "message_pipeline/attachments/attachment_body.h"

namespace tavik {

boost::json::object VoiceDescriptor::toJson() const {
    boost::json::object out;
    out.reserve(9);
    attachments::writeLeadingKeys(out, id, kMime);
    out.emplace("duration_ms", durationMs);
    attachments::writeTrailingKeys(out, encrypted, key, nonce, size, sha256);
    return out;
}

}  // namespace tavik
