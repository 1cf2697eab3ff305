/*
 * Captures sound from the default input and hands it to the listeners block by block. start()
 * opens a QAudioSource and connects the device it returns to readAvailable(), which runs each
 * block through the converter when one is set and then notifies. A non-null source_ marks a
 * running capture. A normal stop, a failed start and a capture that breaks off all go through
 * teardown(), which clears that mark.
 */
#include "qt_audio_recorder.h"

#include <QAudioDevice>
#include <QIODevice>
#include <QMediaDevices>

#include <string>

#include "platform/platform_error.h"

namespace tavik::runner {

QtAudioRecorder::QtAudioRecorder() = default;

QtAudioRecorder::~QtAudioRecorder() {
    teardown();
}

bool QtAudioRecorder::supported() const {
    return !QMediaDevices::defaultAudioInput().isNull();
}

QCoro::Task<bool> QtAudioRecorder::hasPermission() {
    co_return true;
}

QCoro::Task<void> QtAudioRecorder::start(platform::RecordingFormat format) {
    if (source_ != nullptr) throw platform::PlatformError("already recording");
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) throw platform::UnsupportedError("no audio input device");
    if (format.sampleRate <= 0 || format.channels != 1)
        throw platform::PlatformError("unsupported recording format");

    QAudioFormat wanted;
    wanted.setSampleRate(format.sampleRate);
    wanted.setChannelCount(1);
    wanted.setSampleFormat(QAudioFormat::Int16);
    QAudioFormat used = wanted;
    converter_.reset();
    if (!device.isFormatSupported(wanted)) {
        used = device.preferredFormat();
        // The converter takes the device's own format and the requested rate, so it exists only
        // while the two differ.
        converter_.emplace(used, format.sampleRate);
    }
    source_ = new QAudioSource(device, used, this);
    // Blocks of about 100 ms keep the elapsed time on screen moving smoothly.
    source_->setBufferSize(used.bytesForDuration(100'000));
    connect(source_, &QAudioSource::stateChanged, this, &QtAudioRecorder::sourceStateChanged);
    io_ = source_->start();
    if (io_ == nullptr || source_->error() != QAudio::NoError) {
        teardown();
        throw platform::PlatformError("audio capture could not start");
    }
    connect(io_, &QIODevice::readyRead, this, &QtAudioRecorder::readAvailable);
    co_return;
}

QCoro::Task<void> QtAudioRecorder::stop() {
    if (source_ != nullptr) {
        // What was captured up to now still counts.
        readAvailable();
        teardown();
    }
    co_return;
}

void QtAudioRecorder::readAvailable() {
    if (io_ == nullptr) return;
    const QByteArray block = io_->readAll();
    if (block.isEmpty()) return;
    const QByteArray pcm = converter_ ? converter_->convert(block) : block;
    if (pcm.isEmpty()) return;
    const platform::Bytes bytes(pcm.begin(), pcm.end());
    listeners_.notify([&](platform::AudioRecorderListener& l) { l.onAudioBlock(bytes); });
}

void QtAudioRecorder::sourceStateChanged(QAudio::State state) {
    // Reaching the stopped state without an error is an ordinary end and is not reported as a
    // failure.
    if (source_ == nullptr || state != QAudio::StoppedState || source_->error() == QAudio::NoError) return;
    // The error is read first, because teardown() clears source_.
    const std::string reason = source_->error() == QAudio::OpenError ? "audio device could not be opened"
                                                                     : "audio capture broke off";
    // Tearing down before notifying means that listeners already see recording() as false.
    teardown();
    listeners_.notify([&](platform::AudioRecorderListener& l) { l.onRecordingFailed(reason); });
}

void QtAudioRecorder::teardown() {
    if (io_ != nullptr) disconnect(io_, nullptr, this, nullptr);
    io_ = nullptr;
    if (source_ != nullptr) {
        // The member is cleared and the signals are cut before stop(), so its state change does
        // not come back here. Deletion is deferred because this can run inside a signal of the
        // source itself.
        QAudioSource* source = source_;
        source_ = nullptr;
        disconnect(source, nullptr, this, nullptr);
        source->stop();
        source->deleteLater();
    }
    converter_.reset();
}

}  // namespace tavik::runner
