#pragma once

// Finds a tone in recorded 16-bit mono samples with the Goertzel filter: block by block, the share of the
// block's energy that lies at the tone's frequency. A silent block, or one where the energy lies elsewhere
// (another tone, noise, clicks), does not count.

#include <QByteArray>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavik::test {

struct ToneCheck {
    int rate = 16000;
    double hz = 440;
    // Blocks of this many milliseconds are judged one by one.
    int blockMs = 100;
    // A block has the tone when at least this share of its energy lies at the frequency...
    double minShare = 0.5;
    // ...and its level is at least this, in dB below full scale.
    double minLevelDb = -50;
};

// The share of a call's blocks in which a speaker must carry the peer's tone (over its best stretch). A
// real-time speaker falls behind now and then on a busy machine, and under the address sanitizer (whose slow
// unwinder makes every allocation, GStreamer's included, many times dearer), for seconds at a time; silence
// and another tone stay near none (a quiet check allows a tenth), so half the blocks still tell them apart.
inline constexpr double kHeardShare = 0.5;

std::vector<std::int16_t> samplesOf(const QByteArray& s16le);

// The share (0..1) of the samples' energy at `hz`; 0 for silence.
double toneShare(std::span<const std::int16_t> samples, int rate, double hz);

// The share of whole blocks of `samples` that have the tone; 0 when there is no whole block.
double blocksWithTone(std::span<const std::int16_t> samples, const ToneCheck& check);

// Seconds of sound in `samples`: the 10 ms blocks whose loudest sample is above `floor`, however far apart.
// A player that falls behind on a busy machine spreads its sound with gaps, so a check of how much of a
// recording was played counts the sound, not the time from its first sample to its last.
double secondsOfSound(std::span<const std::int16_t> samples, int rate, int floor = 300);

// Whether a speaker played a recording of `expectedSeconds`, given the seconds of sound it was heard to
// play: at least kHeardShare of it (a player that falls behind on a busy machine may skip some, one that
// plays silence never passes) and no more than `slackSeconds` beyond it (nothing is played twice).
::testing::AssertionResult playedMostOf(double heardSeconds, double expectedSeconds, double slackSeconds);

// The highest and the lowest share of blocks with the tone over any `stretchBlocks` consecutive whole blocks
// of `samples`; nothing while there are fewer blocks. A sound check on a busy machine judges the best
// stretch of a longer listen, so that a speaker that falls behind now and then still counts as playing the
// tone while one that stays silent never does; a quiet check judges the quietest stretch.
struct StretchShares {
    double best = 0;
    double worst = 0;
};
std::optional<StretchShares> stretchShares(std::span<const std::int16_t> samples, const ToneCheck& check,
                                           std::size_t stretchBlocks);

// Where the tone is first heard (the start of the first block of two in a row that have it), in seconds
// from the first sample.
std::optional<double> firstTone(std::span<const std::int16_t> samples, const ToneCheck& check);

}  // namespace tavik::test
