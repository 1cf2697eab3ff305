// One audio call on real sound devices, each side in a process of its own with a private PulseAudio server
// (a tone source as the microphone, a null sink as the speaker, recorded through its monitor), against the
// local server as a third process. Alice (this process) calls, bob (a child of it) accepts as soon as the
// call rings. Printed:
//   start to ringing:      alice's start until bob's controller shows the incoming call;
//   accept to "In call":   bob's accept until his controller reports the call connected;
//   accept to first audio: bob's accept until the other side's tone is first found at each speaker;
//   longest stall:         the longest time alice's event loop stood still from her start to first audio
//                          (the first call of a process loads the call stack and makes its certificate);
//   CPU:                   each process's CPU time over 20 s of the call, as a share of one core, and
//                          how its threads (grouped by name) shared it.
// A benchmark: it prints figures and never fails on them.
//
//   call_bench [dh|cloud] [bursts|steady] [ms]      (default dh, bursts, 0)
// ms: how long bob lets the call ring before he accepts. At 0 he accepts the moment it rings, before his
// process has loaded its call stack (which starts at the ring); a person takes longer than that.
// "bursts": each microphone is PulseAudio's sine source, which hands its audio over in blocks of about two
// seconds (as in the tests); "steady": a sine played into a null sink whose monitor keeps to 20 ms periods,
// as a real microphone does.

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "gst_webrtc.h"
#include "message_pipeline/client/reliable_client.h"
#include "support/run_task.h"
#include "support/stall_meter.h"
#include "thread_cpu.h"
#include "support/sound_server.h"
#include "support/tone_check.h"
#include "support/wait_until.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/calls/call_controller.h"
#include "tavik_messenger/calls/webrtc_call_media.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/storage/storage_io.h"

namespace {

using namespace tavik;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kAliceHz = 440;
constexpr int kBobHz = 660;
constexpr auto kMeasured = 20s;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Steady-clock nanoseconds: the same clock in both processes.
long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Turns the event loop for `span` without polling it (a busy wait would be counted as the call's CPU).
void idleFor(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

double msBetween(long long fromNs, long long toNs) {
    return static_cast<double>(toNs - fromNs) / 1e6;
}

struct Party {
    std::shared_ptr<ApiTransport> transport;
    std::shared_ptr<ReliableClient> client;
    std::shared_ptr<DirectoryController> directory;
    std::shared_ptr<DhController> dh;
    std::shared_ptr<WebRtcCallMedia> media;
    std::shared_ptr<CallController> calls;
};

Party signIn(const std::string& origin, const std::string& user, const QString& folder, const QString& pulse) {
    Party p;
    ApiTransport anonymous(origin, std::string());
    const auto answer = test::runTask(anonymous.authenticate(user, "correct horse battery", std::nullopt, true));
    p.transport = std::make_shared<ApiTransport>(origin, std::string(answer.at("token").as_string()));
    auto storage = test::runTask(storage_io::openAccountStorage(origin, user, folder));
    p.client = ReliableClient::create(storage, p.transport, p.transport, user);
    test::runTask(p.client->load());
    p.directory = DirectoryController::create(p.client, p.transport);
    p.dh = DhController::create(p.client, p.transport);
    test::runTask(p.dh->initialize());
    runner::GstWebRtc::Options devices;
    devices.source = "pulsesrc server=" + pulse.toStdString();
    devices.sink = "pulsesink server=" + pulse.toStdString();
    p.media = std::make_shared<WebRtcCallMedia>(std::make_shared<runner::GstWebRtc>(devices), nullptr);
    p.calls = CallController::create(p.transport, p.dh, p.media);
    return p;
}

void trustCertificate(const QString& file) {
    QFile pem(file);
    pem.open(QIODevice::ReadOnly);
    ApiTransport::setTestTrustedCertificate(QSslCertificate(pem.readAll(), QSsl::Pem));
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Bob, in the child process: registers (with a DH key that trusts alice's), answers the first call that rings
// and reports when, and his CPU over the measured span of the call.
int runBob(const std::string& origin, const QString& certificate, const QString& pulse, bool dh, int pauseMs) {
    trustCertificate(certificate);
    QTemporaryDir folder;
    Party bob = signIn(origin, "bob", folder.path(), pulse);
    if (dh) {
        test::runTask(bob.dh->create("key password of bob"));
        test::runTask(bob.dh->trust("alice", *test::runTask(bob.dh->fetchKey("alice"))));
    }
    say("ready");
    if (!test::waitUntil([&] { return bob.calls->incoming(); }, 60s)) return 2;
    say("ringing " + std::to_string(nowNs()));
    test::runTask(bob.directory->fetchChats());
    if (pauseMs > 0) idleFor(std::chrono::milliseconds(pauseMs));
    say("accepted " + std::to_string(nowNs()));
    bob.calls->accept();
    if (!test::waitUntil([&] { return bob.calls->connected(); }, 30s)) {
        say("failed " + bob.calls->error().value_or(QString()).toStdString());
        return 3;
    }
    say("connected " + std::to_string(nowNs()));
    const double cpuBefore = cpuSeconds();
    const bench::ThreadCpu threads;
    const auto wallBefore = Clock::now();
    idleFor(kMeasured);
    const double seconds = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    say("threads " + threads.report(seconds));
    say("cpu " + std::to_string((cpuSeconds() - cpuBefore) / seconds));
    test::waitUntil([&] { return !bob.calls->call(); }, 30s);
    test::runTask(bob.calls->dispose());
    return 0;
}

// The rest of the child's next line that starts with `word`; other lines are passed on.
std::optional<std::string> expectText(QProcess& child, const std::string& word, std::chrono::seconds limit) {
    std::optional<std::string> rest;
    test::waitUntil(
        [&] {
            while (!rest && child.canReadLine()) {
                const std::string line = child.readLine().trimmed().toStdString();
                if (line.rfind(word, 0) == 0) rest = line.size() > word.size() ? line.substr(word.size() + 1) : "";
                else std::fprintf(stderr, "bob: %s\n", line.c_str());
            }
            return rest || child.state() == QProcess::NotRunning;
        },
        limit);
    return rest;
}

// The steady-clock time on the child's next line that starts with `word`.
std::optional<long long> expect(QProcess& child, const std::string& word, std::chrono::seconds limit) {
    const auto rest = expectText(child, word, limit);
    if (!rest) return std::nullopt;
    return rest->empty() ? 0 : std::stoll(*rest);
}

// When the tone was first heard at the speaker, in steady-clock ns; the recording runs on without gaps, so
// the byte count at the moment of reading dates every sample before it.
std::optional<long long> firstHeard(test::SoundServer& speaker, qsizetype from, double hz) {
    const long long readAt = nowNs();
    const QByteArray recorded = speaker.monitorSoFar();
    const auto samples = test::samplesOf(recorded.mid(from));
    const auto at = test::firstTone(samples, test::ToneCheck{test::SoundServer::kMonitorRate, hz});
    if (!at) return std::nullopt;
    const double endSeconds = static_cast<double>(samples.size()) / test::SoundServer::kMonitorRate;
    return readAt - static_cast<long long>((endSeconds - *at) * 1e9);
}

int runAlice(const QString& self, bool dh, test::SoundServer::Microphone microphone, int pauseMs) {
    test::SoundServer aliceSound, bobSound;
    for (auto [server, hz] : {std::pair{&aliceSound, kAliceHz}, std::pair{&bobSound, kBobHz}}) {
        if (auto failure = server->start(hz, false, microphone)) {
            std::fprintf(stderr, "no sound server: %s\n", failure->c_str());
            return 1;
        }
    }
    if (!runner::GstWebRtc().supported()) {
        std::fprintf(stderr, "GStreamer's WebRTC elements are not installed\n");
        return 1;
    }
    QTemporaryDir folder;
    const QString certificate = QDir(folder.path()).filePath(QStringLiteral("server.pem"));
    QProcess server;
    server.start(QStringLiteral(TAVIK_DEVSERVER_PROGRAM), {QStringLiteral("--cert-out"), certificate});
    if (!server.waitForStarted(5000) || !test::waitUntil([&] { return server.canReadLine(); }, 20s)) {
        std::fprintf(stderr, "the local server did not start\n");
        return 1;
    }
    const std::string origin = server.readLine().trimmed().toStdString();
    trustCertificate(certificate);

    Party alice = signIn(origin, "alice", folder.path(), aliceSound.address());
    if (dh) test::runTask(alice.dh->create("key password of alice"));
    QProcess bob;
    bob.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bob.start(self, {QStringLiteral("--bob"), QString::fromStdString(origin), certificate, bobSound.address(),
                     dh ? QStringLiteral("dh") : QStringLiteral("cloud"), QString::number(pauseMs)});
    if (!expect(bob, "ready", 60s)) {
        std::fprintf(stderr, "bob did not sign in\n");
        return 1;
    }
    if (dh) test::runTask(alice.dh->trust("bob", *test::runTask(alice.dh->fetchKey("bob"))));
    const std::string chat = DirectoryController::newId();
    test::runTask(alice.directory->createChat(chat, "bob", dh ? "dh" : "cloud", ""));
    aliceSound.startMonitor();
    bobSound.startMonitor();
    test::waitUntil([&] { return aliceSound.monitorSoFar().size() > 0 && bobSound.monitorSoFar().size() > 0; }, 5s);

    test::StallMeter setupStall;
    setupStall.start();
    const long long started = nowNs();
    alice.calls->start(chat, "bob");
    const auto ringing = expect(bob, "ringing", 60s);
    const auto accepted = expect(bob, "accepted", 10s);
    if (!ringing || !accepted) {
        std::fprintf(stderr, "the call did not ring at bob's: %s\n",
                     alice.calls->error().value_or(QString()).toStdString().c_str());
        return 1;
    }
    const qsizetype aliceFrom = aliceSound.monitorSoFar().size(), bobFrom = bobSound.monitorSoFar().size();
    std::optional<long long> aliceHears, bobHears;
    test::waitUntil(
        [&] {
            if (!aliceHears) aliceHears = firstHeard(aliceSound, aliceFrom, kBobHz);
            if (!bobHears) bobHears = firstHeard(bobSound, bobFrom, kAliceHz);
            return aliceHears && bobHears;
        },
        20s);
    const double setupStallMs = setupStall.stop();
    // The recordings have served; read on, they would count in alice's CPU (two 20 ms streams into this
    // process) although no call does that work.
    aliceSound.stopMonitor();
    bobSound.stopMonitor();
    const auto connected = expect(bob, "connected", 20s);
    if (!test::waitUntil([&] { return alice.calls->connected(); }, 20s)) {
        std::fprintf(stderr, "alice's call did not connect: %s\n",
                     alice.calls->error().value_or(QString()).toStdString().c_str());
        return 1;
    }
    const long long aliceConnected = nowNs();

    const double cpuBefore = cpuSeconds();
    const bench::ThreadCpu threads;
    const auto wallBefore = Clock::now();
    idleFor(kMeasured);
    const double aliceSeconds = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    const double aliceCpu = (cpuSeconds() - cpuBefore) / aliceSeconds;
    const std::string aliceThreads = threads.report(aliceSeconds);
    // Bob's figures come in when his span ends too.
    const auto bobThreads = expectText(bob, "threads", 30s);
    const auto bobCpuText = expectText(bob, "cpu", 30s);
    test::runTask(alice.calls->end());
    bob.waitForFinished(30000);
    test::runTask(alice.calls->dispose());
    server.kill();
    server.waitForFinished(5000);

    std::printf("call_bench (%s call, %s microphones on private PulseAudio servers, loopback network, accepted "
                "%d ms after the ring)\n",
                dh ? "dh" : "cloud", microphone == test::SoundServer::Microphone::Steady ? "steady" : "bursty",
                pauseMs);
    std::printf("  start to ringing at bob:           %8.0f ms\n", msBetween(started, *ringing));
    std::printf("  accept to \"In call\" at bob:        %8s ms\n",
                connected ? std::to_string(static_cast<long long>(msBetween(*accepted, *connected))).c_str() : "never");
    std::printf("  accept to \"In call\" at alice:      %8.0f ms (seen at a 50 ms step)\n",
                msBetween(*accepted, aliceConnected));
    const auto heardAfter = [&](const std::optional<long long>& at) {
        return at ? std::to_string(static_cast<long long>(msBetween(*accepted, *at))) : std::string("never");
    };
    std::printf("  accept to first audio, alice hears bob: %5s ms\n", heardAfter(aliceHears).c_str());
    std::printf("  accept to first audio, bob hears alice: %5s ms\n", heardAfter(bobHears).c_str());
    std::printf("  longest stall of alice's window, start to first audio: %.1f ms\n", setupStallMs);
    std::printf("  CPU over %lld s of the call: alice %.1f %%, bob %s of one core\n",
                static_cast<long long>(kMeasured.count()), aliceCpu * 100,
                bobCpuText ? (std::to_string(std::stod(*bobCpuText) * 100).substr(0, 4) + " %").c_str() : "unknown");
    std::printf("  threads of alice: %s\n", aliceThreads.c_str());
    std::printf("  threads of bob:   %s\n", bobThreads.value_or("unknown").c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 7 && args[1] == QStringLiteral("--bob"))
        return runBob(args[2].toStdString(), args[3], args[4], args[5] == QStringLiteral("dh"), args[6].toInt());
    const bool dh = !args.contains(QStringLiteral("cloud"));
    const auto microphone = args.contains(QStringLiteral("steady")) ? tavik::test::SoundServer::Microphone::Steady
                                                                     : tavik::test::SoundServer::Microphone::Bursts;
    // A number: how long bob lets it ring before he accepts, in ms (default 0, at once).
    int pauseMs = 0;
    for (const QString& arg : args.mid(1)) {
        bool number = false;
        const int value = arg.toInt(&number);
        if (number) pauseMs = value;
    }
    return runAlice(QCoreApplication::applicationFilePath(), dh, microphone, pauseMs);
}
