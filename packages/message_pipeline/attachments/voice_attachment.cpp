/*
 * Prepares a voice note for sending and reads one back on receipt. The duration is measured from
 * the WAV itself when sending, carried in the descriptor, range-checked by parseVoice and measured
 * again by openVoice once the body is decrypted. Sealing, digest and common descriptor checks are
 * shared with files, but under a label of their own. As with files, the public prepareVoice draws
 * the random values and passes them to its synchronous namesake.
 */
#include "message_pipeline/attachments/voice_attachment.h"

#include <utility>

#include "message_pipeline/attachments/voice_wav.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace tavik::attachments {

namespace {

constexpr std::int64_t kMaxDurationMs = 120000;

// One size range for both flags: an encrypted body is the longest WAV plus the tag.
const DescriptorRules kVoiceRules{.mime = VoiceDescriptor::kMime,
                                  .ownKey = "duration_ms",
                                  .minSize = static_cast<std::int64_t>(kMinWavSize),
                                  .maxSize = static_cast<std::int64_t>(kMaxWavSize + kTagSize),
                                  .invalid = "Invalid voice descriptor",
                                  .invalidKey = "Invalid voice key"};

}  // namespace

namespace detail {

PreparedVoice prepareVoice(Bytes wav, bool encrypted, const AttachmentBinding& binding, DrawnValues drawn) {
    // Measured before the bytes are moved into sealBody, so anything but a WAV of the expected
    // form is refused before encryption.
    const std::int64_t durationMs = voiceDuration(wav);
    if (durationMs < 1) throw FormatError("Recording too short");
    SealedBody sealed = sealBody(std::move(wav), kVoiceLabel, binding, encrypted, std::move(drawn));

    PreparedVoice prepared;
    // Has to precede the moves below, which empty the id and digest it reads. The empty kind
    // leaves that key out of the upload.
    prepared.upload = uploadOf(sealed, binding.chatId, "");
    VoiceDescriptor& d = prepared.descriptor;
    d.id = std::move(sealed.id);
    d.durationMs = durationMs;
    d.encrypted = encrypted;
    d.key = std::move(sealed.key);
    d.nonce = std::move(sealed.nonce);
    d.size = static_cast<std::int64_t>(sealed.body.size());
    d.sha256 = std::move(sealed.sha256);
    return prepared;
}

}  // namespace detail

QCoro::Task<PreparedVoice> prepareVoice(Bytes wav, bool encrypted, AttachmentBinding binding) {
    co_return detail::prepareVoice(std::move(wav), encrypted, binding, drawValues(encrypted));
}

VoiceDescriptor parseVoice(std::string_view text, bool encrypted, std::string_view expectedId) {
    const boost::json::object object = readDescriptor(text, encrypted, expectedId, kVoiceRules);
    const boost::json::value& duration = object.at("duration_ms");
    // Tested before asInt so that a duration of another type gives the descriptor error like every
    // other broken rule here.
    if (!json::isInteger(duration)) throw FormatError(kVoiceRules.invalid);
    const std::int64_t durationMs = json::asInt(duration, "duration_ms");
    // Both ends are allowed: 1 and 120000 pass, 0 and 120001 do not.
    if (durationMs < 1 || durationMs > kMaxDurationMs) throw FormatError(kVoiceRules.invalid);

    VoiceDescriptor d;
    d.id = std::string(expectedId);
    d.durationMs = durationMs;
    d.encrypted = encrypted;
    if (encrypted) readKeyAndNonce(object, kVoiceRules.invalidKey, d.key, d.nonce);
    d.size = json::asInt(object.at("size"), "size");
    d.sha256 = json::asString(object.at("sha256"), "sha256");
    return d;
}

QCoro::Task<SecureBytes> openVoice(Bytes body, VoiceDescriptor descriptor, AttachmentBinding binding) {
    // Refers into `descriptor` without owning anything, so it must not outlive that parameter.
    const BodyExpectation expected{.id = descriptor.id,
                                   .encrypted = descriptor.encrypted,
                                   .key = &descriptor.key,
                                   .nonce = descriptor.nonce,
                                   .size = descriptor.size,
                                   .sha256 = descriptor.sha256};
    // The duration can be measured only on the opened WAV, so this comes first. The comparison
    // that follows is exact to the millisecond, which works because prepareVoice took its figure
    // from the same voiceDuration.
    SecureBytes wav = openBody(body, kVoiceLabel, binding, expected, "Voice digest mismatch");
    // On a throw `wav` is wiped as it goes out of scope.
    if (voiceDuration(wav.view()) != descriptor.durationMs) throw FormatError("Voice duration mismatch");
    co_return wav;
}

}  // namespace tavik::attachments
