#pragma once
// The payload of a call signal: {"type", "sdp"} as UTF-8 JSON, carried with its own content type.

#include <cstddef>
#include <string>
#include <string_view>

#include "message_pipeline/pipeline/message_draft.h"

namespace tavik::call_signal {

inline constexpr std::string_view kContentType = "application/vnd.tavik.call+json";
inline constexpr std::size_t kMaxSdpLength = 48000;

// The draft of one signal.
MessageDraft draft(std::string_view type, std::string_view sdp);
// The client message id that binds a signal to its call and type.
std::string clientMessageId(std::string_view callId, std::string_view type);
// The SDP of an opened signal: the payload must be a JSON object whose "sdp" is a string and whose "type" is
// `expectedType`; the SDP must be one audio-only session with a SHA-256 DTLS fingerprint, at most 48,000
// characters (FormatError "Invalid SDP"). Other failures are FormatError or TypeError.
std::string readSdp(const MessageDraft& opened, std::string_view expectedType);

}  // namespace tavik::call_signal
