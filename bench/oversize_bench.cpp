// A peer's oversized messages in the real program (its test build, driven through the test hook on an Xvfb
// screen): Bob sends Alice 15 cloud messages whose bodies are far over what a message may carry, stored in
// the local server's history directly, as a server that takes such bodies would hold them. Figures with
// the conversation open and idle: CPU over 20 s and the event loop's longest stall, resident memory, the
// account file's size; what one short message arriving from Bob costs in bytes written; and whether a run of
// them arriving at once is taken in.
// A benchmark: it prints figures and never fails on them.
//
//   oversize_bench [messages] [body KB]   (default 15 and 987; TAVIK_OVERSIZE_PROGRAM: another build)

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "program_bench.h"

namespace {

using namespace tavik;
using bench::until;

constexpr const char* kPassword = "correct horse battery";
const QString kBobChat = QStringLiteral("Chat with Bob");
const std::string kChatId = bench::id32("c", 0);

// User and system CPU time of a process so far, in seconds.
double cpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which may hold spaces, start after its closing parenthesis.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return -1;
    return (fields[11].toDouble() + fields[12].toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A "name: value" field of /proc/PID/<file> as a number (kB for status fields, bytes for io), or -1.
double procField(qint64 pid, const char* file, const QByteArray& field) {
    QFile status(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').front().toDouble();
    }
    return -1;
}

double residentMb(qint64 pid) { return procField(pid, "status", "VmRSS") / 1024.0; }
// Bytes the process handed to write calls so far (files and sockets alike, the screen's too), and the bytes
// of files it caused to be written to storage.
double writtenBytes(qint64 pid) { return procField(pid, "io", "wchar"); }
double storedBytes(qint64 pid) { return procField(pid, "io", "write_bytes"); }

// The account file under the user's home, its size in bytes (0 when there is none yet).
qint64 accountFileSize(const QString& home) {
    QDirIterator files(home, {QStringLiteral("account-*.json")}, QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    qint64 largest = 0;
    while (files.hasNext()) largest = std::max(largest, QFileInfo(files.next()).size());
    return largest;
}

// Alice and Bob with a cloud chat and Bob's greeting in it.
void seed(bench::ProgramBench& run) {
    run.registerUsers({"alice", "bob"}, kPassword);
    devserver::State& state = run.server().state();
    bench::storeCloudChat(state, kChatId, "alice", "bob", kBobChat.toStdString());
    bench::storeCloudText(state, "bob", "alice", kChatId, bench::id32("g", 0), "Hello from bob");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int messages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const int bodyKb = argc > 2 ? std::max(1, std::atoi(argv[2])) : 987;
    QString program = qEnvironmentVariable("TAVIK_OVERSIZE_PROGRAM");
    if (program.isEmpty()) program = QStringLiteral(TAVIK_E2E_PROGRAM);

    bench::ProgramBench run;
    seed(run);

    std::int64_t syncedThrough = 0;
    run.server().setRequestObserver([&](const devserver::Request& request) {
        if (request.method == "GET" && request.path == QStringLiteral("/api/v1/messages")) {
            if (const auto after = request.queryValue(QStringLiteral("after")))
                syncedThrough = std::max<std::int64_t>(syncedThrough, after->toLongLong());
        }
    });
    if (!run.start(QStringLiteral("alice"), program, {})) return 0;
    e2e::UserDesktop& alice = run.desktop();
    e2e::HookClient& hook = run.hook();
    const qint64 pid = alice.programPid();
    const auto shows = [&](const QString& text) {
        const QStringList posts = hook.posts();
        return std::any_of(posts.begin(), posts.end(), [&](const QString& post) { return post.contains(text); });
    };
    const auto fail = [&](const char* what) {
        std::printf("%s\n", what);
        alice.terminateProgram(15000);
        return 0;
    };

    if (!until([&] { return run.visible("connectButton"); }, 30000)) return fail("the connect form did not show");
    if (!run.signIn(QStringLiteral("alice"), QString::fromLatin1(kPassword))) return fail("signing in failed");
    if (!until([&] { return hook.clickRow(QStringLiteral("velmoDirectory.chats"), kBobChat); }, 30000))
        return fail("bob's chat is not in the list");
    if (!until([&] { return shows(QStringLiteral("Hello from bob")); }, 60000)) return fail("bob's chat did not open");

    // Bob's large messages arrive one after the other while the conversation is open, each taken in by a
    // synchronisation of its own (a page of several would be longer than the program takes).
    QElapsedTimer timer;
    timer.start();
    // Base64 makes four characters of three bytes: a text of 3/4 the body's size.
    const std::string text(static_cast<std::size_t>(bodyKb) * 1000 * 3 / 4, 'x');
    devserver::State& state = run.server().state();
    for (int i = 1; i <= messages; ++i) {
        bench::storeCloudText(state, "bob", "alice", kChatId, bench::id32("m", i), text);
        const auto sequence = static_cast<std::int64_t>(state.messages.size());
        if (!until([&] { return syncedThrough >= sequence; }, 120000)) return fail("a large message was not synchronised");
    }
    std::printf("%d messages with bodies of %d KB from bob synchronised in %.1f s\n", messages, bodyKb,
                timer.elapsed() / 1000.0);

    // Settled: the first load's pages, their imports and the first poll cycles are done.
    bench::idle(8000);
    hook.startStallWatch();
    const double cpuBefore = cpuSeconds(pid);
    timer.restart();
    bench::idle(20000);
    const double cpu = cpuSeconds(pid) - cpuBefore;
    const double seconds = timer.elapsed() / 1000.0;
    const double stall = hook.stopStallWatch();
    std::printf("idle with the conversation open: %.2f s CPU in %.1f s (%.2f s per 20 s), longest stall %.0f ms\n",
                cpu, seconds, cpu * 20.0 / seconds, stall);
    std::printf("resident memory: %.1f MB (anonymous %.1f MB)\n", residentMb(pid),
                procField(pid, "status", "RssAnon") / 1024.0);
    std::printf("account file: %.2f MB\n", accountFileSize(alice.home()) / 1e6);

    // One short message from Bob arrives: what the program writes until it shows and has settled.
    const double writtenBefore = writtenBytes(pid);
    const double storedBefore = storedBytes(pid);
    bench::storeCloudText(run.server().state(), "bob", "alice", kChatId, bench::id32("s", 1), "A short one");
    timer.restart();
    if (!until([&] { return shows(QStringLiteral("A short one")); }, 60000)) return fail("the short message did not show");
    const double showMs = timer.elapsed();
    bench::idle(5000);
    std::printf("one short message arriving: shown in %.0f ms, %.2f MB to files (%.2f MB handed to write calls)\n",
                showMs, (storedBytes(pid) - storedBefore) / 1e6, (writtenBytes(pid) - writtenBefore) / 1e6);
    std::printf("account file after it: %.2f MB\n", accountFileSize(alice.home()) / 1e6);

    // Thirteen more at once, then a short one: one page of them is longer than the program takes.
    for (int i = 1; i <= 13; ++i)
        bench::storeCloudText(state, "bob", "alice", kChatId, bench::id32("n", i), text);
    bench::storeCloudText(state, "bob", "alice", kChatId, bench::id32("s", 2), "Short after the run");
    const auto last = static_cast<std::int64_t>(state.messages.size());
    timer.restart();
    if (until([&] { return syncedThrough >= last; }, 60000)) {
        std::printf("13 more at once and a short one: synchronised in %.1f s\n", timer.elapsed() / 1000.0);
    } else {
        std::printf("13 more at once and a short one: not synchronised within 60 s (through %lld of %lld)\n",
                    static_cast<long long>(syncedThrough), static_cast<long long>(last));
    }
    // In the conversation: the newer pages load as the user goes down to the latest, as a person would.
    timer.restart();
    const bool shown = until([&] {
        if (run.visible("jump-to-latest")) hook.click(QStringLiteral("jump-to-latest"));
        return shows(QStringLiteral("Short after the run"));
    }, 30000);
    std::printf("the short one after the run: %s (%.1f s)\n", shown ? "shown" : "not shown within 30 s",
                timer.elapsed() / 1000.0);
    alice.terminateProgram(15000);
    return 0;
}
