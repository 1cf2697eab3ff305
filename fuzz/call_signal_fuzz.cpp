// A call signal's payload on untrusted bytes (an opened message from the peer), read as an offer or, when
// the first byte is odd, as an answer: an SDP that is accepted passes the rules, and a signal drafted from
// it reads back to the same SDP.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "message_pipeline/core/bytes.h"
#include "message_pipeline/core/errors.h"
#include "tavik_messenger/keys/call_signal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavik;
    if (size == 0) return 0;
    const std::string_view type = (data[0] & 1) != 0 ? "answer" : "offer";
    const MessageDraft opened(Bytes(data + 1, data + size), std::string(call_signal::kContentType));
    std::string sdp;
    try {
        sdp = call_signal::readSdp(opened, type);
    } catch (const Error&) {
        return 0;
    }
    if (sdp.find("m=audio ") == std::string::npos || sdp.find("m=video ") != std::string::npos ||
        sdp.find("m=application ") != std::string::npos ||
        sdp.find("a=fingerprint:sha-256 ") == std::string::npos ||
        sdp.size() > 3 * call_signal::kMaxSdpLength) {
        __builtin_trap();
    }
    std::string again;
    try {
        again = call_signal::readSdp(call_signal::draft(type, sdp), type);
    } catch (const Error&) {
        __builtin_trap();
    }
    if (again != sdp) __builtin_trap();
    return 0;
}
