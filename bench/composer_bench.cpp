// The composer with a very large paste, in the real program (its test build, driven through the test hook)
// on an Xvfb screen in a desktop session of its own, against a local server in this process:
//   how much of the paste the composer keeps; the program's CPU while it sits idle with that draft (poll
//   cycles and heartbeats keep running); the time to switch to another chat and back (the draft follows).
// A benchmark: it prints figures and never fails on them.
//
//   composer_bench [megabytes [rounds]]   (default 50 MB, 10 rounds of switching away and back;
//   TAVIK_COMPOSER_PROGRAM: another build of the program)
//   TAVIK_COMPOSER_WRAP="perf record -g -o /tmp/composer.perf" composer_bench   runs it under a profiler
//   (the CPU figure is then the profiler's)
//   TAVIK_COMPOSER_SCREENSHOT=/tmp/paste.png composer_bench    saves the screen just after the paste

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "program_bench.h"

namespace {

using namespace tavik;
using bench::until;

constexpr const char* kPassword = "correct horse battery";
const QString kBobChat = QStringLiteral("Chat with Bob");
const QString kCarolChat = QStringLiteral("Chat with Carol");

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

// Alice has a chat with Bob and one with Carol, each with a short message from the peer.
void seed(bench::ProgramBench& run) {
    run.registerUsers({"alice", "bob", "carol"}, kPassword);
    devserver::State& state = run.server().state();
    for (const auto& [peer, title] : {std::pair{"bob", kBobChat}, std::pair{"carol", kCarolChat}}) {
        const std::string chatId = (std::string(peer) + std::string(32, '0')).substr(0, 32);
        bench::storeCloudChat(state, chatId, "alice", peer, title.toStdString());
        bench::storeCloudText(state, peer, "alice", chatId, std::string(peer) + "-hello",
                              std::string("Hello from ") + peer);
    }
}

// The largest file under the folder: the account file.
qint64 largestFile(const QString& folder) {
    qint64 largest = 0;
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) largest = std::max(largest, QFileInfo(files.next()).size());
    return largest;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    QString program = qEnvironmentVariable("TAVIK_COMPOSER_PROGRAM");
    if (program.isEmpty()) program = QStringLiteral(TAVIK_E2E_PROGRAM);

    bench::ProgramBench run;
    seed(run);
    if (!run.start(QStringLiteral("alice"), program,
                   qEnvironmentVariable("TAVIK_COMPOSER_WRAP").split(QLatin1Char(' '), Qt::SkipEmptyParts)))
        return 0;
    e2e::UserDesktop& alice = run.desktop();
    e2e::HookClient& hook = run.hook();
    const qint64 pid = alice.programPid();
    const auto composerText = [&]() -> qsizetype {
        const auto state = hook.state(QStringLiteral("composer.input"));
        return state ? state->value(QStringLiteral("text")).toString().size() : -1;
    };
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
    if (!until([&] { return shows(QStringLiteral("Hello from bob")); }, 30000)) return fail("bob's chat did not open");

    // The paste: a text of this size on the clipboard, then Ctrl+V in the composer.
    const qsizetype pasted = static_cast<qsizetype>(megabytes) * 1000 * 1000;
    const auto onClipboard = hook.call({QStringLiteral("clipboard"), static_cast<double>(pasted)}, 60000);
    if (!onClipboard) return fail("the clipboard could not be filled");
    // Into the field first, as a person does.
    hook.call({QStringLiteral("activate")});
    hook.click(QStringLiteral("composer.input"));
    until([] { return false; }, 300);
    QElapsedTimer timer;
    timer.start();
    hook.press(QStringLiteral("composer.input"), QStringLiteral("Ctrl+V"));
    if (!until([&] { return composerText() > 0; }, 60000)) {
        std::printf("the program's log:\n%s\n", qPrintable(alice.log()));
        return fail("the paste did not arrive");
    }
    const qint64 pasteMs = timer.elapsed();
    if (const QString shot = qEnvironmentVariable("TAVIK_COMPOSER_SCREENSHOT"); !shot.isEmpty()) {
        until([] { return false; }, 500);
        run.screenshot(shot);
    }
    const qsizetype kept = composerText();
    std::printf("pasted %lld characters: the composer holds %lld (%lld ms to show)\n",
                static_cast<long long>(pasted), static_cast<long long>(kept), static_cast<long long>(pasteMs));

    // Idle with the draft: the first seconds hold the draft's save; then ten seconds of poll cycles.
    until([] { return false; }, 4000);
    const double before = cpuSeconds(pid);
    timer.restart();
    until([] { return false; }, 10000);
    const double idleCpu = (cpuSeconds(pid) - before) / (timer.elapsed() / 1000.0);
    std::printf("CPU at idle with the draft: %.1f %% of one core (over %.1f s)\n", idleCpu * 100.0,
                timer.elapsed() / 1000.0);

    // Switch to carol's chat and back; the draft follows its chat. Times from the row's click, as seen
    // through the test hook (polled every few ms): until the chat's post shows, and until the field holds
    // the chat's draft (or is empty).
    struct Switch {
        qint64 shown = -1, draft = -1;
    };
    const auto switchTo = [&](const QString& title, const QString& post, bool withDraft) {
        Switch took;
        hook.press(QStringLiteral("messageTimeline"), QStringLiteral("Escape"));
        QElapsedTimer switching;
        switching.start();
        if (!until([&] { return hook.clickRow(QStringLiteral("velmoDirectory.chats"), title); }, 30000)) return took;
        if (!until([&] { return shows(post); }, 30000)) return took;
        took.shown = switching.elapsed();
        if (until([&] { return (composerText() > 0) == withDraft; }, 30000)) took.draft = switching.elapsed();
        return took;
    };
    // Every switch is printed, and the slowest of each kind: an outlier must not hide in an average.
    std::vector<qint64> away, back;
    const auto figure = [](qint64 ms) { return ms < 0 ? QStringLiteral("none") : QString::number(ms); };
    for (int round = 1; round <= rounds; ++round) {
        const Switch toCarol = switchTo(kCarolChat, QStringLiteral("Hello from carol"), false);
        const Switch toBob = switchTo(kBobChat, QStringLiteral("Hello from bob"), true);
        std::printf("round %d: to carol's chat %s ms (empty field %s ms); back to bob's %s ms (draft %s ms)\n", round,
                    qPrintable(figure(toCarol.shown)), qPrintable(figure(toCarol.draft)),
                    qPrintable(figure(toBob.shown)), qPrintable(figure(toBob.draft)));
        // A switch that never ended counts as the longest wait there was.
        away.push_back(toCarol.shown < 0 || toCarol.draft < 0 ? 30000 : std::max(toCarol.shown, toCarol.draft));
        back.push_back(toBob.shown < 0 || toBob.draft < 0 ? 30000 : std::max(toBob.shown, toBob.draft));
    }
    const auto range = [](const std::vector<qint64>& all) {
        const auto [low, high] = std::minmax_element(all.begin(), all.end());
        return QStringLiteral("min %1 ms, max %2 ms").arg(*low).arg(*high);
    };
    std::printf("switches, until both the post and the field are right: to carol's chat %s; back to bob's %s\n",
                qPrintable(range(away)), qPrintable(range(back)));
    const int exit = alice.terminateProgram(15000);
    std::printf("account file after the program ended (%d): %.1f MB\n", exit,
                largestFile(run.work().filePath(QStringLiteral("alice"))) / 1e6);
    return 0;
}
