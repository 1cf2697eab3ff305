/*
 * Plays a WAV held in memory through an audio sink that pulls its bytes from PcmSource. load()
 * must come before play() or seek(); each start makes a new sink, and dropping one writes the
 * heard place back to the source. While a sink exists, the position is its starting offset plus
 * what it has processed; otherwise it is the source's offset. A timer reports progress and notices
 * the end, and listeners hear of durations, positions and state changes.
 */
#include "qt_audio_playback.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include <algorithm>
#include <cstring>

#include "platform/platform_error.h"

namespace tavik::runner {

namespace {
// In microseconds; at 48 kHz, 16-bit stereo this is 38,400 bytes.
constexpr qint64 kBufferUs = 200'000;
}  // namespace

PcmSource::PcmSource(QObject* parent) : QIODevice(parent) {
    open(QIODevice::ReadOnly);
}

void PcmSource::setPcm(QByteArray pcm, int frameBytes) {
    pcm_ = std::move(pcm);
    frameBytes_ = frameBytes;
    offset_ = 0;
}

void PcmSource::setOffset(qint64 offset) {
    offset = std::clamp<qint64>(offset, 0, pcm_.size());
    // Rounded down to a whole frame: with 4-byte frames, 10 becomes 8. Starting inside a frame
    // would mix up channels and sample bytes.
    offset_ = offset - offset % frameBytes_;
}

qint64 PcmSource::bytesAvailable() const {
    // While looping there is more to read even at the end of the data, because readData() wraps
    // round.
    if (looping_ && !pcm_.isEmpty()) return QIODevice::bytesAvailable() + pcm_.size();
    return QIODevice::bytesAvailable() + (pcm_.size() - offset_);
}

qint64 PcmSource::readData(char* data, qint64 maxSize) {
    qint64 written = 0;
    while (written < maxSize) {
        // Looping may wrap within one read: with 10 bytes, offset 8 and a request for 6, it copies
        // 2, then 4 from the start.
        if (offset_ >= pcm_.size()) {
            if (!looping_ || pcm_.isEmpty()) break;
            offset_ = 0;
        }
        const qint64 chunk = std::min(maxSize - written, pcm_.size() - offset_);
        std::memcpy(data + written, pcm_.constData() + offset_, static_cast<std::size_t>(chunk));
        written += chunk;
        offset_ += chunk;
    }
    return written;
}

QtAudioPlayer::QtAudioPlayer() : source_(new PcmSource(this)) {
    ticker_.setInterval(50);
    connect(&ticker_, &QTimer::timeout, this, &QtAudioPlayer::tick);
}

QtAudioPlayer::~QtAudioPlayer() {
    dropSink();
    // Sinks dropped but not yet deleted still hold the source, which as the first child would go before them.
    qDeleteAll(findChildren<QAudioSink*>(Qt::FindDirectChildrenOnly));
}

std::chrono::milliseconds QtAudioPlayer::toMs(qint64 bytes) const {
    if (!loaded_ || format_.bytesPerFrame() <= 0) return std::chrono::milliseconds(0);
    // 96,000 bytes of 48 kHz, 16-bit stereo are 24,000 frames, so 500 ms.
    const qint64 frames = bytes / format_.bytesPerFrame();
    return std::chrono::milliseconds(frames * 1000 / format_.sampleRate());
}

std::chrono::milliseconds QtAudioPlayer::position() const {
    qint64 bytes = source_->offset();
    if (sink_ != nullptr) {
        // What the sink has played, not what it has buffered.
        bytes = sinkStart_ + format_.bytesForDuration(sink_->processedUSecs());
        if (source_->size() > 0)
            bytes = looping_ ? bytes % source_->size() : std::min(bytes, source_->size());
    }
    return toMs(bytes);
}

QCoro::Task<void> QtAudioPlayer::load(platform::Bytes wav) {
    // Parsed before the old sink is dropped: if this throws, the earlier sound and its state stay
    // as they were.
    WavAudio audio = readWav(wav);
    dropSink();
    format_ = QAudioFormat();
    format_.setSampleRate(audio.sampleRate);
    format_.setChannelCount(audio.channels);
    format_.setSampleFormat(QAudioFormat::Int16);
    source_->setPcm(std::move(audio.pcm), format_.bytesPerFrame());
    loaded_ = true;
    setState(platform::PlayerState::Stopped);
    const auto duration = toMs(source_->size());
    listeners_.notify([&](platform::AudioPlayerListener& l) { l.onPlayerDuration(duration); });
    co_return;
}

QCoro::Task<void> QtAudioPlayer::play() {
    if (!loaded_) throw platform::PlatformError("nothing loaded");
    // A seek while paused leaves no sink, so play() then takes the other branch and starts one at
    // the new offset. After the end it starts again from 0.
    if (sink_ != nullptr && state_ == platform::PlayerState::Paused) {
        sink_->resume();
    } else {
        if (source_->finished()) source_->setOffset(0);
        startSink();
    }
    ticker_.start();
    setState(platform::PlayerState::Playing);
    co_return;
}

QCoro::Task<void> QtAudioPlayer::pause() {
    if (state_ != platform::PlayerState::Playing) co_return;
    if (sink_ != nullptr) sink_->suspend();
    ticker_.stop();
    setState(platform::PlayerState::Paused);
    // The ticker is already stopped, so this is the report of the place where playback paused.
    reportPosition();
    co_return;
}

QCoro::Task<void> QtAudioPlayer::stop() {
    dropSink();
    // Must follow dropSink(), which sets the offset to the place last heard.
    source_->setOffset(0);
    ticker_.stop();
    setState(platform::PlayerState::Stopped);
    co_return;
}

QCoro::Task<void> QtAudioPlayer::seek(std::chrono::milliseconds position) {
    if (!loaded_) throw platform::PlatformError("nothing loaded");
    const bool playing = state_ == platform::PlayerState::Playing;
    // The sink's buffer holds audio from the old place: a new sink starts clean.
    dropSink();
    // Milliseconds times 1000 gives microseconds. A negative position becomes 0, and setOffset()
    // clamps one past the end.
    source_->setOffset(format_.bytesForDuration(std::max<qint64>(0, position.count()) * 1000));
    if (playing)
        startSink();
    else if (state_ == platform::PlayerState::Completed)
        setState(platform::PlayerState::Paused);
    reportPosition();
    co_return;
}

void QtAudioPlayer::setLooping(bool looping) {
    // Kept in both places: the source wraps its reads by it, the player its position arithmetic.
    looping_ = looping;
    source_->setLooping(looping);
}

void QtAudioPlayer::startSink() {
    dropSink();
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) throw platform::UnsupportedError("no audio output device");
    if (!device.isFormatSupported(format_))
        throw platform::PlatformError("the output device refuses the format");
    sink_ = new QAudioSink(device, format_, this);
    connect(sink_, &QAudioSink::stateChanged, this, &QtAudioPlayer::sinkStateChanged);
    // A short buffer: the end, a pause and the position follow what is heard, not what was queued.
    sink_->setBufferSize(format_.bytesForDuration(kBufferUs));
    // Taken before start(), which may pull data at once and move the source's offset.
    sinkStart_ = source_->offset();
    sink_->start(source_);
    if (sink_->error() != QAudio::NoError) {
        dropSink();
        throw platform::PlatformError("audio output could not start");
    }
}

void QtAudioPlayer::dropSink() {
    if (sink_ == nullptr) return;
    QAudioSink* sink = sink_;
    // Keep the place that was heard, not the place the sink had buffered up to.
    const qint64 heard = sinkStart_ + format_.bytesForDuration(sink->processedUSecs());
    // Cleared and disconnected before stop(), so the sink's own stop does not come back through
    // sinkStateChanged().
    sink_ = nullptr;
    disconnect(sink, nullptr, this, nullptr);
    sink->stop();
    // Deleted later, since this may be running inside a signal of that same sink.
    sink->deleteLater();
    // From offset 600, 900 bytes played of a 1,000-byte sound give 500 when looping and 1,000
    // otherwise.
    if (source_->size() > 0)
        source_->setOffset(looping_ ? heard % source_->size() : std::min(heard, source_->size()));
}

void QtAudioPlayer::complete() {
    dropSink();
    // Overrides the place dropSink() worked out, so the last position listeners get before
    // Completed is the end.
    source_->setOffset(source_->size());
    ticker_.stop();
    reportPosition();
    setState(platform::PlayerState::Completed);
}

void QtAudioPlayer::tick() {
    // The sink reports idle only once its device underruns, which may be well after the last sample was
    // heard: the end counts when the sink has processed everything.
    if (sink_ != nullptr && source_->finished() &&
        sinkStart_ + format_.bytesForDuration(sink_->processedUSecs()) >= source_->size()) {
        complete();
        return;
    }
    reportPosition();
}

void QtAudioPlayer::sinkStateChanged(QAudio::State state) {
    if (sink_ == nullptr) return;
    // Idle with data left is an underrun, not the end, so it changes nothing.
    if (state == QAudio::IdleState && source_->finished()) {
        complete();
    } else if (state == QAudio::StoppedState && sink_->error() != QAudio::NoError) {
        // An output error ends in Stopped, but unlike stop() it keeps the heard offset, so play()
        // can go on from there.
        dropSink();
        ticker_.stop();
        setState(platform::PlayerState::Stopped);
    }
}

void QtAudioPlayer::setState(platform::PlayerState state) {
    if (state_ == state) return;
    // Stored before the listeners are told, so one that calls back into the player acts on the new
    // state.
    state_ = state;
    listeners_.notify([&](platform::AudioPlayerListener& l) { l.onPlayerState(state); });
}

void QtAudioPlayer::reportPosition() {
    const auto at = position();
    listeners_.notify([&](platform::AudioPlayerListener& l) { l.onPlayerPosition(at); });
}

bool QtAudioPlayback::supported() const {
    // Asked afresh on each call, as output devices can come and go.
    return !QMediaDevices::defaultAudioOutput().isNull();
}

std::unique_ptr<platform::AudioPlayer> QtAudioPlayback::createPlayer() {
    if (!supported()) throw platform::UnsupportedError("no audio output device");
    return std::make_unique<QtAudioPlayer>();
}

}  // namespace tavik::runner
