/*
 * Writes a file descriptor as JSON, with the file's name between the shared leading keys and the
 * encryption, size and digest keys.
 */
#include "message_pipeline/attachments/file_descriptor.h"

#include "message_pipeline/attachments/attachment_body.h"

namespace tavik {

boost::json::object FileDescriptor::toJson() const {
    boost::json::object out;
    out.reserve(9);
    attachments::writeLeadingKeys(out, id, kMime);
    out.emplace("name", name);
    attachments::writeTrailingKeys(out, encrypted, key, nonce, size, sha256);
    return out;
}

}  // namespace tavik
