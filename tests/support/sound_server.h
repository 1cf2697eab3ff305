#pragma once

// A private PulseAudio server for tests of real audio: user mode in its own runtime folder, a null sink
// ("voice_sink") whose monitor a test records, and a default source that plays a 440 Hz tone. start()
// points this process at it (PULSE_SERVER), so call it before Qt Multimedia first looks for devices.

#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>

namespace tavik::test {

class SoundServer {
public:
    static constexpr const char* kSink = "voice_sink";
    static constexpr int kToneHz = 440;

    SoundServer() = default;
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Nothing when the server runs; otherwise why it could not start.
    std::optional<std::string> start();
    void stop();
    QString address() const;

    // Records the sink's monitor as 16 kHz mono s16le until stopMonitor() returns the bytes.
    bool startMonitor();
    QByteArray stopMonitor();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> server_;
    std::unique_ptr<QProcess> monitor_;
};

}  // namespace tavik::test
