#pragma once

// The player of one voice recording: a play/pause button, the label and duration, and once the bytes are
// loaded a position slider. Used as the recorder's preview and inside voice bubbles. The WAV bytes come
// from `loader` at the first play and are kept while the view lives; the audio player comes from the
// platform's playback service.
//
// Object names: "voicePlayer", "voicePlayer.toggle", "voicePlayer.label", "voicePlayer.slider",
// "voicePlayer.error".

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "message_pipeline/core/bytes.h"
#include "platform/audio_playback.h"

class QLabel;
class QSlider;
class QToolButton;

namespace tavik {

class VoicePlayer : public QWidget, public platform::AudioPlayerListener {
    Q_OBJECT
public:
    using Loader = std::function<QCoro::Task<Bytes>()>;

    VoicePlayer(std::int64_t durationMs, Loader loader, bool preview, QWidget* parent = nullptr);
    ~VoicePlayer() override;

    // Play when paused or idle, pause while playing.
    QCoro::Task<void> toggle();
    // Moves to `ms` (held within the recording) and seeks the player there.
    void seekTo(std::int64_t ms);

    std::int64_t durationMs() const { return durationMs_; }
    std::int64_t positionMs() const { return positionMs_; }
    bool playing() const { return playing_; }
    bool busy() const { return busy_; }
    bool loaded() const { return bytes_.has_value(); }
    const std::optional<QString>& error() const { return error_; }

    void onPlayerState(platform::PlayerState state) override;
    void onPlayerPosition(std::chrono::milliseconds position) override;

private:
    static QCoro::Task<void> runToggle(QPointer<VoicePlayer> view);
    static QCoro::Task<void> runSeek(QPointer<VoicePlayer> view, std::int64_t ms);
    void refresh();

    std::int64_t durationMs_;
    Loader loader_;
    bool preview_;
    std::shared_ptr<platform::AudioPlayer> player_;
    std::optional<Bytes> bytes_;
    bool playerLoaded_ = false;
    bool busy_ = false;
    bool playing_ = false;
    std::optional<QString> error_;
    std::int64_t positionMs_ = 0;

    QToolButton* button_;
    QLabel* label_;
    QSlider* slider_;
    QLabel* errorLabel_;
    bool settingSlider_ = false;
};

}  // namespace tavik
