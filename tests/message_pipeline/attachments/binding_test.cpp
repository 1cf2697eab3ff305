// An encrypted body opens only for the message it was sealed for.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "attachment_fixtures.h"
#include "message_pipeline/attachments/file_attachment.h"
#include "message_pipeline/attachments/voice_attachment.h"
#include "message_pipeline/attachments/voice_wav.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/json.h"
#include "support/run_task.h"

namespace tavik {
namespace {

using test::outcome;
using test::runTask;

// One change made after sealing, and whether the body may still open. The edit gets copies of the
// binding and the id, so no row sees the change of another.
struct Move {
    const char* name;
    std::function<void(AttachmentBinding&, std::string&)> edit;  // binding and attachment id
    bool opens;
};

// Both tests share these rows, so files and voice messages are held to the same rule. The
// unchanged row is the control: without it, an open call that refused everything would pass.
const std::vector<Move>& moves() {
    static const std::vector<Move> table = {
        {"same message", [](AttachmentBinding&, std::string&) {}, true},
        {"another chat", [](AttachmentBinding& b, std::string&) { b.chatId = std::string(32, 'e'); }, false},
        {"no chat", [](AttachmentBinding& b, std::string&) { b.chatId.clear(); }, false},
        {"another sender", [](AttachmentBinding& b, std::string&) { b.senderId = "mallory"; }, false},
        {"another recipient", [](AttachmentBinding& b, std::string&) { b.recipientId = "carol"; }, false},
        {"sender and recipient swapped",
         [](AttachmentBinding& b, std::string&) { std::swap(b.senderId, b.recipientId); }, false},
        {"another server", [](AttachmentBinding& b, std::string&) { b.server = "https://other.example.org"; },
         false},
        {"another attachment id", [](AttachmentBinding&, std::string& id) { id = std::string(32, 'a'); },
         false},
    };
    return table;
}

// The body is sealed once and then opened under each row's binding. Body, key, nonce and digest
// stay correct throughout, so the expected error is the one from decryption and not a digest
// mismatch.
TEST(AttachmentBindingTest, FileBodyOpensOnlyForItsMessage) {
    const AttachmentBinding sealedFor = test::testBinding();
    const PreparedFile prepared =
        runTask(attachments::prepareFile(toBytes("quarterly.xlsx bytes"), "q.xlsx", true, sealedFor));
    const Bytes body = base64::decode(json::requireString(prepared.upload, "data"));
    for (const auto& m : moves()) {
        SCOPED_TRACE(m.name);
        AttachmentBinding binding = sealedFor;
        FileDescriptor descriptor = prepared.descriptor;
        // The id is edited in the descriptor, because the open call takes it from there and has no
        // separate argument for it.
        m.edit(binding, descriptor.id);
        EXPECT_EQ(outcome([&] { runTask(attachments::openFileAttachment(body, descriptor, binding)); }),
                  m.opens ? "ok" : "FormatError: Decryption failed");
    }
}

// The same check for voice, with 320 bytes of value 7 wrapped as a WAV before they are prepared.
TEST(AttachmentBindingTest, VoiceBodyOpensOnlyForItsMessage) {
    const AttachmentBinding sealedFor = test::testBinding();
    const PreparedVoice prepared =
        runTask(attachments::prepareVoice(attachments::voiceWav(Bytes(320, 7)), true, sealedFor));
    const Bytes body = base64::decode(json::requireString(prepared.upload, "data"));
    for (const auto& m : moves()) {
        SCOPED_TRACE(m.name);
        AttachmentBinding binding = sealedFor;
        VoiceDescriptor descriptor = prepared.descriptor;
        m.edit(binding, descriptor.id);
        EXPECT_EQ(outcome([&] { runTask(attachments::openVoice(body, descriptor, binding)); }),
                  m.opens ? "ok" : "FormatError: Decryption failed");
    }
}

TEST(AttachmentBindingTest, BodiesDoNotPassForTheOtherKind) {
    // The same id, key, nonce and message: only the label differs.
    const AttachmentBinding binding = test::testBinding();
    const Bytes wav = attachments::voiceWav(Bytes(320, 7));
    const PreparedFile file =
        attachments::detail::prepareFile(wav, "note.wav", true, binding, test::fixedDrawn());
    const PreparedVoice voice = attachments::detail::prepareVoice(wav, true, binding, test::fixedDrawn());
    const Bytes fileBody = base64::decode(json::requireString(file.upload, "data"));
    const Bytes voiceBody = base64::decode(json::requireString(voice.upload, "data"));

    VoiceDescriptor asVoice = voice.descriptor;
    // The descriptor must carry the digest of the body that is really passed in. With the voice
    // digest left in place the call could stop at a mismatch and never show that decryption tells
    // the two kinds apart.
    asVoice.sha256 = file.descriptor.sha256;
    EXPECT_EQ(outcome([&] { runTask(attachments::openVoice(fileBody, asVoice, binding)); }),
              "FormatError: Decryption failed");
    FileDescriptor asFile = file.descriptor;
    // The same exchange in the other direction. The size needs no change, since both bodies hold
    // the same WAV.
    asFile.sha256 = voice.descriptor.sha256;
    EXPECT_EQ(outcome([&] { runTask(attachments::openFileAttachment(voiceBody, asFile, binding)); }),
              "FormatError: Decryption failed");
}

}  // namespace
}  // namespace tavik
