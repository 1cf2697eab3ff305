/*
 * Measures loudness and the strength of one frequency in 16-bit samples. levelDb() and toneShare()
 * each measure a block, and blockHasTone() holds both figures against the limits of a ToneCheck.
 * blocksWithTone(), stretchShares() and firstTone() cut a recording into blocks and work from that
 * verdict. secondsOfSound() and playedMostOf() go by loudness and duration alone, whatever the
 * frequency.
 */
#include "support/tone_check.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace tavik::test {

namespace {

// The root mean square against a full scale of 32768: a constant 16384 gives about -6 dB. Silence
// and an empty block give -200, since the logarithm of zero is no usable level.
double levelDb(std::span<const std::int16_t> samples) {
    double sum = 0;
    for (const auto s : samples) sum += static_cast<double>(s) * s;
    const double rms = samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
    return rms > 0 ? 20 * std::log10(rms / 32768.0) : -200;
}

bool blockHasTone(std::span<const std::int16_t> block, const ToneCheck& check) {
    // The share does not depend on loudness, so a barely audible tone could reach it; the level
    // limit rules that out.
    return levelDb(block) >= check.minLevelDb && toneShare(block, check.rate, check.hz) >= check.minShare;
}

}  // namespace

std::vector<std::int16_t> samplesOf(const QByteArray& s16le) {
    // The division drops a trailing odd byte: 5 bytes give 2 samples. The bytes are copied as they
    // are, which reads s16le correctly on a little-endian machine.
    std::vector<std::int16_t> out(static_cast<std::size_t>(s16le.size() / 2));
    // An empty vector's data() may be null, and memcpy takes no null pointer even for no bytes.
    if (!out.empty()) std::memcpy(out.data(), s16le.constData(), out.size() * 2);
    return out;
}

double toneShare(std::span<const std::int16_t> samples, int rate, double hz) {
    if (samples.empty()) return 0;
    const double n = static_cast<double>(samples.size());
    // For 440 Hz at 16000 samples a second this is 2 * cos(0.1728), about 1.970.
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * hz / rate);
    double previous = 0, beforePrevious = 0, energy = 0;
    for (const auto s : samples) {
        const double x = s;
        energy += x * x;
        // The filter carries only its last two outputs from sample to sample; the power at the
        // frequency is worked out from them once, after the loop.
        const double current = x + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    // Silence would otherwise divide zero by zero.
    if (energy <= 0) return 0;
    const double power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    // A pure sine of amplitude A has power (A n / 2)^2 and energy n A^2 / 2: the ratio below is then 1.
    return std::min(1.0, 2 * power / (n * energy));
}

double blocksWithTone(std::span<const std::int16_t> samples, const ToneCheck& check) {
    // 16000 samples a second and 100 ms give 1600 samples. A recording of 4000 samples then has 2
    // blocks, and the 800 left over are not judged.
    const std::size_t size = static_cast<std::size_t>(check.rate) * check.blockMs / 1000;
    const std::size_t blocks = size ? samples.size() / size : 0;
    if (blocks == 0) return 0;
    std::size_t toned = 0;
    for (std::size_t b = 0; b < blocks; ++b)
        if (blockHasTone(samples.subspan(b * size, size), check)) ++toned;
    return static_cast<double>(toned) / static_cast<double>(blocks);
}

double secondsOfSound(std::span<const std::int16_t> samples, int rate, int floor) {
    // At least one sample, because a step of zero would keep the loop below from ending when the
    // rate is under 100.
    const std::size_t size = std::max<std::size_t>(1, static_cast<std::size_t>(rate) / 100);
    std::size_t loud = 0;
    for (std::size_t at = 0; at < samples.size(); at += size) {
        const auto block = samples.subspan(at, std::min(size, samples.size() - at));
        if (std::any_of(block.begin(), block.end(), [floor](std::int16_t s) { return std::abs(s) > floor; }))
            ++loud;
    }
    // Each loud block counts in full, even a shorter last one: at a rate of 16000, 170 loud
    // samples make two blocks and 0.02 s.
    return static_cast<double>(loud) * static_cast<double>(size) / rate;
}

::testing::AssertionResult playedMostOf(double heardSeconds, double expectedSeconds, double slackSeconds) {
    // Both ends are included: for 4 s expected with 0.5 s of slack, 2 to 4.5 s pass.
    if (heardSeconds >= kHeardShare * expectedSeconds && heardSeconds <= expectedSeconds + slackSeconds)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << heardSeconds << " s of sound heard for " << expectedSeconds
                                         << " s played: not within " << kHeardShare * expectedSeconds << " to "
                                         << expectedSeconds + slackSeconds << " s";
}

std::optional<StretchShares> stretchShares(std::span<const std::int16_t> samples, const ToneCheck& check,
                                           std::size_t stretchBlocks) {
    const std::size_t size = static_cast<std::size_t>(check.rate) * check.blockMs / 1000;
    const std::size_t blocks = size ? samples.size() / size : 0;
    if (stretchBlocks == 0 || blocks < stretchBlocks) return std::nullopt;
    std::vector<int> toned(blocks);
    for (std::size_t b = 0; b < blocks; ++b) toned[b] = blockHasTone(samples.subspan(b * size, size), check);
    int inStretch = 0;
    for (std::size_t b = 0; b < stretchBlocks; ++b) inStretch += toned[b];
    int most = inStretch, least = inStretch;
    for (std::size_t b = stretchBlocks; b < blocks; ++b) {
        // Moves the stretch on by one block: the new verdict comes in and the oldest goes out.
        // Verdicts 1, 1, 0, 1 with stretches of two give the counts 2, 1, 1, so the best share is
        // 1 and the worst 0.5.
        inStretch += toned[b] - toned[b - stretchBlocks];
        most = std::max(most, inStretch);
        least = std::min(least, inStretch);
    }
    const double n = static_cast<double>(stretchBlocks);
    return StretchShares{most / n, least / n};
}

std::optional<double> firstTone(std::span<const std::int16_t> samples, const ToneCheck& check) {
    // Half-block steps: the onset is found to within half a block.
    const std::size_t size = static_cast<std::size_t>(check.rate) * check.blockMs / 1000;
    const std::size_t step = std::max<std::size_t>(1, size / 2);
    // Stops once fewer than two whole blocks remain, since a single block with the tone is not
    // enough. With blocks of 1600 samples the steps are 800, so a hit at the fourth position is
    // 2400 / 16000 = 0.15 s.
    for (std::size_t at = 0; size && at + 2 * size <= samples.size(); at += step) {
        if (blockHasTone(samples.subspan(at, size), check) && blockHasTone(samples.subspan(at + size, size), check))
            return static_cast<double>(at) / check.rate;
    }
    return std::nullopt;
}

}  // namespace tavik::test
