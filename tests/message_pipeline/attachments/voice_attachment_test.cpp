/*
 * Checks voice recordings from raw PCM to an opened attachment. PCM is wrapped in a fixed 44-byte
 * WAV header, the duration is read back from that header, and preparing turns the WAV into a
 * descriptor plus an upload, plain or encrypted. On the receiving side the descriptor text is
 * parsed first, and the parsed result is then needed to open the body. Most checks are tables of
 * small edits to a valid input, each with the exact error text, so a refusal for a different
 * reason fails too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "attachment_fixtures.h"
#include "message_pipeline/attachments/voice_attachment.h"
#include "message_pipeline/attachments/voice_wav.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/crypto/sha256.h"
#include "support/run_task.h"

namespace tavik {
namespace {

namespace bj = boost::json;
using attachments::voiceDuration;
using attachments::voiceWav;
using test::outcome;
using test::runTask;

// Gives bytes that are the same for each call with the same size. The step of 13 makes neighbours
// differ and repeats only after 256 bytes, so shifted or swapped data shows up in a comparison.
// Size 0 gives an empty buffer.
Bytes pcmOf(std::size_t size) {
    Bytes pcm(size);
    for (std::size_t i = 0; i < size; ++i) pcm[i] = static_cast<std::uint8_t>(i * 13 + 1);
    return pcm;
}

// Overwrites four bytes, low byte first as WAV fields are stored: put32(w, 4, 70) leaves 46 00 00
// 00 in hex at offsets 4 to 7. There is no bounds check, so at + 3 must lie inside the buffer.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// The two-byte form, with the same byte order and the same need for at + 1 to lie inside the
// buffer.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

TEST(VoiceWavTest, PcmLimits) {
    struct Case {
        std::size_t size;
        std::string expected;
    };
    // PCM must be non-empty, hold whole two-byte samples and last at most 120 s, which is 120 *
    // 32,000 = 3,840,000 bytes. 3,840,001 is both odd and too long; 3,840,002 is even, so it tests
    // the upper limit alone.
    const std::vector<Case> cases = {
        {0, "FormatError: Invalid PCM"},
        {1, "FormatError: Invalid PCM"},
        {2, "ok"},
        {3, "FormatError: Invalid PCM"},
        {3840000, "ok"},
        {3840001, "FormatError: Invalid PCM"},
        {3840002, "FormatError: Invalid PCM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(outcome([&] { voiceWav(pcmOf(c.size)); }), c.expected);
    }
}

TEST(VoiceWavTest, DurationOfWhatVoiceWavWrites) {
    struct Case {
        std::size_t pcm;
        std::int64_t ms;
    };
    // One sample is 0 ms, 32 bytes the first whole millisecond, the rest rounds down.
    const std::vector<Case> cases = {{2, 0}, {30, 0}, {32, 1}, {34, 1}, {32000, 1000}, {3840000, 120000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pcm);
        const Bytes wav = voiceWav(pcmOf(c.pcm));
        EXPECT_EQ(wav.size(), c.pcm + 44);
        EXPECT_EQ(voiceDuration(wav), c.ms);
        // The samples must follow the header unchanged. The size check above does not stop the
        // test, but it reports a wrong length separately from wrong content.
        EXPECT_TRUE(std::equal(wav.begin() + 44, wav.end(), pcmOf(c.pcm).begin()));
    }
}

TEST(VoiceWavTest, DurationRefusesEveryOtherForm) {
    using Edit = std::function<void(Bytes&)>;
    struct Case {
        const char* name;
        Edit edit;
    };
    // The edits address fixed header offsets: RIFF size at 4, format fields from 16 to 35, data
    // tag at 36 and data size at 40. The starting WAV is 76 bytes long, so its valid sizes are 68
    // at offset 4 and 32 at offset 40.
    const std::vector<Case> cases = {
        {"RIFX", [](Bytes& w) { w[3] = 'X'; }},
        {"RIFF size off by two", [](Bytes& w) { put32(w, 4, 70); }},
        {"WAVE tag", [](Bytes& w) { w[11] = 'X'; }},
        {"fmt tag", [](Bytes& w) { w[15] = '_'; }},
        {"fmt size 18", [](Bytes& w) { put32(w, 16, 18); }},
        {"float format", [](Bytes& w) { put16(w, 20, 3); }},
        {"stereo", [](Bytes& w) { put16(w, 22, 2); }},
        {"44,100 Hz", [](Bytes& w) { put32(w, 24, 44100); }},
        {"byte rate", [](Bytes& w) { put32(w, 28, 64000); }},
        {"block align", [](Bytes& w) { put16(w, 32, 4); }},
        {"8 bits", [](Bytes& w) { put16(w, 34, 8); }},
        {"data tag", [](Bytes& w) { w[36] = 'D'; }},
        {"data size short of the length", [](Bytes& w) { put32(w, 40, 30); }},
        {"trailing bytes",
         [](Bytes& w) {
             w.push_back(0);
             w.push_back(0);
             // The file is now 78 bytes and its RIFF size of 70 agrees with that. Only the data
             // size, still 32, no longer reaches the end.
             put32(w, 4, 70);
         }},
        {"extra chunk before data",
         [](Bytes& w) {
             // A 4-byte LIST chunk between fmt and data, with every size adjusted.
             const Bytes list = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'x', 'x', 'x', 'x'};
             // Offset 36 is where the 16-byte fmt chunk ends and the data chunk begins. The result
             // is 88 bytes with a RIFF size of 80, consistent in itself, but refused because data
             // must start at the fixed place.
             w.insert(w.begin() + 36, list.begin(), list.end());
             put32(w, 4, static_cast<std::uint32_t>(w.size() - 8));
         }},
        {"header only",
         [](Bytes& w) {
             w.resize(44);
             // Both sizes agree with the 44 bytes that are left, so the case fails for having no
             // samples and not for a wrong size.
             put32(w, 4, 36);
             put32(w, 40, 0);
         }},
        {"odd length",
         [](Bytes& w) {
             w.push_back(0);
             // Again both sizes fit the length, here 77 bytes, so what remains to refuse is the
             // half sample at the end.
             put32(w, 4, 69);
             put32(w, 40, 33);
         }},
    };
    const Bytes valid = voiceWav(pcmOf(32));
    // If the unedited WAV were refused, each case below would get its expected error without
    // testing its edit, so the test stops here.
    ASSERT_EQ(voiceDuration(valid), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each edit gets a fresh copy, so one case's damage cannot cause the next one's refusal.
        Bytes wav = valid;
        c.edit(wav);
        EXPECT_EQ(outcome([&] { voiceDuration(wav); }), "FormatError: Invalid WAV");
    }
    // Well-formed in every field but two bytes past 120 s.
    Bytes tooLong = voiceWav(pcmOf(3840000));
    tooLong.insert(tooLong.end(), {0, 0});
    put32(tooLong, 4, 3840038);
    put32(tooLong, 40, 3840002);
    EXPECT_EQ(outcome([&] { voiceDuration(tooLong); }), "FormatError: Invalid WAV");
}

TEST(VoiceAttachmentTest, PrepareChecksTheRecording) {
    const AttachmentBinding binding = test::testBinding();
    struct Case {
        const char* name;
        Bytes wav;
        std::string expected;
    };
    // A recording must last at least 1 ms after rounding down, so 30 bytes of PCM make a valid WAV
    // that still cannot be sent. The 76 zero bytes have the length of a valid 1 ms WAV but none of
    // its tags.
    const std::vector<Case> cases = {
        {"one sample is 0 ms", voiceWav(pcmOf(2)), "FormatError: Recording too short"},
        {"30 bytes of PCM is 0 ms", voiceWav(pcmOf(30)), "FormatError: Recording too short"},
        {"32 bytes of PCM is 1 ms", voiceWav(pcmOf(32)), "ok"},
        {"not a WAV", Bytes(76, 0), "FormatError: Invalid WAV"},
        {"empty", Bytes{}, "FormatError: Invalid WAV"},
    };
    for (const auto& c : cases) {
        // The recording is checked the same way with either flag, so a bad one is not hidden by
        // encryption.
        for (const bool encrypted : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (encrypted ? " encrypted" : " plain"));
            EXPECT_EQ(outcome([&] { runTask(attachments::prepareVoice(c.wav, encrypted, binding)); }),
                      c.expected);
        }
    }
}

TEST(VoiceAttachmentTest, PrepareParseOpenRoundTrip) {
    const AttachmentBinding binding = test::testBinding();
    struct Case {
        const char* name;
        std::size_t pcm;
        bool encrypted;
        std::int64_t ms;
        // Expected size of the body as sent: PCM plus 44 header bytes, plus a 16-byte tag when
        // encrypted. For 120 s that is 3,840,044 plain and 3,840,060 encrypted.
        std::int64_t described;
    };
    const std::vector<Case> cases = {
        {"1 ms plain", 32, false, 1, 76},
        {"1 ms encrypted", 32, true, 1, 92},
        {"120 s plain", 3840000, false, 120000, 3840044},
        {"120 s encrypted", 3840000, true, 120000, 3840060},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes wav = voiceWav(pcmOf(c.pcm));
        const PreparedVoice prepared = runTask(attachments::prepareVoice(wav, c.encrypted, binding));
        const VoiceDescriptor& d = prepared.descriptor;
        EXPECT_EQ(d.durationMs, c.ms);
        EXPECT_EQ(d.size, c.described);
        EXPECT_FALSE(prepared.upload.contains("kind"));
        const Bytes body = base64::decode(json::requireString(prepared.upload, "data"));
        EXPECT_EQ(json::requireInt(prepared.upload, "size"), c.described);
        // The digest covers the body as sent, so for an encrypted recording it can be checked
        // without the key.
        EXPECT_EQ(json::requireString(prepared.upload, "sha256"), hex::encode(crypto::sha256(body)));
        EXPECT_EQ(json::requireString(prepared.upload, "chat_id"), binding.chatId);

        const std::string text = json::compact(d.toJson());
        const VoiceDescriptor parsed = attachments::parseVoice(text, c.encrypted, d.id);
        EXPECT_EQ(parsed, d);
        // The caller's flag must agree with the one in the text. Otherwise a plain descriptor
        // could pass where an encrypted one is expected.
        EXPECT_EQ(outcome([&] { attachments::parseVoice(text, !c.encrypted, d.id); }),
                  "FormatError: Invalid voice descriptor");

        const SecureBytes opened = runTask(attachments::openVoice(body, parsed, binding));
        // The sizes are compared first because std::equal with three iterators would read past the
        // end of a shorter opened buffer.
        EXPECT_TRUE(opened.size() == wav.size() && std::equal(wav.begin(), wav.end(), opened.view().begin()));
    }
}

// Builds a descriptor that parses but belongs to no real body: the digest is just 64 hex letters.
// Sizes are those of a 1 ms recording, 76 plain and 92 encrypted.
bj::object voiceDescriptor(bool encrypted) {
    bj::object o;
    o["version"] = 1;
    o["id"] = test::kAttachmentId;
    o["mime"] = "audio/wav";
    o["duration_ms"] = 1;
    o["encrypted"] = encrypted;
    if (encrypted) {
        o["key"] = base64::encode(Bytes(32, 1));
        o["nonce"] = base64::encode(Bytes(12, 2));
    }
    o["size"] = encrypted ? 92 : 76;
    o["sha256"] = std::string(64, 'c');
    return o;
}

TEST(VoiceAttachmentTest, ParseRefusesEverythingButTheExactForm) {
    using Edit = std::function<void(bj::object&)>;
    struct Case {
        const char* name;
        bool encrypted;
        Edit edit;
        std::string expected;
    };
    const std::string invalid = "FormatError: Invalid voice descriptor";
    const auto keep = [](bj::object&) {};
    // Parsing checks each field by itself and does not compare size with duration: size 46 holds a
    // single sample, 0 ms, yet passes beside a duration of 1. The limits 46 and 3,840,060 are the
    // smallest plain and the largest encrypted body. A key or nonce of the wrong length has its
    // own error text, and so does bad base64.
    const std::vector<Case> cases = {
        {"valid plain", false, keep, "ok"},
        {"valid encrypted", true, keep, "ok"},
        {"a file's name instead of a duration", false,
         [](bj::object& o) {
             o.erase("duration_ms");
             o["name"] = "a.wav";
         },
         invalid},
        {"name as an extra key", false, [](bj::object& o) { o["name"] = "a.wav"; }, invalid},
        {"file mime", false, [](bj::object& o) { o["mime"] = "application/octet-stream"; }, invalid},
        {"version 0", true, [](bj::object& o) { o["version"] = 0; }, invalid},
        {"another id", true, [](bj::object& o) { o["id"] = std::string(32, '0'); }, invalid},
        {"encrypted flag differs", true, [](bj::object& o) { o["encrypted"] = false; }, invalid},
        {"duration 0", false, [](bj::object& o) { o["duration_ms"] = 0; }, invalid},
        {"duration 120,000", false, [](bj::object& o) { o["duration_ms"] = 120000; }, "ok"},
        {"duration 120,001", false, [](bj::object& o) { o["duration_ms"] = 120001; }, invalid},
        {"duration 1.5", false, [](bj::object& o) { o["duration_ms"] = 1.5; }, invalid},
        {"duration as text", false, [](bj::object& o) { o["duration_ms"] = "1"; }, invalid},
        // One size range whatever the flag.
        {"plain size 45", false, [](bj::object& o) { o["size"] = 45; }, invalid},
        {"plain size 46", false, [](bj::object& o) { o["size"] = 46; }, "ok"},
        {"plain size 3,840,060", false, [](bj::object& o) { o["size"] = 3840060; }, "ok"},
        {"encrypted size 46", true, [](bj::object& o) { o["size"] = 46; }, "ok"},
        {"encrypted size 3,840,060", true, [](bj::object& o) { o["size"] = 3840060; }, "ok"},
        {"encrypted size 3,840,061", true, [](bj::object& o) { o["size"] = 3840061; }, invalid},
        {"digest with a non-hex letter", false, [](bj::object& o) { o["sha256"] = std::string(64, 'g'); },
         invalid},
        {"key of 33 bytes", true, [](bj::object& o) { o["key"] = base64::encode(Bytes(33, 1)); },
         "FormatError: Invalid voice key"},
        {"nonce of 11 bytes", true, [](bj::object& o) { o["nonce"] = base64::encode(Bytes(11, 1)); },
         "FormatError: Invalid voice key"},
        {"key without its padding", true,
         [](bj::object& o) { o["key"] = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE"; },
         "FormatError: Invalid base64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bj::object o = voiceDescriptor(c.encrypted);
        c.edit(o);
        // The expected flag comes from the case and not from the edited object, which is what
        // makes the changed flag a mismatch.
        EXPECT_EQ(
            outcome([&] { attachments::parseVoice(json::compact(o), c.encrypted, test::kAttachmentId); }),
            c.expected);
    }
}

TEST(VoiceAttachmentTest, OpenChecksDigestThenDuration) {
    const AttachmentBinding binding = test::testBinding();
    const Bytes wav = voiceWav(pcmOf(64));  // 2 ms
    struct Case {
        const char* name;
        bool encrypted;
        std::function<void(Bytes&, VoiceDescriptor&)> edit;
        std::string expected;
    };
    // Digest and size are updated along with the body, so the digest check passes and the WAV
    // check is reached.
    const auto plainNotWav = [](Bytes& body, VoiceDescriptor& d) {
        // A body that matches its digest but is no WAV.
        body = Bytes(78, 0x55);
        d.size = 78;
        d.sha256 = hex::encode(crypto::sha256(body));
    };
    // The order of checks decides the error. A shortened body reports the digest although its
    // length is wrong too, and a wrong duration shows only when the digest matches. Byte 50 lies
    // behind the 44-byte header, so that edit changes a sample and leaves the header valid.
    const std::vector<Case> cases = {
        {"intact plain", false, [](Bytes&, VoiceDescriptor&) {}, "ok"},
        {"intact encrypted", true, [](Bytes&, VoiceDescriptor&) {}, "ok"},
        {"one byte short", true, [](Bytes& b, VoiceDescriptor&) { b.pop_back(); },
         "FormatError: Voice digest mismatch"},
        {"one byte changed", false, [](Bytes& b, VoiceDescriptor&) { b[50] ^= 1; },
         "FormatError: Voice digest mismatch"},
        {"longer duration claimed", false, [](Bytes&, VoiceDescriptor& d) { d.durationMs = 3; },
         "FormatError: Voice duration mismatch"},
        {"shorter duration claimed, encrypted", true, [](Bytes&, VoiceDescriptor& d) { d.durationMs = 1; },
         "FormatError: Voice duration mismatch"},
        {"body is no WAV", false, plainNotWav, "FormatError: Invalid WAV"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PreparedVoice prepared = runTask(attachments::prepareVoice(wav, c.encrypted, binding));
        Bytes body = base64::decode(json::requireString(prepared.upload, "data"));
        // Body and descriptor are edited after preparing, as if changed on the way to the
        // receiver.
        VoiceDescriptor descriptor = prepared.descriptor;
        c.edit(body, descriptor);
        EXPECT_EQ(outcome([&] { runTask(attachments::openVoice(body, descriptor, binding)); }), c.expected);
    }
}

}  // namespace
}  // namespace tavik
