/*
 * Tests the transform that encrypts a message with one row of a shared pad and authenticates it
 * together with its chat, participants, message id and content type. Encoding reserves a row
 * through a callback before sealing; decoding checks the envelope, the tag and the block, then
 * books the row through a second callback before releasing the plaintext. A fake controller
 * supplies both callbacks and records what they receive. Helpers rebuild the header, block and
 * sealed row by hand, so results are compared with the written format, both directly and through
 * the message pipeline.
 */
#include "message_pipeline/otp/otp_transform.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <optional>

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/crypto/sha256.h"
#include "message_pipeline/pipeline/message_pipeline.h"
#include "pad_fixture.h"
#include "support/error_of.h"
#include "support/run_task.h"

namespace tavik {
namespace {

using test::errorOf;
using test::runTask;

constexpr const char* kChat = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
constexpr const char* kMessageId = "0123456789abcdef0123456789abcdef";
constexpr const char* kPlain = "text/plain; charset=utf-8";
// The fields are chat, sender, recipient and message id. With alice as the pad's first user, this
// context means direction 0 and the next one direction 1.
const MessageContext kAliceToBob{kChat, "alice", "bob", kMessageId};
const MessageContext kBobToAlice{kChat, "bob", "alice", kMessageId};

// What the pad controller would do, observable: hands out a fixed row, records bookings, fails on request.
// Both functions suspend once, as the real ones (a server request, a queued write) do.
struct Controller {
    struct Booking {
        int direction;
        std::int64_t row;
        std::string message;
        std::string digest;
    };
    std::int64_t row = 1;
    int reservations = 0;
    std::optional<MessageContext> reservedFor;
    std::vector<Booking> bookings;
    bool failReserve = false;
    bool failConsume = false;
};

// The context is taken by value because the coroutine suspends before using it; a reference could
// dangle by then. The controller is a bare pointer and must outlive the task.
QCoro::Task<std::int64_t> reserveRow(Controller* controller, MessageContext context) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // Counted before the failure switch is looked at, so a failed reservation counts as an attempt
    // too.
    ++controller->reservations;
    controller->reservedFor = context;
    if (controller->failReserve) throw ApiException(409, "otp_exhausted");
    co_return controller->row;
}

QCoro::Task<void> consumeRow(Controller* controller, int direction, std::int64_t row, std::string message,
                             std::string digest) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // Thrown before the push, so a refused booking leaves no record.
    if (controller->failConsume) throw StateError("row taken");
    controller->bookings.push_back({direction, row, std::move(message), std::move(digest)});
}

// The callbacks capture the controller as a raw pointer, so it has to live at least as long as the
// returned transform.
std::shared_ptr<OtpTransform> transformOf(const OtpPad& pad, Controller* controller) {
    return std::make_shared<OtpTransform>(
        pad, [controller](MessageContext context) { return reserveRow(controller, std::move(context)); },
        [controller](int direction, std::int64_t row, std::string message, std::string digest) {
            return consumeRow(controller, direction, row, std::move(message), std::move(digest));
        });
}

// The MAC header written out by hand, for plain ASCII values.
std::string header(int direction, std::int64_t row, const MessageContext& c, const std::string& type) {
    auto q = [](const std::string& s) { return "\"" + s + "\""; };
    return "[\"tavik-otp\",1," + q(test::kServer) + "," + q(test::kPadId) + "," + q(c.chatId) + "," +
           std::to_string(direction) + "," + std::to_string(row) + ",1," + q(c.senderId) + "," +
           q(c.recipientId) + "," + q(c.clientMessageId) + "," + q(type) + "]";
}

// Joins the header text and raw bytes without a separator, which is the input layout of both the
// tag and the digest.
Bytes concat(std::string_view a, ByteView b) {
    Bytes out = toBytes(a);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// A sealed row as the transform must write it, from a plaintext block of the test's choosing.
Bytes sealBlock(const OtpPad& pad, int direction, std::int64_t row, const Bytes& block,
                const std::string& head) {
    // A pad row has 4,132 bytes: the first 4,100 mask the block and the last 32 are the HMAC key.
    // The sealed row has the same length, because the 32-byte tag takes the place of the key.
    const ByteView padRow = pad.row(direction, row);
    Bytes out(4132);
    for (std::size_t i = 0; i < 4100; ++i) out[i] = block[i] ^ padRow[i];
    // The tag covers the header and the masked block, not the plaintext, so a receiver can check
    // it before unmasking anything.
    const Bytes tag = crypto::hmacSha256(padRow.last(32), concat(head, ByteView(out).first(4100)));
    std::copy(tag.begin(), tag.end(), out.begin() + 4100);
    return out;
}

// Four bytes of big-endian length, then the text, then zeros up to 4,100 bytes. A length of 4,096
// gives 00 00 10 00. The length is passed apart from the text so that tests can make the two
// disagree; the text itself must fit in 4,096 bytes, or the copy runs past the block.
Bytes blockOf(std::uint32_t length, const Bytes& text) {
    Bytes block(4100, 0);
    block[0] = static_cast<std::uint8_t>(length >> 24);
    block[1] = static_cast<std::uint8_t>(length >> 16);
    block[2] = static_cast<std::uint8_t>(length >> 8);
    block[3] = static_cast<std::uint8_t>(length);
    std::copy(text.begin(), text.end(), block.begin() + 4);
    return block;
}

// Direction and row are passed as strings so that tests can also write values that are not proper
// numbers.
StringMap metadataOf(const std::string& direction, const std::string& row) {
    return {{"pad_id", test::kPadId}, {"direction", direction}, {"start_row", row}, {"row_count", "1"}};
}

// The pipelines of a one-time-pad chat, as the pad controller builds them.
MessagePipeline sendingPipeline(std::shared_ptr<OtpTransform> transform) {
    MessagePipeline::Options options;
    options.outgoingTransforms = {std::move(transform)};
    options.requiredOutgoingTransforms = {"tavik-otp"};
    return MessagePipeline(std::move(options));
}

// The receiving side gets the transform as an available one, not as an outgoing one, and requires
// it on incoming messages.
MessagePipeline readingPipeline(std::shared_ptr<OtpTransform> transform) {
    MessagePipeline::Options options;
    options.availableTransforms = {std::move(transform)};
    options.requiredIncomingTransforms = {"tavik-otp"};
    return MessagePipeline(std::move(options));
}

class OtpTransformTest : public ::testing::Test {
protected:
    // Order matters: the transform is built from the pad and the controller's address, so it is
    // declared last. It is then also destroyed first, before the controller its callbacks point
    // to.
    OtpPad pad = OtpPad::parse(test::padText(4));
    Controller controller;
    std::shared_ptr<OtpTransform> transform = transformOf(pad, &controller);

    // Runs the coroutine to its end, so exceptions from the transform or its callbacks reach the
    // test directly.
    TransformOutput encode(const std::string& text, const MessageContext& context,
                           const std::string& type = kPlain) {
        return runTask(transform->encodeFor(toBytes(text), context, type));
    }
};

// Tag and digest computed independently from the written-out format; any drift in the header, the row layout
// or the block layout changes them.
TEST_F(OtpTransformTest, KnownAnswers) {
    struct Case {
        const char* name;
        int direction;
        std::int64_t row;
        MessageContext context;
        std::string type;
        std::string text;
        std::string header;
        std::string tag;
        std::string digest;
    };
    // The second case carries non-ASCII text. Its header keeps the two-byte letter as raw UTF-8
    // while the newline and quotes are escaped, and the block length is 7, the bytes of the text
    // and not its 5 characters. The literal is split before "e" because that letter would
    // otherwise be read as part of the hex escape.
    const std::vector<Case> cases = {
        {"first user, plain type", 0, 3, kAliceToBob, kPlain, "hello",
         R"(["tavik-otp",1,"https://chat.example","00112233445566778899aabbccddeeff",)"
         R"("0f1e2d3c4b5a69788796a5b4c3d2e1f0",0,3,1,"alice","bob","0123456789abcdef0123456789abcdef",)"
         R"("text/plain; charset=utf-8"])",
         "a28d7e8b826581e6fbcc5452bfea9c024533bdd618643761d7336e90d7f87f55",
         "72eb03387daebddd0c298dd5713b00402c6e47fb546c75c7a23f5767648f9517"},
        {"second user, type that needs escapes",
         1,
         2,
         {kChat, "bob", "alice", "call-1:offer"},
         "text/plain; name=\"\xc3\xbc\n\"",
         "gr\xc3\xbc\xc3\x9f"
         "e",
         R"(["tavik-otp",1,"https://chat.example","00112233445566778899aabbccddeeff",)"
         R"("0f1e2d3c4b5a69788796a5b4c3d2e1f0",1,2,1,"bob","alice","call-1:offer",)"
         "\"text/plain; name=\\\"\xc3\xbc\\n\\\"\"]",
         "f29ab9d7dc1e0a37cdade021deab9c510bc32ca7034ba02db3ff41980b3bf48d",
         "d5e9c4a8dd39f8122934e7dc9d2e7e0524a0b39e547d74daed1e7618f561c983"},
    };
    // The tags and digests below hold for this exact pad. If the fixture changes, this check fails
    // too and points to the cause.
    EXPECT_EQ(pad.fingerprint(), "0c68af62ca69e1a707d3167b20b14d4df98eea59c0a061feaaa1de415e9133c7");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller.row = c.row;
        const TransformOutput out = encode(c.text, c.context, c.type);
        ASSERT_EQ(out.bytes.size(), 4132u);
        EXPECT_EQ(out.metadata, metadataOf(std::to_string(c.direction), std::to_string(c.row)));
        // The whole sealed row is compared with the hand-built one; the fixed tag after it also
        // catches a mistake shared by the transform and the helper.
        EXPECT_EQ(out.bytes,
                  sealBlock(pad, c.direction, c.row, blockOf(c.text.size(), toBytes(c.text)), c.header));
        EXPECT_EQ(hex::encode(ByteView(out.bytes).last(32)), c.tag);

        const Bytes plain = runTask(transform->decodeFor(out.bytes, out.metadata, c.context, c.type));
        EXPECT_EQ(toString(plain), c.text);
        // Bookings pile up over the cases, so the latest entry belongs to this one.
        ASSERT_FALSE(controller.bookings.empty());
        EXPECT_EQ(controller.bookings.back().digest, c.digest);
    }
}

TEST_F(OtpTransformTest, RoundTripsThroughPipelineAndBooksTheRow) {
    struct Case {
        const char* name;
        MessageContext context;
        std::size_t size;
        std::int64_t row;
    };
    // Rows 1 and 4 are the ends of the four-row pad, and 0 and 4,096 bytes are the ends of the
    // allowed message size.
    const std::vector<Case> cases = {
        {"empty", kAliceToBob, 0, 1},
        {"one byte", kAliceToBob, 1, 4},
        {"largest, second user", kBobToAlice, 4096, 4},
    };
    const MessagePipeline sender = sendingPipeline(transform);
    const MessagePipeline reader = readingPipeline(transform);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller.row = c.row;
        controller.bookings.clear();
        const int direction = c.context.senderId == "alice" ? 0 : 1;
        const MessageDraft draft(Bytes(c.size, 'x'), kPlain);
        const MessageEnvelope envelope = runTask(sender.prepare(draft, c.context));
        EXPECT_EQ(controller.reservedFor, c.context);
        ASSERT_EQ(envelope.transforms.size(), 1u);
        EXPECT_EQ(envelope.transforms[0].metadata,
                  metadataOf(std::to_string(direction), std::to_string(c.row)));
        const Bytes sealed = base64::decode(envelope.body);
        // The size is the same for 0, 1 and 4,096 bytes of text, so it does not give away the
        // message length.
        EXPECT_EQ(sealed.size(), 4132u);

        // Decoding twice books the same row with the same digest: that is how a repeat is told from a reuse.
        for (int i = 0; i < 2; ++i) EXPECT_EQ(runTask(reader.receive(envelope, c.context)), draft);
        ASSERT_EQ(controller.bookings.size(), 2u);
        for (const auto& booking : controller.bookings) {
            EXPECT_EQ(booking.direction, direction);
            EXPECT_EQ(booking.row, c.row);
            // The booking names the sender along with the message id, so equal ids from alice and
            // bob stay apart.
            EXPECT_EQ(booking.message, c.context.senderId + ":" + kMessageId);
            // The digest runs over the header and the complete sealed row, tag included. The same
            // bytes in another chat or under another message id would therefore give another
            // digest.
            EXPECT_EQ(
                booking.digest,
                hex::encode(crypto::sha256(concat(header(direction, c.row, c.context, kPlain), sealed))));
        }
    }
}

TEST_F(OtpTransformTest, EmptyPlaintextIsThePadRowItself) {
    controller.row = 2;
    const TransformOutput out = encode("", kAliceToBob);
    const ByteView padRow = pad.row(0, 2);
    // An empty text makes a block of 4,100 zeros, its length being zero as well, and XOR with zero
    // leaves the pad bytes as they are. The comparison stops at 4,100 because the tag follows
    // there, not the key from the row.
    EXPECT_TRUE(std::equal(padRow.begin(), padRow.begin() + 4100, out.bytes.begin()));
}

TEST_F(OtpTransformTest, EncodeRefusesBeforeReservingARow) {
    struct Case {
        const char* name;
        std::size_t size;
        MessageContext context;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"4,097 bytes", 4097, kAliceToBob, "OTP limit: 4096 bytes"},
        {"sender not on the pad", 1, {kChat, "carol", "bob", kMessageId}, "Pad participants mismatch"},
        {"recipient not on the pad", 1, {kChat, "alice", "carol", kMessageId}, "Pad participants mismatch"},
        {"to oneself", 1, {kChat, "alice", "alice", kMessageId}, "Pad participants mismatch"},
        {"no chat", 1, {"", "alice", "bob", kMessageId}, "Pad participants mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(transform->encodeFor(Bytes(c.size, 'x'), c.context, kPlain)), c.error);
        // The fake counts a reservation before it can fail, so zero means that none got that far:
        // a message that cannot be sent uses up no row.
        EXPECT_EQ(controller.reservations, 0);
    }
}

TEST_F(OtpTransformTest, ReservationOutcomes) {
    controller.failReserve = true;
    try {
        encode("hi", kAliceToBob);
        FAIL() << "reservation failure swallowed";
    } catch (const ApiException& e) {
        // The controller's exception comes through with its type and error code intact, so a
        // caller can tell an exhausted pad from other failures.
        EXPECT_EQ(e.error(), "otp_exhausted");
    }
    controller.failReserve = false;
    // The pad has rows 1 to 4. Even the row handed out by the controller is checked against that
    // range.
    for (std::int64_t row : {0, 5, -1}) {
        controller.row = row;
        EXPECT_EQ(errorOf(transform->encodeFor(toBytes("hi"), kAliceToBob, kPlain)), "Invalid row") << row;
    }
}

// An envelope moved to another message is refused: by the transform with its own error, by the pipeline as a
// decoding failure of "tavik-otp".
TEST_F(OtpTransformTest, EnvelopeIsBoundToItsMessage) {
    controller.row = 2;
    const MessagePipeline sender = sendingPipeline(transform);
    const MessagePipeline reader = readingPipeline(transform);
    const MessageEnvelope envelope =
        runTask(sender.prepare(MessageDraft::fromText("hi", kPlain), kAliceToBob));
    const Bytes sealed = base64::decode(envelope.body);
    const StringMap& metadata = envelope.transforms[0].metadata;

    struct Case {
        const char* name;
        MessageContext context;
        std::string type;
        std::string error;
    };
    // The error shows which check was reached. Strangers and a missing chat fail on the
    // participants. Swapping alice and bob keeps valid participants but implies direction 1 while
    // the metadata says 0, so the envelope is refused. A changed chat, message id or content type
    // shows up in the header alone, and there the tag fails.
    const std::vector<Case> cases = {
        {"unchanged", kAliceToBob, kPlain, "ok"},
        {"another chat",
         {"ffffffffffffffffffffffffffffffff", "alice", "bob", kMessageId},
         kPlain,
         "Invalid OTP authentication"},
        {"another message id",
         {kChat, "alice", "bob", "ffffffffffffffffffffffffffffffff"},
         kPlain,
         "Invalid OTP authentication"},
        {"another content type", kAliceToBob, "text/markdown; charset=utf-8", "Invalid OTP authentication"},
        {"sender and recipient swapped", kBobToAlice, kPlain, "Invalid OTP envelope"},
        {"another sender", {kChat, "carol", "bob", kMessageId}, kPlain, "Pad participants mismatch"},
        {"another recipient", {kChat, "alice", "carol", kMessageId}, kPlain, "Pad participants mismatch"},
        {"no chat", {"", "alice", "bob", kMessageId}, kPlain, "Pad participants mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller.bookings.clear();
        EXPECT_EQ(errorOf(transform->decodeFor(sealed, metadata, c.context, c.type)), c.error);
        // The pipeline takes the content type from the envelope, so that is changed in a copy; the
        // context is passed separately.
        MessageEnvelope moved = envelope;
        moved.contentType = c.type;
        try {
            runTask(reader.receive(moved, c.context));
            EXPECT_EQ(c.error, "ok");
        } catch (const PipelineException& e) {
            EXPECT_EQ(e.stage(), "tavik-otp");
            EXPECT_EQ(e.code(), "decoding_failed");
        }
        // An accepted message is decoded twice, once directly and once through the pipeline, which
        // makes two bookings. A refusal must leave none.
        EXPECT_EQ(controller.bookings.size(), c.error == "ok" ? 2u : 0u);
    }
}

TEST_F(OtpTransformTest, DecodeRefusesMalformedEnvelopes) {
    controller.row = 2;
    const TransformOutput out = encode("hi", kAliceToBob);
    auto withMetadata = [&](std::function<void(StringMap&)> change) {
        StringMap m = out.metadata;
        change(m);
        return m;
    };
    // Flips the lowest bit of one byte. Index 10 lies in the masked block, and 4131 is the last
    // byte of the tag.
    auto flipped = [&](std::size_t index) {
        Bytes b = out.bytes;
        b[index] ^= 0x01;
        return b;
    };
    Bytes shorter(out.bytes.begin(), out.bytes.end() - 1);
    Bytes longer = out.bytes;
    longer.push_back(0);

    struct Case {
        const char* name;
        Bytes bytes;
        StringMap metadata;
        std::string error;
    };
    const std::string envelope = "Invalid OTP envelope";
    // Well-formed numbers outside 1 to 4 give "Invalid row", while a changed count, pad, direction
    // or payload size gives the envelope error. Row 3 passes both checks, but its key is not the
    // one the tag was made with.
    std::vector<Case> cases = {
        {"fifth entry", out.bytes, withMetadata([](StringMap& m) { m.set("extra", "x"); }), envelope},
        {"three entries", out.bytes,
         StringMap{{"pad_id", test::kPadId}, {"direction", "0"}, {"start_row", "2"}}, envelope},
        {"another pad", out.bytes, withMetadata([](StringMap& m) { m.set("pad_id", std::string(32, 'a')); }),
         envelope},
        {"other direction", out.bytes, withMetadata([](StringMap& m) { m.set("direction", "1"); }), envelope},
        {"two rows", out.bytes, withMetadata([](StringMap& m) { m.set("row_count", "2"); }), envelope},
        {"payload of 4,131 bytes", shorter, out.metadata, envelope},
        {"payload of 4,133 bytes", longer, out.metadata, envelope},
        {"row 0", out.bytes, metadataOf("0", "0"), "Invalid row"},
        {"row above rows", out.bytes, metadataOf("0", "5"), "Invalid row"},
        {"negative row", out.bytes, metadataOf("0", "-1"), "Invalid row"},
        {"another row of the pad", out.bytes, metadataOf("0", "3"), "Invalid OTP authentication"},
        {"ciphertext bit flipped", flipped(10), out.metadata, "Invalid OTP authentication"},
        {"tag bit flipped", flipped(4131), out.metadata, "Invalid OTP authentication"},
    };
    // A row must be written in plain decimal, in one form only. A lenient parser would read "02",
    // "+2" or " 2" as row 2, which is the right row here, so the refusal comes from the spelling.
    // The last value does not fit in 64 bits.
    for (const char* row : {"02", "+2", " 2", "2 ", "-0", "", "2.0", "0x2", "99999999999999999999"}) {
        cases.push_back({row, out.bytes, metadataOf("0", row), envelope});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(transform->decodeFor(c.bytes, c.metadata, kAliceToBob, kPlain)), c.error);
    }
    EXPECT_TRUE(controller.bookings.empty());
}

// Authentic rows whose block is malformed: refused after the tag check, before anything is booked.
TEST_F(OtpTransformTest, DecodeRefusesMalformedBlocks) {
    const std::string head = header(0, 1, kAliceToBob, kPlain);
    Bytes dirtyFill = blockOf(2, toBytes("hi"));
    // The last byte of the block, far behind the two bytes of "hi"; the fill has to be zero up to
    // the very end.
    dirtyFill[4099] = 1;
    struct Case {
        const char* name;
        Bytes block;
        std::string error;
    };
    // A block has room for 4,096 bytes after its length field, so 4,097 points one byte past it.
    // With 0xffffffff, adding the 4 bytes of the field in 32 bits would wrap to 3 and slip under a
    // bounds check written as a sum.
    const std::vector<Case> cases = {
        {"length 4,096", blockOf(4096, Bytes(4096, 'y')), "ok"},
        {"length 4,097", blockOf(4097, Bytes(4096, 'y')), "Invalid OTP payload"},
        {"length far beyond", blockOf(0xffffffffu, {}), "Invalid OTP payload"},
        {"non-zero byte after the plaintext", dirtyFill, "Invalid OTP payload"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller.bookings.clear();
        // Sealed with the right key and header, so the tag matches and decoding gets as far as the
        // block.
        const Bytes sealed = sealBlock(pad, 0, 1, c.block, head);
        EXPECT_EQ(errorOf(transform->decodeFor(sealed, metadataOf("0", "1"), kAliceToBob, kPlain)), c.error);
        EXPECT_EQ(controller.bookings.size(), c.error == "ok" ? 1u : 0u);
    }
}

TEST_F(OtpTransformTest, PlaintextOnlyAfterTheRowIsBooked) {
    const TransformOutput out = encode("secret", kAliceToBob);
    // Switched on after encoding, so the row is authentic and booking it is the one step that
    // fails. The callback's own message must come out in place of the plaintext.
    controller.failConsume = true;
    EXPECT_EQ(errorOf(transform->decodeFor(out.bytes, out.metadata, kAliceToBob, kPlain)), "row taken");

    const MessagePipeline reader = readingPipeline(transform);
    // Built by hand from the row sealed above, so that the pipeline is tested with the same
    // failing booking.
    const MessageEnvelope envelope{1, kPlain, base64::encode(out.bytes), {{"tavik-otp", 1, out.metadata}}};
    try {
        runTask(reader.receive(envelope, kAliceToBob));
        FAIL() << "plaintext released without a booking";
    } catch (const PipelineException& e) {
        EXPECT_EQ(e.stage() + "/" + e.code(), "tavik-otp/decoding_failed");
    }
}

TEST_F(OtpTransformTest, ContextFreeDecodeIsRefused) {
    const TransformOutput out = encode("hi", kAliceToBob);
    try {
        // This overload receives no chat, participants or message id, and without them the header
        // under the tag cannot be rebuilt. It has to throw instead of returning unauthenticated
        // bytes.
        runTask(transform->decode(out.bytes, out.metadata));
        FAIL() << "decoded without a context";
    } catch (const StateError& e) {
        EXPECT_STREQ(e.what(), "Context required");
    }
    EXPECT_EQ(transform->id(), "tavik-otp");
    EXPECT_EQ(transform->version(), 1);
}

}  // namespace
}  // namespace tavik
