#pragma once

// Shared inputs of the attachment tests: one message binding, a fixed id, key and nonce, and a helper that
// names the outcome of a call.

#include <exception>
#include <numeric>
#include <string>
#include <typeinfo>

#include "message_pipeline/attachments/attachment_binding.h"
#include "message_pipeline/attachments/attachment_body.h"
#include "message_pipeline/core/bytes.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/secure_bytes.h"

namespace tavik::test {

inline const std::string kAttachmentId = "00112233445566778899aabbccddeeff";

inline AttachmentBinding testBinding() {
    return AttachmentBinding{.server = "https://chat.example.org",
                             .chatId = "0123456789abcdef0123456789abcdef",
                             .senderId = "alice",
                             .recipientId = "bob"};
}

// Key 00..1f, nonce a0..ab.
inline attachments::DrawnValues fixedDrawn() {
    Bytes key(32);
    std::iota(key.begin(), key.end(), std::uint8_t{0});
    Bytes nonce(12);
    std::iota(nonce.begin(), nonce.end(), std::uint8_t{0xa0});
    return attachments::DrawnValues{.id = kAttachmentId, .key = SecureBytes::adopt(key), .nonce = nonce};
}

// "ok", or the kind and text of the error the call threw, e.g. "FormatError: Invalid WAV".
template <typename F>
std::string outcome(F&& call) {
    try {
        call();
        return "ok";
    } catch (const FormatError& e) {
        return std::string("FormatError: ") + e.what();
    } catch (const TypeError& e) {
        return std::string("TypeError: ") + e.what();
    } catch (const ArgumentError& e) {
        return std::string("ArgumentError: ") + e.what();
    } catch (const StateError& e) {
        return std::string("StateError: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
}

}  // namespace tavik::test
