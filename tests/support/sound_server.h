#pragma once

// A private PulseAudio server for tests of real audio: user mode in its own runtime folder, a null sink
// ("voice_sink") whose monitor a test records, and a default source that plays a tone (440 Hz unless told
// otherwise). start() points this process at it (PULSE_SERVER), so call it before Qt Multimedia first looks
// for devices; a test that runs two servers at once names each by its address() instead.

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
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

    static constexpr int kMonitorRate = 16000;

    // How the default source delivers its tone: PulseAudio's sine source hands it over in blocks of about
    // two seconds whatever a client asks for; the monitor of a null sink that a sine plays into keeps to
    // 20 ms periods, as a microphone does. An idle null sink renders in blocks of up to two seconds and
    // only shortens them when the current one ends, so a reader of its monitor keeps it at 20 ms from the
    // start (a real capture device runs on its period however long it has been open).
    enum class Microphone { Bursts, Steady };

    // Nothing when the server runs; otherwise why it could not start. `toneHz` is the frequency of the
    // default source; with `exportToProcess` false, PULSE_SERVER of this process is left alone.
    std::optional<std::string> start(int toneHz = kToneHz, bool exportToProcess = true,
                                     Microphone microphone = Microphone::Bursts);
    void stop();
    QString address() const;
    int toneHz() const { return toneHz_; }

    // Records the sink's monitor as kMonitorRate mono s16le until stopMonitor() returns the bytes. The
    // recording runs on without gaps (silence included), so a byte's offset tells its time.
    bool startMonitor();
    QByteArray stopMonitor();
    // Stops the recording once it covers the time since startMonitor() and `beyond` that: the reader may fall
    // behind the sink on a busy machine, and stopping it at once would cut off the end of what was played.
    // Waits up to `within` for it.
    QByteArray stopMonitorCaughtUp(std::chrono::milliseconds beyond, std::chrono::milliseconds within);
    // What the running recording has produced so far; it goes on.
    QByteArray monitorSoFar();

private:
    bool startPacer();

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> server_;
    std::unique_ptr<QProcess> monitor_;
    std::unique_ptr<QProcess> pacer_;
    QByteArray recorded_;
    QElapsedTimer monitorClock_;
    int toneHz_ = kToneHz;
};

}  // namespace tavik::test
