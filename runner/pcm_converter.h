#pragma once

// Turns captured audio of the device's format into 16 kHz mono 16-bit PCM, for devices that will not
// capture in that format themselves: mixes the channels down and resamples linearly, carrying the
// fraction and the last frame across blocks so block edges leave no clicks.

#include <QAudioFormat>
#include <QByteArray>

#include <cstdint>
#include <vector>

namespace tavik::runner {

class PcmConverter {
public:
    // Throws platform::PlatformError for a sample format it cannot read.
    PcmConverter(const QAudioFormat& input, int outputRate);

    // Whole frames only; a partial frame at the end is kept for the next block.
    QByteArray convert(const QByteArray& block);

private:
    double sampleAt(const char* frame) const;

    QAudioFormat input_;
    int frameBytes_;
    double step_;          // input frames per output frame
    double position_ = 0;  // of the next output frame, relative to previous_
    double previous_ = 0;  // the last input frame of the previous block (mono)
    bool started_ = false;
    QByteArray partial_;
};

}  // namespace tavik::runner
