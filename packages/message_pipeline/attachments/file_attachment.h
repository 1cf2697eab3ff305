#pragma once

// File attachments: a FileDescriptor that travels as the message content and a body uploaded on its own,
// encrypted under a fresh key when the chat is end-to-end encrypted.

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "message_pipeline/attachments/attachment_binding.h"
#include "message_pipeline/attachments/attachment_body.h"
#include "message_pipeline/attachments/file_descriptor.h"
#include "message_pipeline/core/bytes.h"
#include "message_pipeline/core/secure_bytes.h"

namespace tavik::attachments {

inline constexpr std::size_t kMaxFileSize = 10485760;  // 10 MiB

// Descriptor and upload for `bytes` (1 byte to 10 MiB, else FormatError("File size must be 1 byte to
// 10 MiB")), named safeFileName(name); encrypted with AES-256-GCM under a new key when `encrypted`.
QCoro::Task<PreparedFile> prepareFile(Bytes bytes, std::string name, bool encrypted,
                                      AttachmentBinding binding);

// The checked descriptor of received text; `encrypted` is whether the chat encrypts and `expectedId` the
// message record's "attachment_id". FormatError("Invalid file descriptor") for any rule broken,
// FormatError("Invalid file key") for a key or nonce of the wrong length.
FileDescriptor parseFile(std::string_view text, bool encrypted, std::string_view expectedId);

// The file's bytes from a downloaded body. FormatError("File digest mismatch") when the body's length or
// SHA-256 differs from the descriptor; the crypto module's error when the body does not authenticate under
// the binding (another chat, sender, recipient, server or attachment id).
QCoro::Task<SecureBytes> openFileAttachment(Bytes body, FileDescriptor descriptor, AttachmentBinding binding);

namespace detail {
// prepareFile with the id, key and nonce given instead of drawn; for known-answer tests only.
PreparedFile prepareFile(Bytes bytes, std::string_view name, bool encrypted, const AttachmentBinding& binding,
                         DrawnValues drawn);
}  // namespace detail

}  // namespace tavik::attachments
