// One-time-pad decoding of untrusted envelopes: the input is the descriptor metadata as a JSON object, a line
// feed, then the payload. Every outcome is a refusal of the system's own or a plaintext of at most 4,096
// bytes whose row was booked first.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/otp/otp_transform.h"

namespace {

using namespace tavik;

// A two-row pad of fixed material: byte i is (131 i + i / 4132) mod 256.
OtpPad fuzzPad() {
    Bytes material(2 * 2 * 4132);
    for (std::size_t i = 0; i < material.size(); ++i)
        material[i] = static_cast<std::uint8_t>(131 * i + i / 4132);
    boost::json::object pad{{"format", "tavik-otp-v1"},
                            {"pad_id", "00112233445566778899aabbccddeeff"},
                            {"rows", 2},
                            {"row_bytes", 4132},
                            {"users", boost::json::array{"alice", "bob"}},
                            {"server", "https://chat.example"},
                            {"material", base64::encode(material)}};
    return OtpPad::parse(json::compact(pad));
}

// Nothing here suspends, so every task has finished when its call returns.
int bookings = 0;

QCoro::Task<std::int64_t> noReservation(MessageContext) {
    __builtin_trap();
    co_return 0;
}

QCoro::Task<void> book(int direction, std::int64_t row, std::string, std::string digest) {
    if ((direction != 0 && direction != 1) || row < 1 || row > 2 || digest.size() != 64) __builtin_trap();
    ++bookings;
    co_return;
}

QCoro::Task<void> decode(std::shared_ptr<OtpTransform> transform, Bytes payload, StringMap metadata,
                         MessageContext context) {
    const int before = bookings;
    try {
        // A statement of its own: GCC 12 destroys temporaries of a co_await operand twice.
        QCoro::Task<Bytes> decoding = transform->decodeFor(std::move(payload), std::move(metadata), context,
                                                           "text/plain; charset=utf-8");
        const Bytes plain = co_await std::move(decoding);
        if (plain.size() > 4096 || bookings != before + 1) __builtin_trap();
    } catch (const Error&) {
        if (bookings != before) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto transform = std::make_shared<OtpTransform>(fuzzPad(), noReservation, book);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    if (split == std::string_view::npos) return 0;
    StringMap metadata;
    try {
        for (const auto& entry : json::parseObject(input.substr(0, split))) {
            metadata.set(std::string(entry.key()), json::asString(entry.value(), "metadata"));
        }
    } catch (const Error&) {
        return 0;
    }
    const ByteView rest = asBytes(input.substr(split + 1));
    const Bytes payload(rest.begin(), rest.end());
    decode(transform, payload, metadata,
           {"0f1e2d3c4b5a69788796a5b4c3d2e1f0", "alice", "bob", "0123456789abcdef0123456789abcdef"});
    decode(transform, payload, metadata,
           {"0f1e2d3c4b5a69788796a5b4c3d2e1f0", "bob", "alice", "0123456789abcdef0123456789abcdef"});
    return 0;
}
