#pragma once

// The voice recorder the composer opens: record (up to 120 s or 3,840,000 bytes of 16 kHz mono PCM), stop,
// listen to the preview, record again, send. The chat screen's onSend gets the WAV bytes; the dialog closes
// when it succeeds and shows the failure otherwise. Closing it while recording discards the recording.
//
// Object names: "voiceRecorder", "voiceRecorder.record", "voiceRecorder.cancel", "voiceRecorder.send",
// "voiceRecorder.elapsed", "voiceRecorder.error", and the preview's "voicePlayer".

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "message_pipeline/core/bytes.h"
#include "platform/audio_recorder.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tavik {

class VoicePlayer;

class VoiceRecorderDialog : public QWidget, public platform::AudioRecorderListener {
    Q_OBJECT
public:
    using OnSend = std::function<QCoro::Task<void>(Bytes wav)>;

    static constexpr std::size_t kMaxPcm = 3'840'000;
    static constexpr std::size_t kMinPcm = 3'200;
    static constexpr std::chrono::seconds kLimit{120};

    // `recorder` null: the platform's recorder.
    explicit VoiceRecorderDialog(OnSend onSend, std::shared_ptr<platform::AudioRecorder> recorder = nullptr,
                                 QWidget* parent = nullptr);
    ~VoiceRecorderDialog() override;

    QCoro::Task<void> start();
    QCoro::Task<void> stop();
    QCoro::Task<void> send();

    bool recording() const { return recording_; }
    bool busy() const { return busy_; }
    std::size_t collected() const { return pcm_.size(); }
    const std::optional<Bytes>& wav() const { return wav_; }
    const std::optional<QString>& error() const { return error_; }
    VoicePlayer* preview() const { return preview_; }
    QTimer& limitTimer() { return limitTimer_; }

    void onAudioBlock(const Bytes& pcm) override;
    void onRecordingFailed(const std::string& reason) override;

private:
    static QCoro::Task<void> runStart(QPointer<VoiceRecorderDialog> dialog);
    static QCoro::Task<void> runStop(QPointer<VoiceRecorderDialog> dialog);
    static QCoro::Task<void> runSend(QPointer<VoiceRecorderDialog> dialog);
    void applicationStateChanged(Qt::ApplicationState state);
    // Stops the recording when the window it is shown in, or the main window, is minimised or hidden.
    void watchForeground();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void setBusy(bool busy);
    void dropPreview();
    void refresh();

    OnSend onSend_;
    std::shared_ptr<platform::AudioRecorder> recorder_;
    Bytes pcm_;
    QTimer limitTimer_;
    std::optional<Bytes> wav_;
    bool recording_ = false;
    bool busy_ = false;
    bool listening_ = false;
    std::optional<QString> error_;
    QList<QPointer<QWidget>> watched_;

    QLabel* instruction_;
    QLabel* elapsed_;
    QVBoxLayout* previewSlot_;
    VoicePlayer* preview_ = nullptr;
    QLabel* errorLabel_;
    QPushButton* record_;
    QPushButton* cancel_;
    QPushButton* send_;
};

// Shows the recorder as a modal dialog that a tap outside does not close; completes when it closes.
QCoro::Task<void> showVoiceRecorder(QWidget* context, VoiceRecorderDialog::OnSend onSend);

}  // namespace tavik
