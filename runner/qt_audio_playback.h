#pragma once

// Playback of in-memory WAV bytes on Qt Multimedia's QAudioSink, from our own WAV reader: each player
// feeds its sink from a PCM source it owns, so pause, seek and looping need nothing from the codec layer.

#include <QAudioSink>
#include <QIODevice>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

#include "listener_list.h"
#include "platform/audio_playback.h"
#include "wav_reader.h"

namespace tavik::runner {

// The loaded PCM as a sequential device; wraps to the start when looping.
class PcmSource : public QIODevice {
    Q_OBJECT
public:
    explicit PcmSource(QObject* parent = nullptr);
    void setPcm(QByteArray pcm, int frameBytes);
    void setLooping(bool looping) { looping_ = looping; }
    // Byte offset of the next read, whole frames.
    qint64 offset() const { return offset_; }
    void setOffset(qint64 offset);
    bool finished() const { return !looping_ && offset_ >= pcm_.size(); }
    qint64 size() const override { return pcm_.size(); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray pcm_;
    int frameBytes_ = 2;
    qint64 offset_ = 0;
    bool looping_ = false;
};

class QtAudioPlayer : public QObject, public platform::AudioPlayer {
    Q_OBJECT
public:
    QtAudioPlayer();
    ~QtAudioPlayer() override;

    QCoro::Task<void> load(platform::Bytes wav) override;
    QCoro::Task<void> play() override;
    QCoro::Task<void> pause() override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> seek(std::chrono::milliseconds position) override;
    void setLooping(bool looping) override;
    void addListener(platform::AudioPlayerListener* listener) override { listeners_.add(listener); }
    void removeListener(platform::AudioPlayerListener* listener) override { listeners_.remove(listener); }

    platform::PlayerState state() const { return state_; }
    std::chrono::milliseconds position() const;

private:
    void startSink();
    void dropSink();
    void sinkStateChanged(QAudio::State state);
    void setState(platform::PlayerState state);
    void reportPosition();
    void tick();
    void complete();
    std::chrono::milliseconds toMs(qint64 bytes) const;

    QAudioFormat format_;
    PcmSource* source_;
    QAudioSink* sink_ = nullptr;
    qint64 sinkStart_ = 0;  // source offset when the sink started
    bool loaded_ = false;
    bool looping_ = false;
    platform::PlayerState state_ = platform::PlayerState::Stopped;
    QTimer ticker_;
    ListenerList<platform::AudioPlayerListener> listeners_;
};

class QtAudioPlayback : public platform::AudioPlayback {
public:
    // A default output device exists.
    bool supported() const override;
    std::unique_ptr<platform::AudioPlayer> createPlayer() override;
};

}  // namespace tavik::runner
