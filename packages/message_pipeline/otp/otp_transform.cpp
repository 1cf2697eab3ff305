/*
 * Encrypts a message with one row of a one-time pad and reverses it. A row has two separate parts:
 * the front is XORed with a block of length prefix, message and zero padding, and the end is the
 * HMAC key. The HMAC covers the ciphertext and a header that both sides rebuild from the pad and
 * the message context, so nothing but the row itself needs to be read from the metadata. Encoding
 * reserves a row before touching the pad; decoding authenticates, decrypts, checks the padding and
 * has the row consumed before it returns the plaintext.
 */
#include "message_pipeline/otp/otp_transform.h"

#include <boost/json.hpp>

#include <charconv>
#include <optional>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/core/secure_bytes.h"
#include "message_pipeline/crypto/sha256.h"
#include "message_pipeline/otp/otp_constants.h"

namespace tavik {
namespace {

namespace bj = boost::json;

// The plaintext handed in is this call's own copy: it goes as soon as the call ends, whatever the outcome.
struct WipeOnExit {
    // A reference to the coroutine's parameter. The destructor wipes as many bytes as the vector
    // holds at that moment, so the vector must not be moved from or shortened before then.
    Bytes& bytes;
    ~WipeOnExit() { secureWipe(bytes.data(), bytes.size()); }
};

// Binds the row to the pad, the chat, both directions' participants, the message and its content type.
std::string macHeader(const OtpPad& pad, const MessageContext& context, int direction, std::int64_t row,
                      const std::string& contentType) {
    // Encoder and decoder must produce identical text, so any change in the order, number or type
    // of these fields makes earlier messages fail authentication.
    const bj::array header{otp::kTransformId,
                           otp::kTransformVersion,
                           pad.server(),
                           pad.id(),
                           context.chatId,
                           direction,
                           row,
                           1,
                           context.senderId,
                           context.recipientId,
                           context.clientMessageId,
                           contentType};
    return json::compact(header);
}

// The header followed by `tail` (the ciphertext, or ciphertext and tag).
Bytes concat(const std::string& header, ByteView tail) {
    Bytes out(asBytes(header).begin(), asBytes(header).end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// A decimal integer written exactly as it prints: no sign for positive values, no leading zeros, no spaces.
std::optional<std::int64_t> canonicalInteger(const std::string& text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Printing the value back catches what from_chars accepts: "007" parses as 7 and "-0" as 0,
    // but neither prints as it was written. "12x" fails because parsing stops before the end. A
    // plain "-5" passes, as no range is checked here.
    if (ec != std::errc() || end != text.data() + text.size() || std::to_string(value) != text)
        return std::nullopt;
    return value;
}

// The row named by the metadata, when metadata and payload have the one shape this transform writes.
std::int64_t envelopeRow(const OtpPad& pad, const StringMap& metadata, std::size_t payloadSize,
                         int direction) {
    const std::string* padId = metadata.find("pad_id");
    const std::string* dir = metadata.find("direction");
    const std::string* start = metadata.find("start_row");
    const std::string* count = metadata.find("row_count");
    std::optional<std::int64_t> row;
    if (start != nullptr) row = canonicalInteger(*start);
    // Four entries with all four names found means that no other key is present. The pad id and
    // direction must equal the values worked out locally, so the metadata cannot choose them. The
    // exact payload size is what lets decodeFor cut out the ciphertext and tag without further
    // checks.
    if (metadata.size() != 4 || padId == nullptr || *padId != pad.id() || dir == nullptr ||
        *dir != std::to_string(direction) || count == nullptr || *count != "1" || !row ||
        payloadSize != otp::kRowBytes) {
        throw StateError("Invalid OTP envelope");
    }
    return *row;
}

}  // namespace

OtpTransform::OtpTransform(OtpPad pad, ReserveFunction reserve, ConsumeFunction consume)
    : pad_(std::move(pad)), reserve_(std::move(reserve)), consume_(std::move(consume)) {}

std::string OtpTransform::id() const {
    return std::string(otp::kTransformId);
}

std::int64_t OtpTransform::version() const {
    return otp::kTransformVersion;
}

QCoro::Task<TransformOutput> OtpTransform::encodeFor(Bytes bytes, MessageContext context,
                                                     std::string contentType) {
    const WipeOnExit wipe{bytes};
    if (bytes.size() > otp::kMaxPlaintext) throw StateError("OTP limit: 4096 bytes");
    const int direction = pad_.direction(context);

    // The call gets a statement of its own: GCC 12 destroys temporaries of a co_await operand twice.
    QCoro::Task<std::int64_t> reservation = reserve_(context);
    const std::int64_t row = co_await std::move(reservation);
    const ByteView padRow = pad_.row(direction, row);

    // The bytes after the message must be zero, because decodeFor rejects a block with anything
    // else there.
    SecureBytes block(otp::kXorBytes);
    const auto length = static_cast<std::uint32_t>(bytes.size());
    // The length is stored with its highest byte first: 300 bytes give 0, 0, 1, 44.
    block[0] = static_cast<std::uint8_t>(length >> 24);
    block[1] = static_cast<std::uint8_t>(length >> 16);
    block[2] = static_cast<std::uint8_t>(length >> 8);
    block[3] = static_cast<std::uint8_t>(length);
    std::copy(bytes.begin(), bytes.end(), block.data() + otp::kLengthPrefixBytes);

    Bytes payload(otp::kRowBytes);
    // The whole block is encrypted, prefix and padding included, so the message length does not
    // show in the payload.
    for (std::size_t i = 0; i < otp::kXorBytes; ++i) payload[i] = block[i] ^ padRow[i];
    block.clear();

    const std::string header = macHeader(pad_, context, direction, row, contentType);
    const ByteView ciphertext = ByteView(payload).first(otp::kXorBytes);
    // The XOR uses row bytes 0 to 4,099 and the key is bytes 4,100 to 4,131, so no pad byte serves
    // both purposes. The tag is computed over the ciphertext, which lets the receiver check it
    // before decrypting.
    const Bytes tag = crypto::hmacSha256(padRow.last(otp::kMacKeyBytes), concat(header, ciphertext));
    std::copy(tag.begin(), tag.end(), payload.begin() + otp::kXorBytes);

    StringMap metadata;
    metadata.set("pad_id", pad_.id());
    metadata.set("direction", std::to_string(direction));
    metadata.set("start_row", std::to_string(row));
    metadata.set("row_count", "1");
    co_return TransformOutput{std::move(payload), std::move(metadata)};
}

QCoro::Task<Bytes> OtpTransform::decodeFor(Bytes bytes, StringMap metadata, MessageContext context,
                                           std::string contentType) {
    // The direction comes from the context, and envelopeRow then holds the metadata to it.
    const int direction = pad_.direction(context);
    const std::int64_t row = envelopeRow(pad_, metadata, bytes.size(), direction);
    const ByteView padRow = pad_.row(direction, row);

    const std::string header = macHeader(pad_, context, direction, row, contentType);
    const ByteView ciphertext = ByteView(bytes).first(otp::kXorBytes);
    const ByteView tag = ByteView(bytes).last(otp::kTagBytes);
    const Bytes expected = crypto::hmacSha256(padRow.last(otp::kMacKeyBytes), concat(header, ciphertext));
    // Every byte pair is compared, so the time taken says nothing about where a forged tag first differs.
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < otp::kTagBytes; ++i) difference |= expected[i] ^ tag[i];
    if (difference != 0) throw StateError("Invalid OTP authentication");

    SecureBytes block(otp::kXorBytes);
    for (std::size_t i = 0; i < otp::kXorBytes; ++i) block[i] = ciphertext[i] ^ padRow[i];
    const std::uint32_t length = (std::uint32_t{block[0]} << 24) | (std::uint32_t{block[1]} << 16) |
                                 (std::uint32_t{block[2]} << 8) | std::uint32_t{block[3]};
    // This bound keeps the padding loop and the final copy inside the block. A length of 5
    // requires bytes 9 to 4,099 to be zero; the largest length, 4,096, starts the loop at 4,100
    // and leaves nothing to check.
    if (length > otp::kMaxPlaintext) throw StateError("Invalid OTP payload");
    for (std::size_t i = otp::kLengthPrefixBytes + length; i < otp::kXorBytes; ++i) {
        if (block[i] != 0) throw StateError("Invalid OTP payload");
    }

    // The digest covers the header and the complete payload with its tag, so an identical
    // redelivery gives the same digest and another payload for that row a different one.
    const std::string digest = hex::encode(crypto::sha256(concat(header, bytes)));
    // A payload that fails authentication or the padding check has thrown by now and so does not
    // use up the row. An error from consume_ ends the call without a result.
    QCoro::Task<void> booking =
        consume_(direction, row, context.senderId + ":" + context.clientMessageId, digest);
    co_await std::move(booking);

    const std::uint8_t* plaintext = block.data() + otp::kLengthPrefixBytes;
    // The caller gets a copy because the block belongs to this call and ends with it.
    co_return Bytes(plaintext, plaintext + length);
}

QCoro::Task<Bytes> OtpTransform::decode(Bytes, StringMap) {
    // The co_return below is never reached, but it makes this function a coroutine, so the error
    // comes out when the task is awaited and not at the call.
    throw StateError("Context required");
    co_return Bytes{};
}

}  // namespace tavik
