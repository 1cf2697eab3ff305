// Resident memory of the real program (its test build, driven through the test hook as a person would) on
// an Xvfb screen in a desktop session of its own, signed in to an account with 1,000 chats and one
// conversation of 10,000 short cloud messages. The local server runs in this process, seeded directly, so
// only the program's own memory is measured. Figures, after the program has been idle for a while:
//   connect form; chat list in front once all messages are synchronised; the conversation open; the list
//   in front again.
// A benchmark: it prints figures and never fails on them.
//
//   memory_bench [messages]   (default 10000; TAVIK_MEMORY_PROGRAM: another build of the program)
//   TAVIK_MEMORY_WRAP="heaptrack -o /tmp/velmo" memory_bench    runs the program under a profiler
//   TAVIK_MEMORY_SMAPS=/tmp/folder memory_bench    keeps the program's /proc/PID/smaps of each step there

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <string>

#include "program_bench.h"

namespace {

using namespace tavik;

constexpr int kChats = 1000;
constexpr const char* kPassword = "correct horse battery";
const QString kTitle = QStringLiteral("Long conversation");

// A "Name:   1234 kB" field of /proc/PID/status in MB, or -1.
double statusMb(qint64 pid, const QByteArray& field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').front().toDouble() / 1024.0;
    }
    return -1;
}

double residentMb(qint64 pid) { return statusMb(pid, "VmRSS"); }

// Alice and Bob registered; alice has 1,000 direct chats (one of them with Bob) and Bob has written
// `messages` short texts in it.
void seed(bench::ProgramBench& run, int messages) {
    run.registerUsers({"alice", "bob"}, kPassword);
    devserver::State& state = run.server().state();
    for (int i = 0; i < kChats; ++i) {
        devserver::Chat chat;
        chat.id = bench::id32("c", i);
        chat.type = "direct";
        chat.mode = "cloud";
        chat.creatorId = "alice";
        if (i == 0) {
            chat.peerId = "bob";
            chat.title = kTitle.toStdString();
        } else {
            chat.peerId = "peer" + std::to_string(i);
            chat.title = "Chat " + std::to_string(i);
            devserver::User peer;
            peer.id = peer.login = chat.peerId;
            peer.loginKind = "username";
            state.users[peer.id] = peer;
        }
        chat.serial = ++state.lastChatSerial;
        state.chats[chat.id] = chat;
    }
    for (int i = 1; i <= messages; ++i)
        bench::storeCloudText(state, "bob", "alice", bench::id32("c", 0), bench::id32("m", i),
                              "Short message number " + std::to_string(i));
}

QString setting(const char* name) { return qEnvironmentVariable(name); }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int messages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    QString program = setting("TAVIK_MEMORY_PROGRAM");
    if (program.isEmpty()) program = QStringLiteral(TAVIK_E2E_PROGRAM);

    bench::ProgramBench run;
    QElapsedTimer timer;
    timer.start();
    seed(run, messages);
    std::printf("seeded %d chats and %d messages in %.1f s\n", kChats, messages, timer.elapsed() / 1000.0);

    // The highest cursor a synchronisation has asked from: the program has them all once it asks after the
    // last one.
    std::int64_t syncedThrough = 0;
    run.server().setRequestObserver([&](const devserver::Request& request) {
        if (request.method == "GET" && request.path == QStringLiteral("/api/v1/messages")) {
            if (const auto after = request.queryValue(QStringLiteral("after")))
                syncedThrough = std::max<std::int64_t>(syncedThrough, after->toLongLong());
        }
    });

    if (!run.start(QStringLiteral("alice"), program,
                   setting("TAVIK_MEMORY_WRAP").split(QLatin1Char(' '), Qt::SkipEmptyParts)))
        return 0;
    e2e::HookClient& hook = run.hook();
    const qint64 pid = run.desktop().programPid();
    const auto visible = [&](const char* name) { return run.visible(name); };
    int step = 0;
    const auto report = [&](const char* what) {
        // Settled: timers of the first seconds (caches, the first poll cycles) have run.
        bench::idle(5000);
        // Anonymous: heap, stacks and other private memory; files: mapped libraries, fonts and caches.
        std::printf("%-44s %7.1f MB  (anonymous %.1f, files %.1f, shared %.1f)\n", what, residentMb(pid),
                    statusMb(pid, "RssAnon"), statusMb(pid, "RssFile"), statusMb(pid, "RssShmem"));
        std::fflush(stdout);
        const QString folder = setting("TAVIK_MEMORY_SMAPS");
        if (!folder.isEmpty()) {
            QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
            QFile copy(QDir(folder).filePath(QStringLiteral("step%1.smaps").arg(++step)));
            if (smaps.open(QIODevice::ReadOnly) && copy.open(QIODevice::WriteOnly)) copy.write(smaps.readAll());
        }
    };

    if (!bench::until([&] { return visible("connectButton"); }, 30000)) {
        std::printf("the connect form did not show\n");
        return 0;
    }
    report("connect form:");
    if (!run.signIn(QStringLiteral("alice"), QString::fromLatin1(kPassword))) return 0;
    timer.restart();
    if (!bench::until([&] { return syncedThrough >= messages; }, 600000)) {
        std::printf("the synchronisation did not finish (through %lld)\n", static_cast<long long>(syncedThrough));
        return 0;
    }
    std::printf("synchronised in %.1f s\n", timer.elapsed() / 1000.0);
    report("signed in, chat list in front:");
    const double list = residentMb(pid);

    if (!bench::until([&] { return hook.clickRow(QStringLiteral("velmoDirectory.chats"), kTitle); }, 30000)) {
        std::printf("the conversation's row is not in the list\n");
        return 0;
    }
    if (!bench::until([&] { return !hook.posts().isEmpty(); }, 60000)) {
        std::printf("the conversation showed no posts\n");
        return 0;
    }
    report("conversation open:");
    const double open = residentMb(pid);
    std::printf("%-44s %7.1f MB (%.2f KB per message)\n", "opening it cost:", open - list,
                (open - list) * 1024.0 / messages);
    hook.press(QStringLiteral("messageTimeline"), QStringLiteral("Escape"));
    report("list in front again:");
    run.desktop().terminateProgram(15000);
    return 0;
}
