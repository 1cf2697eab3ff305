#pragma once

// Voice notes: a VoiceDescriptor that travels as the message content and a WAV body uploaded on its own,
// encrypted under a fresh key when the chat is end-to-end encrypted.

#include <qcoro/qcorotask.h>

#include <string_view>

#include "message_pipeline/attachments/attachment_binding.h"
#include "message_pipeline/attachments/attachment_body.h"
#include "message_pipeline/attachments/voice_descriptor.h"
#include "message_pipeline/core/bytes.h"
#include "message_pipeline/core/secure_bytes.h"

namespace tavik::attachments {

// Descriptor and upload for a WAV of voiceWav's form: FormatError("Invalid WAV") for any other bytes,
// FormatError("Recording too short") below 1 ms.
QCoro::Task<PreparedVoice> prepareVoice(Bytes wav, bool encrypted, AttachmentBinding binding);

// The checked descriptor of received text. FormatError("Invalid voice descriptor") for any rule broken,
// FormatError("Invalid voice key") for a key or nonce of the wrong length.
VoiceDescriptor parseVoice(std::string_view text, bool encrypted, std::string_view expectedId);

// The WAV bytes from a downloaded body. FormatError("Voice digest mismatch") when the length or SHA-256
// differs; the crypto module's error when the body does not authenticate under the binding;
// FormatError("Invalid WAV") or ("Voice duration mismatch") when the WAV is not the one described.
QCoro::Task<SecureBytes> openVoice(Bytes body, VoiceDescriptor descriptor, AttachmentBinding binding);

namespace detail {
// prepareVoice with the id, key and nonce given instead of drawn; for known-answer tests only.
PreparedVoice prepareVoice(Bytes wav, bool encrypted, const AttachmentBinding& binding, DrawnValues drawn);
}  // namespace detail

}  // namespace tavik::attachments
