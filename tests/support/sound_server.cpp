/*
 * Runs a pulseaudio child process out of a temporary folder that holds its socket, script, log and
 * state. start() writes the script, launches the server and probes it with pactl until it answers.
 * Up to two parec readers then hang on it: the pacer drains the microphone's monitor, and the
 * recorder captures the sink's monitor into recorded_. stop() ends the readers before the server
 * they read from.
 */
#include "support/sound_server.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include "support/wait_until.h"

namespace tavik::test {

SoundServer::~SoundServer() {
    stop();
}

QString SoundServer::address() const {
    return dir_ ? QStringLiteral("unix:") + dir_->filePath(QStringLiteral("native")) : QString();
}

std::optional<std::string> SoundServer::start(int toneHz, bool exportToProcess, Microphone microphone) {
    toneHz_ = toneHz;
    const QString pulseaudio = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    const QString pactl = QStandardPaths::findExecutable(QStringLiteral("pactl"));
    if (pulseaudio.isEmpty() || pactl.isEmpty())
        return "pulseaudio or pactl is not installed (scripts/setup)";
    dir_ = std::make_unique<QTemporaryDir>();
    if (!dir_->isValid()) return "no temporary folder";
    QFile::setPermissions(dir_->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QFile script(dir_->filePath(QStringLiteral("test.pa")));
    if (!script.open(QIODevice::WriteOnly)) return "cannot write the server script";
    // Both variants end by naming the default source. The sink name "microphone" must stay the
    // same here and in startPacer(), which reads "microphone.monitor".
    const QString tone =
        microphone == Microphone::Bursts
            ? QStringLiteral("load-module module-sine-source source_name=tone_source frequency=%1 rate=48000\n"
                             "set-default-source tone_source\n")
                  .arg(toneHz)
            : QStringLiteral("load-module module-null-sink sink_name=microphone rate=48000 channels=1\n"
                             "load-module module-sine sink=microphone frequency=%1\n"
                             "set-default-source microphone.monitor\n")
                  .arg(toneHz);
    // The socket path must match the one address() builds. arg() with two arguments replaces both
    // in one pass, so a percent sign in the folder's path is not taken for a placeholder.
    script.write(QStringLiteral("load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n"
                                "load-module module-null-sink sink_name=%2 rate=48000 channels=2\n"
                                "set-default-sink %2\n")
                     .arg(dir_->filePath(QStringLiteral("native")), QString::fromLatin1(kSink))
                     .toUtf8() +
                 tone.toUtf8());
    script.close();

    // Home, configuration, runtime and state all point into the temporary folder, so the server
    // neither picks up the user's own PulseAudio settings nor mixes its files with those of a
    // server already running for that user.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir_->path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_->path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir_->filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("PULSE_STATE_PATH"), dir_->filePath(QStringLiteral("state")));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    server_ = std::make_unique<QProcess>();
    server_->setProcessEnvironment(env);
    // Errors go into the same log file as normal output. A file cannot fill up as an unread pipe
    // would, and start() quotes its end when the server does not answer.
    server_->setProcessChannelMode(QProcess::MergedChannels);
    server_->setStandardOutputFile(dir_->filePath(QStringLiteral("server.log")));
    // -n skips the default script, so just the modules written above are loaded. Without
    // daemonizing, the server stays the child that stop() can terminate, and the idle time of -1
    // keeps it alive while no client is connected.
    server_->start(pulseaudio, {QStringLiteral("-n"), QStringLiteral("-F"), script.fileName(),
                                QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                                QStringLiteral("--use-pid-file=no"), QStringLiteral("--system=no")});
    // This only tells that the process was launched; whether its socket accepts clients is found
    // out by the probes below.
    if (!server_->waitForStarted(5000)) return "pulseaudio did not start";

    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        // A server that has quit will not answer any more, so its log is reported at once instead
        // of after the full ten seconds.
        if (server_->state() == QProcess::NotRunning) break;
        QProcess probe;
        probe.start(pactl, {QStringLiteral("-s"), address(), QStringLiteral("info")});
        // A probe that hangs counts as a failed one: after two seconds it is given up, and its
        // destructor kills the pactl process.
        if (probe.waitForFinished(2000) && probe.exitCode() == 0) {
            if (microphone == Microphone::Steady && !startPacer()) {
                stop();
                return "parec could not keep the microphone running";
            }
            // Set last, so a start that fails leaves this process's PULSE_SERVER as it was.
            if (exportToProcess) qputenv("PULSE_SERVER", address().toUtf8());
            return std::nullopt;
        }
        QThread::msleep(100);
    }
    QFile log(dir_->filePath(QStringLiteral("server.log")));
    log.open(QIODevice::ReadOnly);
    // Only the last 400 bytes of the log go into the message.
    const std::string why = "pulseaudio did not answer: " + log.readAll().right(400).toStdString();
    stop();
    return why;
}

// Needs the server to be answering and the script of Microphone::Steady to be loaded. The recorded
// bytes go to the null device, so parec can read on for the whole test without blocking on a full
// pipe.
bool SoundServer::startPacer() {
    const QString parec = QStandardPaths::findExecutable(QStringLiteral("parec"));
    if (parec.isEmpty()) return false;
    pacer_ = std::make_unique<QProcess>();
    pacer_->setStandardOutputFile(QProcess::nullDevice());
    pacer_->start(parec, {QStringLiteral("-s"), address(), QStringLiteral("-d"), QStringLiteral("microphone.monitor"),
                          QStringLiteral("--raw"), QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                          QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
    if (!pacer_->waitForStarted(5000)) return false;
    // The block the sink was rendering when the reader came ends within two seconds; from then on it
    // keeps to the reader's period.
    QThread::msleep(2100);
    // A parec that could not connect or lost its source has exited during the wait, which
    // waitForStarted() alone would not show.
    return pacer_->state() == QProcess::Running;
}

// May be called repeatedly, and the destructor calls it too: each process is looked at only while
// its pointer is set. A recording still running is dropped. The folder stays, so address() keeps
// returning a path after the server has ended.
void SoundServer::stop() {
    if (monitor_) stopMonitor();
    if (pacer_) {
        pacer_->kill();
        pacer_->waitForFinished(2000);
        pacer_.reset();
    }
    if (server_ && server_->state() != QProcess::NotRunning) {
        server_->terminate();
        if (!server_->waitForFinished(5000)) {
            server_->kill();
            server_->waitForFinished(2000);
        }
    }
    server_.reset();
}

// True means that parec was launched, not that it has connected. Bytes of an earlier recording are
// cleared first, so offsets count from this start.
bool SoundServer::startMonitor() {
    const QString parec = QStandardPaths::findExecutable(QStringLiteral("parec"));
    if (parec.isEmpty() || !server_) return false;
    monitor_ = std::make_unique<QProcess>();
    recorded_.clear();
    monitor_->start(parec, {QStringLiteral("-s"), address(), QStringLiteral("-d"),
                            QString::fromLatin1(kSink) + QStringLiteral(".monitor"), QStringLiteral("--raw"),
                            QStringLiteral("--format=s16le"), QStringLiteral("--rate=%1").arg(kMonitorRate),
                            QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
    // Started before the wait, so the time parec takes to launch counts as recording time in
    // stopMonitorCaughtUp().
    monitorClock_.start();
    return monitor_->waitForStarted(5000);
}

QByteArray SoundServer::stopMonitorCaughtUp(std::chrono::milliseconds beyond,
                                            std::chrono::milliseconds within) {
    if (!monitor_) return {};
    // Two bytes a sample at 16000 samples a second make 32 bytes per millisecond.
    const qint64 bytesPerMs = 2 * kMonitorRate / 1000;
    // The target is fixed at the time of the call: 1000 ms after the start with 500 ms beyond, it
    // is 1500 * 32 = 48000 bytes. If parec ends early or the time runs out, the shorter recording
    // is returned.
    const qint64 wanted = (monitorClock_.elapsed() + beyond.count()) * bytesPerMs;
    // The event loop turns meanwhile, as the caller's own wait would let it.
    waitUntil([&] { return monitorSoFar().size() >= wanted || monitor_->state() != QProcess::Running; },
              within);
    return stopMonitor();
}

// Takes what has arrived, then asks parec to end and appends what it still wrote until then.
// Without that second read the tail of the recording would be lost. Returns no bytes when nothing
// is being recorded.
QByteArray SoundServer::stopMonitor() {
    if (!monitor_) return {};
    QByteArray bytes = monitorSoFar();
    monitor_->terminate();
    monitor_->waitForFinished(3000);
    bytes += monitor_->readAllStandardOutput();
    monitor_.reset();
    recorded_.clear();
    return bytes;
}

QByteArray SoundServer::monitorSoFar() {
    if (!monitor_) return {};
    // Waiting for zero milliseconds fetches what the pipe holds without blocking and without
    // needing a turn of the event loop.
    monitor_->waitForReadyRead(0);
    // Reading drains the process's buffer, so the bytes are gathered in recorded_; each call
    // returns the recording from its start, not just the new part.
    recorded_ += monitor_->readAllStandardOutput();
    return recorded_;
}

}  // namespace tavik::test
