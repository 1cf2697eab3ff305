// The DH transform: pinned byte layouts, both directions of a conversation, the binding of a message to its
// context and content type, and the shape of what it reads.

#include "message_pipeline/dh/dh_transform.h"

#include <gtest/gtest.h>

#include <functional>

#include "dh_fixtures.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/pipeline/message_pipeline.h"

namespace tavik {
namespace {

using test::aliceSide;
using test::aliceToBob;
using test::bobSide;
using test::kAlicePublic;
using test::kBobPublic;
using test::kMessageId;
using test::kPlainText;
using test::outcome;
using test::runTask;

// A transform made with a chat id is version 2 and binds messages to that chat; one made with an
// empty id is version 1.
const std::string kChat = "chat-7";

// Bytes 0, 1, 2 and so on. The cast wraps after 255, which the 32-byte salt does not reach.
Bytes counting(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
    return out;
}

// Values computed outside this code base from the written layouts, for alice writing "hello" to bob with the
// salt 00 01 … 1f and the nonce 12 × 0x66.
TEST(DhTransform, KnownAnswersPinTheContextTheAssociatedDataAndTheOutput) {
    // The same bytes as counting(32), in the lowercase hex that the metadata and the associated
    // data carry.
    const std::string saltHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
    // One case per version. The key context names the parties, message id and content type; the
    // associated data adds both public keys and the salt. Version 2 appends the chat id to both.
    // The output is 33 bytes: the 12-byte nonce (24 digits of 6), 5 bytes of encrypted "hello" and
    // the 16-byte tag.
    const struct {
        std::string chat;
        std::int64_t version;
        std::string keyContext;
        std::string associatedData;
        std::string output;
    } cases[] = {
        {"", 1,
         R"(tavik-dh-message-v1:["alice","bob","0123456789abcdef0123456789abcdef","text/plain; charset=utf-8"])",
         R"(["tavik-dh-envelope",1,"qvd-dh-p256",1,"alice","bob","0123456789abcdef0123456789abcdef",)"
         R"("text/plain; charset=utf-8",")" +
             kAlicePublic + R"(",")" + kBobPublic + R"(",")" + saltHex + R"("])",
         "666666666666666666666666ef0c84d40d630692cfc0c81ee9924c7ea179947dd6"},
        {kChat, 2,
         R"(tavik-dh-message-v2:["alice","bob","0123456789abcdef0123456789abcdef","text/plain; charset=utf-8",)"
         R"("chat-7"])",
         R"(["tavik-dh-envelope",1,"qvd-dh-p256",2,"alice","bob","0123456789abcdef0123456789abcdef",)"
         R"("text/plain; charset=utf-8",")" +
             kAlicePublic + R"(",")" + kBobPublic + R"(",")" + saltHex + R"(","chat-7"])",
         "666666666666666666666666151ff284e86ce17ed42ab3304b098c02b53067120d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const auto transform = aliceSide(c.chat);
        EXPECT_EQ(transform->id(), "qvd-dh-p256");
        EXPECT_EQ(transform->version(), c.version);
        // Checked before the output, so that a changed layout shows up as readable text and not
        // merely as different ciphertext.
        EXPECT_EQ(DhTransform::keyContext(c.version, aliceToBob(c.chat), kPlainText, c.chat), c.keyContext);
        EXPECT_EQ(toString(DhTransform::associatedData(c.version, aliceToBob(c.chat), kPlainText,
                                                       kAlicePublic, kBobPublic, saltHex, c.chat)),
                  c.associatedData);

        // encodeWith takes the salt and nonce from the caller, which makes the output repeatable;
        // encodeFor, used in the tests below, picks fresh ones.
        const TransformOutput out = transform->encodeWith(asBytes("hello"), aliceToBob(c.chat), kPlainText,
                                                          counting(32), Bytes(12, 0x66));
        EXPECT_EQ(hex::encode(out.bytes), c.output);
        const StringMap expected{
            {"sender_key", kAlicePublic}, {"recipient_key", kBobPublic}, {"salt", saltHex}};
        EXPECT_EQ(out.metadata, expected);

        // And bob reads the pinned bytes.
        const Bytes read = runTask(
            bobSide(c.chat)->decodeFor(hex::decode(c.output), out.metadata, aliceToBob(c.chat), kPlainText));
        EXPECT_EQ(toString(read), "hello");
    }
}

// The same plaintext is encrypted twice under one context, so any difference between the two
// results comes from the salt and nonce.
TEST(DhTransform, BothEndsReadAMessageInEitherDirection) {
    const auto alice = aliceSide(kChat);
    const TransformOutput first = runTask(alice->encodeFor(toBytes("hi bob"), aliceToBob(kChat), kPlainText));
    const TransformOutput second =
        runTask(alice->encodeFor(toBytes("hi bob"), aliceToBob(kChat), kPlainText));
    EXPECT_EQ(first.bytes.size(), 6u + DhTransform::kOverhead);
    // Fresh salt and nonce per message.
    EXPECT_NE(first.bytes, second.bytes);
    EXPECT_NE(*first.metadata.find("salt"), *second.metadata.find("salt"));

    // Incoming at bob, outgoing at alice (her own sent message, read back on her account).
    EXPECT_EQ(toString(runTask(
                  bobSide(kChat)->decodeFor(first.bytes, first.metadata, aliceToBob(kChat), kPlainText))),
              "hi bob");
    // Alice's transform has to work out from the context that she is the sender here; the metadata
    // is the same that bob reads.
    EXPECT_EQ(toString(runTask(alice->decodeFor(first.bytes, first.metadata, aliceToBob(kChat), kPlainText))),
              "hi bob");
}

TEST(DhTransform, WritesOnlyForItsOwnChatAndParties) {
    const auto alice = aliceSide(kChat);
    // In order: another chat, no chat, the parties reversed, an unknown recipient and an unknown
    // sender. Alice's transform refuses to write as bob even though both names are right. A wrong
    // chat is reported as "Wrong participants" when writing, but as "Invalid ciphertext" when
    // reading.
    const MessageContext refused[] = {
        {"chat-8", "alice", "bob", kMessageId}, {"", "alice", "bob", kMessageId},
        {kChat, "bob", "alice", kMessageId},    {kChat, "alice", "carol", kMessageId},
        {kChat, "carol", "bob", kMessageId},
    };
    for (const auto& context : refused) {
        SCOPED_TRACE(context.chatId + " " + context.senderId + " -> " + context.recipientId);
        EXPECT_EQ(outcome(alice->encodeFor(toBytes("x"), context, kPlainText)), "Wrong participants");
    }
    // decode receives neither parties nor message id, so it cannot rebuild the key context; it
    // must fail and not fall back to an unbound message.
    try {
        runTask(alice->decode(toBytes("x"), {}));
        ADD_FAILURE() << "decode without a context succeeded";
    } catch (const StateError& e) {
        EXPECT_STREQ(e.what(), "Message context required");
    }
}

// One message from alice to bob, moved in one respect at a time. Bob's transform names the fault; bob's
// pipeline reports every one of them as the transform's decoding failure.
TEST(DhTransform, AMessageMovedToAnotherContextIsRefused) {
    // The message goes through a real pipeline, so the cases start from a complete envelope:
    // base64 body, content type and transform descriptor.
    MessagePipeline::Options sending;
    sending.outgoingTransforms = {aliceSide(kChat)};
    const auto sent =
        runTask(MessagePipeline(std::move(sending))
                    .prepare(MessageDraft::fromText("meet at noon", kPlainText), aliceToBob(kChat)));
    // The cases below index transforms[0], so the test stops here if the envelope has none.
    ASSERT_EQ(sent.transforms.size(), 1u);

    // Starts out as the unmoved message read in its own chat. Each case changes what it needs, and
    // the loop fills in the envelope.
    struct Read {
        std::string readerChat = kChat;
        MessageContext context = aliceToBob(kChat);
        MessageEnvelope envelope;
    };
    // The error shows which check caught the move. A context chat other than the reader's gives
    // "Invalid ciphertext", a stranger among the parties "Wrong participants", and a metadata key
    // that does not belong to the named sender or recipient "Unverified key". "Decryption failed"
    // is left for changes that no comparison notices, such as another message id, content type or
    // salt: they alter the derived key or the associated data, so the tag no longer matches.
    const struct {
        const char* what;
        std::function<void(Read&)> move;
        std::string error;
    } cases[] = {
        {"as sent", [](Read&) {}, "ok"},
        {"another chat", [](Read& r) { r.context.chatId = "chat-8"; }, "Invalid ciphertext"},
        {"no chat", [](Read& r) { r.context.chatId = ""; }, "Invalid ciphertext"},
        {"another chat, read there",
         [](Read& r) {
             // Reader and context agree on the new chat, so the chat comparison passes. The
             // refusal comes from the chat id bound into the encryption.
             r.readerChat = "chat-8";
             r.context.chatId = "chat-8";
         },
         "Decryption failed"},
        {"another sender", [](Read& r) { r.context.senderId = "carol"; }, "Wrong participants"},
        {"another recipient", [](Read& r) { r.context.recipientId = "carol"; }, "Wrong participants"},
        {"direction reversed",
         [](Read& r) {
             // Bob and alice are still the right pair, but the metadata now offers alice's key as
             // bob's, and the key check fails.
             r.context.senderId = "bob";
             r.context.recipientId = "alice";
         },
         "Unverified key"},
        {"another message id", [](Read& r) { r.context.clientMessageId = std::string(32, 'f'); },
         "Decryption failed"},
        {"another content type", [](Read& r) { r.envelope.contentType = "text/markdown; charset=utf-8"; },
         "Decryption failed"},
        {"another salt", [](Read& r) { r.envelope.transforms[0].metadata.set("salt", std::string(64, 'a')); },
         "Decryption failed"},
        {"a third party's sender key",
         [](Read& r) {
             // A real public key of another identity, so it is refused for whose it is and not for
             // its form.
             r.envelope.transforms[0].metadata.set("sender_key", test::identityOf(0x33).publicHex());
         },
         "Unverified key"},
        {"keys swapped",
         [](Read& r) {
             r.envelope.transforms[0].metadata.set("sender_key", kBobPublic);
             r.envelope.transforms[0].metadata.set("recipient_key", kAlicePublic);
         },
         "Unverified key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new Read for each case, so that no change carries over into the next one.
        Read read;
        read.envelope = sent;
        c.move(read);
        const auto reader = bobSide(read.readerChat);
        const TransformDescriptor& descriptor = read.envelope.transforms[0];

        // Called directly, the transform tells the faults apart; the pipeline below folds them
        // into one code.
        EXPECT_EQ(outcome(reader->decodeFor(base64::decode(read.envelope.body), descriptor.metadata,
                                            read.context, read.envelope.contentType)),
                  c.error);

        MessagePipeline::Options reading;
        reading.availableTransforms = {reader};
        reading.requiredIncomingTransforms = {std::string(DhTransform::kId)};
        const MessagePipeline pipeline(std::move(reading));
        // If a refused case is received after all, the first check in the try block fails, since
        // its expected error is not "ok". If the unmoved message is refused, the first check in
        // the handler fails.
        try {
            const MessageDraft draft = runTask(pipeline.receive(read.envelope, read.context));
            EXPECT_EQ(c.error, "ok");
            EXPECT_EQ(draft.text(), "meet at noon");
            EXPECT_EQ(draft.contentType(), kPlainText);
        } catch (const PipelineException& e) {
            EXPECT_NE(c.error, "ok");
            EXPECT_EQ(e.stage(), "qvd-dh-p256");
            EXPECT_EQ(e.code(), "decoding_failed");
        }
    }
}

TEST(DhTransform, ReadsOnlyTheShapeItWrites) {
    const auto alice = aliceSide(kChat);
    const auto bob = bobSide(kChat);
    // An empty plaintext leaves just the nonce and tag, 28 bytes, the smallest payload the reader
    // accepts. Cutting one byte from it gives the 27-byte case.
    const TransformOutput empty = runTask(alice->encodeFor({}, aliceToBob(kChat), kPlainText));
    ASSERT_EQ(empty.bytes.size(), DhTransform::kOverhead);

    // Edits a copy, so the metadata that the other cases use stays as written.
    auto metadataWith = [&](std::function<void(StringMap&)> edit) {
        StringMap m = empty.metadata;
        edit(m);
        return m;
    };
    const std::string salt = *empty.metadata.find("salt");
    std::string upperSalt = salt;
    for (char& ch : upperSalt) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // A random salt made of decimal digits alone would have no uppercase form, and the uppercase
    // case would then test nothing.
    ASSERT_NE(upperSalt, salt);

    // The number of metadata entries is judged before their names: two or four entries are an
    // "Invalid ciphertext", while three with a wrong name get as far as the missing value. A
    // missing salt is then an "Invalid encoding" and a missing sender key an "Unverified key".
    // Dropping two hex digits from the salt removes one byte.
    const struct {
        const char* what;
        Bytes payload;
        StringMap metadata;
        std::string result;  // the plaintext, or the error
    } cases[] = {
        {"28 bytes: an encrypted empty plaintext", empty.bytes, empty.metadata, ""},
        {"27 bytes", Bytes(empty.bytes.begin(), empty.bytes.end() - 1), empty.metadata, "Invalid ciphertext"},
        {"a fourth metadata entry", empty.bytes, metadataWith([](StringMap& m) { m.set("extra", "1"); }),
         "Invalid ciphertext"},
        {"two metadata entries", empty.bytes,
         StringMap{{"sender_key", kAlicePublic}, {"recipient_key", kBobPublic}}, "Invalid ciphertext"},
        {"salt in uppercase", empty.bytes, metadataWith([&](StringMap& m) { m.set("salt", upperSalt); }),
         "Invalid encoding"},
        {"salt of 31 bytes", empty.bytes, metadataWith([&](StringMap& m) { m.set("salt", salt.substr(2)); }),
         "Invalid encoding"},
        {"no salt but another third key", empty.bytes,
         StringMap{{"sender_key", kAlicePublic}, {"recipient_key", kBobPublic}, {"pepper", salt}},
         "Invalid encoding"},
        {"no sender key", empty.bytes,
         StringMap{{"sender", kAlicePublic}, {"recipient_key", kBobPublic}, {"salt", salt}},
         "Unverified key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const Bytes plain = runTask(bob->decodeFor(c.payload, c.metadata, aliceToBob(kChat), kPlainText));
            EXPECT_EQ(toString(plain), c.result);
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), c.result);
        }
    }
}

}  // namespace
}  // namespace tavik
