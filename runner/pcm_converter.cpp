/*
 * Resamples a stream of audio blocks to mono 16-bit samples by linear interpolation. convert()
 * cuts the bytes into whole frames, sampleAt() averages each frame's channels, and a fractional
 * read position walks over the result. That position, the last frame and any cut-off bytes carry
 * over, so blocks must arrive in stream order, one converter per stream.
 */
#include "pcm_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/platform_error.h"

namespace tavik::runner {

PcmConverter::PcmConverter(const QAudioFormat& input, int outputRate)
    : input_(input), frameBytes_(input.bytesPerFrame()) {
    if (!input.isValid() || input.sampleFormat() == QAudioFormat::Unknown || frameBytes_ <= 0 ||
        outputRate <= 0)
        throw platform::PlatformError("unsupported capture format");
    step_ = static_cast<double>(input.sampleRate()) / outputRate;
}

double PcmConverter::sampleAt(const char* frame) const {
    double sum = 0;
    const int channels = input_.channelCount();
    const int width = input_.bytesPerSample();
    for (int c = 0; c < channels; ++c) {
        const char* p = frame + c * width;
        switch (input_.sampleFormat()) {
            case QAudioFormat::UInt8:
                // Unsigned 8-bit silence is 128: 0 becomes -1.0 and 255 about 0.992.
                sum += (static_cast<unsigned char>(*p) - 128) / 128.0;
                break;
            case QAudioFormat::Int16: {
                std::int16_t v;
                std::memcpy(&v, p, 2);
                sum += v / 32768.0;
                break;
            }
            case QAudioFormat::Int32: {
                std::int32_t v;
                std::memcpy(&v, p, 4);
                sum += v / 2147483648.0;
                break;
            }
            case QAudioFormat::Float: {
                float v;
                std::memcpy(&v, p, 4);
                sum += v;
                break;
            }
            default:
                break;
        }
    }
    return sum / channels;
}

QByteArray PcmConverter::convert(const QByteArray& block) {
    // With 4-byte frames, 10 bytes give two frames and leave 2 bytes for the next call.
    QByteArray data = partial_ + block;
    const qsizetype frames = data.size() / frameBytes_;
    partial_ = data.mid(frames * frameBytes_);
    QByteArray out;
    if (frames == 0) return out;
    std::vector<double> mono(static_cast<std::size_t>(frames));
    for (qsizetype i = 0; i < frames; ++i)
        mono[static_cast<std::size_t>(i)] = sampleAt(data.constData() + i * frameBytes_);
    if (!started_) {
        // The first frame stands in for the one before it.
        previous_ = mono.front();
        position_ = 1;
        started_ = true;
    }
    // Index 0 is previous_, index k (k >= 1) is mono[k - 1].
    out.reserve(static_cast<qsizetype>((frames / step_ + 2) * 2));
    // 48 kHz to 16 kHz is a step of 3: a first block of 4 frames yields frames 1 and 4, and
    // position 7 is carried over as 3.
    while (position_ <= static_cast<double>(frames)) {
        const auto whole = static_cast<qsizetype>(std::floor(position_));
        const double fraction = position_ - static_cast<double>(whole);
        const double a = whole == 0 ? previous_ : mono[static_cast<std::size_t>(whole - 1)];
        // At the last frame the fraction is 0; reusing `a` avoids reading past the end.
        const double b = whole >= frames ? a : mono[static_cast<std::size_t>(whole)];
        const double value = std::clamp(a + (b - a) * fraction, -1.0, 1.0);
        const auto sample = static_cast<std::int16_t>(std::lround(value * 32767.0));
        // Low byte first, whatever the byte order of the host.
        out.append(static_cast<char>(sample & 0xff));
        out.append(static_cast<char>((sample >> 8) & 0xff));
        position_ += step_;
    }
    previous_ = mono.back();
    position_ -= static_cast<double>(frames);
    return out;
}

}  // namespace tavik::runner
