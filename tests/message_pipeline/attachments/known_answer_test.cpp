// Byte-exact forms pinned with fixed key, nonce and id. The expected bytes were computed outside this code
// base (an independent AES-GCM implementation over the associated data written out below), so a drift in a
// label, the associated-data layout, the key order or the WAV header shows up here.
#include <gtest/gtest.h>

#include "attachment_fixtures.h"
#include "message_pipeline/attachments/file_attachment.h"
#include "message_pipeline/attachments/voice_attachment.h"
#include "message_pipeline/attachments/voice_wav.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/json.h"
#include "support/run_task.h"

namespace tavik {
namespace {

using attachments::associatedData;
using test::fixedDrawn;
using test::testBinding;

// The associated data is compact JSON text, compared here as one string: label, the number 1,
// server origin, chat id, the two user names and last the attachment id. An added space, a
// reordered element or the 1 written as text would change the bytes, and AES-GCM would then refuse
// a body sealed under the earlier form.
constexpr const char* kFileAad =
    R"(["tavik-file",1,"https://chat.example.org","0123456789abcdef0123456789abcdef","alice","bob",)"
    R"("00112233445566778899aabbccddeeff"])";
// Only the label differs from the file's text. GCM authenticates this text, so a body sealed as a
// file does not open as a voice recording, even with the same key, nonce and binding.
constexpr const char* kVoiceAad =
    R"(["tavik-voice",1,"https://chat.example.org","0123456789abcdef0123456789abcdef","alice","bob",)"
    R"("00112233445566778899aabbccddeeff"])";

// 32 bytes of PCM 00..1f behind the header.
constexpr const char* kWavHex =
    "524946464400000057415645666d74201000000001000100803e0000007d00000200100064617461200000"
    "00000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

TEST(AttachmentKnownAnswerTest, AssociatedDataLayout) {
    const AttachmentBinding binding = testBinding();
    // The sealed vectors below depend on this text only through the tag and digest. Comparing it
    // by itself tells a layout change from a change in key, nonce or cipher.
    EXPECT_EQ(associatedData(attachments::kFileLabel, binding, test::kAttachmentId), kFileAad);
    EXPECT_EQ(associatedData(attachments::kVoiceLabel, binding, test::kAttachmentId), kVoiceAad);
}

TEST(AttachmentKnownAnswerTest, EncryptedFileDescriptorUploadAndBody) {
    const AttachmentBinding binding = testBinding();
    // The detail form takes the drawn values as an argument, so id, key and nonce are the same in
    // each run. With random values the output could not be pinned.
    const PreparedFile prepared = attachments::detail::prepareFile(toBytes("hello, attachment"), "notes.txt",
                                                                   true, binding, fixedDrawn());
    // Text is compared, not parsed objects, so the order of the members counts too. The size is
    // that of the encrypted body: 17 bytes of text plus the 16-byte GCM tag make 33.
    EXPECT_EQ(json::compact(prepared.descriptor.toJson()),
              R"({"version":1,"id":"00112233445566778899aabbccddeeff","mime":"application/octet-stream",)"
              R"("name":"notes.txt","encrypted":true,"key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",)"
              R"("nonce":"oKGio6Slpqeoqaqr","size":33,)"
              R"("sha256":"d8a0b9ad239970641381aa21eb51f5e11244bbdc96024b39cda330d8b5ca6941"})");
    // Size and digest repeat the descriptor's values because both describe the encrypted body.
    // Key, nonce and file name stand in the descriptor but not in the upload.
    EXPECT_EQ(json::compact(prepared.upload),
              R"({"id":"00112233445566778899aabbccddeeff","chat_id":"0123456789abcdef0123456789abcdef",)"
              R"("kind":"file","size":33,)"
              R"("sha256":"d8a0b9ad239970641381aa21eb51f5e11244bbdc96024b39cda330d8b5ca6941",)"
              R"("data":"jn0QQSrnIt4WEeawbxelsASV1EO+J3bc8x0TBk1G+ViU"})");
}

TEST(AttachmentKnownAnswerTest, PlainFileKeepsBodyAndLeavesKeysOut) {
    const AttachmentBinding binding = testBinding();
    // The same drawn values go in, yet only the id comes out: with the flag false, key and nonce
    // are absent, not null or empty.
    const PreparedFile prepared = attachments::detail::prepareFile(toBytes("hello, attachment"), "notes.txt",
                                                                   false, binding, fixedDrawn());
    // There is no tag here, so the size stays at 17 and the digest is that of the plaintext.
    EXPECT_EQ(json::compact(prepared.descriptor.toJson()),
              R"({"version":1,"id":"00112233445566778899aabbccddeeff","mime":"application/octet-stream",)"
              R"("name":"notes.txt","encrypted":false,"size":17,)"
              R"("sha256":"b2a63a328ebcd02d39d053c91496a2c642e62e2aca6e27b952c077917182cc4e"})");
    EXPECT_EQ(json::compact(prepared.upload),
              R"({"id":"00112233445566778899aabbccddeeff","chat_id":"0123456789abcdef0123456789abcdef",)"
              R"("kind":"file","size":17,)"
              R"("sha256":"b2a63a328ebcd02d39d053c91496a2c642e62e2aca6e27b952c077917182cc4e",)"
              R"("data":"aGVsbG8sIGF0dGFjaG1lbnQ="})");
}

TEST(AttachmentKnownAnswerTest, WavHeader) {
    Bytes pcm(32);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::uint8_t>(i);
    // The sizes in the 44-byte header follow from the 32 PCM bytes and are stored low byte first:
    // the RIFF size is 36 + 32 = 68, written 44000000 in hex, and the data size is 32, written
    // 20000000.
    EXPECT_EQ(hex::encode(attachments::voiceWav(pcm)), kWavHex);
}

TEST(AttachmentKnownAnswerTest, EncryptedVoiceDescriptorUploadAndBody) {
    const AttachmentBinding binding = testBinding();
    // The input is the whole WAV, header included, not bare PCM. Its 32 PCM bytes last 1 ms at
    // 16,000 two-byte samples a second, and its 76 bytes plus the 16-byte tag give the size of 92.
    const PreparedVoice prepared =
        attachments::detail::prepareVoice(hex::decode(kWavHex), true, binding, fixedDrawn());
    EXPECT_EQ(json::compact(prepared.descriptor.toJson()),
              R"({"version":1,"id":"00112233445566778899aabbccddeeff","mime":"audio/wav","duration_ms":1,)"
              R"("encrypted":true,"key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",)"
              R"("nonce":"oKGio6Slpqeoqaqr","size":92,)"
              R"("sha256":"1209347d3cd4de873ff9657882c273ae47b92ed434005a8d6f29a250c4a279af"})");
    // Voice uploads carry no "kind".
    EXPECT_EQ(
        json::compact(prepared.upload),
        R"({"id":"00112233445566778899aabbccddeeff","chat_id":"0123456789abcdef0123456789abcdef",)"
        R"("size":92,"sha256":"1209347d3cd4de873ff9657882c273ae47b92ed434005a8d6f29a250c4a279af",)"
        R"("data":"tFE6awHLAr81JNGWYRe0/mCsWRCTt0NsHDAmhn/WdQHQdlf/y0MnXH+cBMgJe4H6Qx5AT2rZEHVNUwVRtGGXo6Cpk3)"
        R"(govP776P/hB2C3NcCeldV+lsDvTF409PU="})");
}

TEST(AttachmentKnownAnswerTest, KnownBodiesOpen) {
    // The receiving side of the same vectors: the pinned descriptors and bodies open to the plaintext.
    const AttachmentBinding binding = testBinding();
    const FileDescriptor file = attachments::parseFile(
        R"({"version":1,"id":"00112233445566778899aabbccddeeff","mime":"application/octet-stream",)"
        R"("name":"notes.txt","encrypted":true,"key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",)"
        R"("nonce":"oKGio6Slpqeoqaqr","size":33,)"
        R"("sha256":"d8a0b9ad239970641381aa21eb51f5e11244bbdc96024b39cda330d8b5ca6941"})",
        true, test::kAttachmentId);
    // The binding is passed again because the descriptor does not carry it. With another chat or
    // user the associated data would differ and the tag would not match.
    const SecureBytes plain = test::runTask(attachments::openFileAttachment(
        hex::decode("8e7d10412ae722de1611e6b06f17a5b00495d443be2776dcf31d13064d46f95894"), file, binding));
    EXPECT_EQ(plain.asStringView(), "hello, attachment");

    const VoiceDescriptor voice = attachments::parseVoice(
        R"({"version":1,"id":"00112233445566778899aabbccddeeff","mime":"audio/wav","duration_ms":1,)"
        R"("encrypted":true,"key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",)"
        R"("nonce":"oKGio6Slpqeoqaqr","size":92,)"
        R"("sha256":"1209347d3cd4de873ff9657882c273ae47b92ed434005a8d6f29a250c4a279af"})",
        true, test::kAttachmentId);
    const Bytes body = base64::decode(
        "tFE6awHLAr81JNGWYRe0/mCsWRCTt0NsHDAmhn/WdQHQdlf/y0MnXH+cBMgJe4H6Qx5AT2rZEHVNUwVRtGGXo6Cpk3"
        "govP776P/hB2C3NcCeldV+lsDvTF409PU=");
    const SecureBytes wav = test::runTask(attachments::openVoice(body, voice, binding));
    // The whole WAV is compared, so an altered header shows as well as a changed sample.
    EXPECT_EQ(hex::encode(wav.view()), kWavHex);
}

}  // namespace
}  // namespace tavik
