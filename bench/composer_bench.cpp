// The composer with a very large paste, in the real program (its test build, driven through the test hook)
// on an Xvfb screen in a desktop session of its own, against a local server in this process:
//   how much of the paste the composer keeps; the program's CPU while it sits idle with that draft (poll
//   cycles and heartbeats keep running); the time to switch to another chat and back (the draft follows).
// A benchmark: it prints figures and never fails on them.
//
//   composer_bench [megabytes]   (default 50; TAVIK_COMPOSER_PROGRAM: another build of the program)
//   TAVIK_COMPOSER_WRAP="perf record -g -o /tmp/composer.perf" composer_bench   runs it under a profiler
//   (the CPU figure is then the profiler's)

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "devserver/dev_server.h"
#include "e2e/child_process.h"
#include "e2e/user_desktop.h"
#include "e2e/virtual_display.h"
#include "message_pipeline/core/base64.h"
#include "support/run_task.h"
#include "tavik_messenger/api/api_transport.h"

namespace {

using namespace tavik;
namespace bj = boost::json;

constexpr const char* kPassword = "correct horse battery";
const QString kBobChat = QStringLiteral("Chat with Bob");
const QString kCarolChat = QStringLiteral("Chat with Carol");

// Turns the event loop (the server answers meanwhile) until `done` or the time is up.
bool until(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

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

std::string messageId(const std::string& sender, const std::string& clientMessageId) {
    const std::string input = sender + std::string(1, '\0') + clientMessageId;
    return QCryptographicHash::hash(QByteArray::fromStdString(input), QCryptographicHash::Sha256).toHex().toStdString();
}

// Alice has a chat with Bob and one with Carol, each with a short message from the peer.
void seed(devserver::DevServer& server, const std::string& origin) {
    ApiTransport anonymous(origin, "");
    for (const char* user : {"alice", "bob", "carol"})
        test::runTask(anonymous.authenticate(user, kPassword, std::nullopt, true));
    devserver::State& state = server.state();
    const std::string now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    int serial = 0;
    for (const auto& [peer, title] : {std::pair{"bob", kBobChat}, std::pair{"carol", kCarolChat}}) {
        devserver::Chat chat;
        chat.id = (std::string(peer) + std::string(32, '0')).substr(0, 32);
        chat.type = "direct";
        chat.mode = "cloud";
        chat.creatorId = "alice";
        chat.peerId = peer;
        chat.title = title.toStdString();
        chat.serial = ++state.lastChatSerial;
        state.chats[chat.id] = chat;
        const std::string cmid = std::string(peer) + "-hello-" + std::to_string(++serial);
        const std::string text = std::string("Hello from ") + peer;
        bj::object record{
            {"id", messageId(peer, cmid)},
            {"sequence", static_cast<std::int64_t>(state.messages.size() + 1)},
            {"sender_id", peer},
            {"recipient_id", "alice"},
            {"chat_id", chat.id},
            {"chat_type", "direct"},
            {"client_message_id", cmid},
            {"content",
             bj::object{{"version", 1},
                        {"content_type", "text/plain; charset=utf-8"},
                        {"body", base64::encode(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                         text.size()))},
                        {"transforms", bj::array{}}}},
            {"created_at", now}};
        state.messageIndex[std::string(record.at("id").as_string())] = state.messages.size();
        state.messages.push_back(std::move(record));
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
    QString program = qEnvironmentVariable("TAVIK_COMPOSER_PROGRAM");
    if (program.isEmpty()) program = QStringLiteral(TAVIK_E2E_PROGRAM);

    QTemporaryDir work;
    QTemporaryDir sockets(QStringLiteral("/tmp/tvc-XXXXXX"));
    devserver::DevServer server;
    const std::string origin = server.listen();
    ApiTransport::setTestTrustedCertificate(server.certificate());
    const QString certificate = work.filePath(QStringLiteral("server.pem"));
    {
        QFile file(certificate);
        if (!file.open(QIODevice::WriteOnly) || file.write(server.certificatePem()) < 0) return 1;
    }
    seed(server, origin);

    e2e::VirtualDisplay display;
    if (!display.start(1100, 760, work.filePath(QStringLiteral("xvfb.log")))) {
        std::printf("no Xvfb screen: nothing measured\n");
        return 0;
    }
    e2e::ProgramSettings settings{program, display.name(), QString::fromStdString(origin), certificate};
    settings.wrapper = qEnvironmentVariable("TAVIK_COMPOSER_WRAP").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    e2e::UserDesktop alice(QStringLiteral("alice"), work.filePath(QStringLiteral("alice")), sockets.path(), settings);
    if (!alice.startSession() || !alice.startProgram()) {
        std::printf("the desktop session or the program did not start: %s\n", qPrintable(alice.error()));
        return 0;
    }
    e2e::HookClient& hook = alice.hook();
    const qint64 pid = alice.programPid();
    const auto visible = [&](const char* name) {
        const auto state = hook.state(QString::fromLatin1(name));
        return state && state->value(QStringLiteral("visible")).toBool();
    };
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

    if (!until([&] { return visible("connectButton"); }, 30000)) return fail("the connect form did not show");
    hook.type(QStringLiteral("accountField"), QStringLiteral("alice"));
    hook.type(QStringLiteral("passwordField"), QString::fromLatin1(kPassword));
    hook.click(QStringLiteral("connectButton"));
    if (!until([&] { return visible("velmoDirectory"); }, 60000)) return fail("the chat list did not show");
    if (until([&] { return visible("presetConsentCancel"); }, 5000)) hook.click(QStringLiteral("presetConsentCancel"));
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
    for (int round = 1; round <= 3; ++round) {
        const Switch away = switchTo(kCarolChat, QStringLiteral("Hello from carol"), false);
        const Switch back = switchTo(kBobChat, QStringLiteral("Hello from bob"), true);
        std::printf("round %d: to carol's chat %lld ms (empty field %lld ms); back to bob's %lld ms (draft %lld ms)\n",
                    round, static_cast<long long>(away.shown), static_cast<long long>(away.draft),
                    static_cast<long long>(back.shown), static_cast<long long>(back.draft));
    }
    const int exit = alice.terminateProgram(15000);
    std::printf("account file after the program ended (%d): %.1f MB\n", exit,
                largestFile(work.filePath(QStringLiteral("alice"))) / 1e6);
    return 0;
}
