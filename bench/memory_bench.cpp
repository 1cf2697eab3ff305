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
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <functional>
#include <string>

#include "devserver/dev_server.h"
#include "e2e/child_process.h"
#include "e2e/user_desktop.h"
#include "e2e/virtual_display.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/hex.h"
#include "support/run_task.h"
#include "tavik_messenger/api/api_transport.h"

namespace {

using namespace tavik;
namespace bj = boost::json;

constexpr int kChats = 1000;
constexpr const char* kPassword = "correct horse battery";
const QString kTitle = QStringLiteral("Long conversation");

// Turns the event loop (the server answers meanwhile) until `done` or the time is up.
bool until(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void idle(int ms) {
    until([] { return false; }, ms);
}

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

std::string id32(const char* prefix, int i) {
    char text[33];
    std::snprintf(text, sizeof text, "%s%0*x", prefix, static_cast<int>(32 - std::strlen(prefix)), i);
    return text;
}

std::string messageId(const std::string& sender, const std::string& clientMessageId) {
    const std::string input = sender + std::string(1, '\0') + clientMessageId;
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(input), QCryptographicHash::Sha256);
    return digest.toHex().toStdString();
}

// Alice and Bob registered; alice has 1,000 direct chats (one of them with Bob) and Bob has written
// `messages` short texts in it.
void seed(devserver::DevServer& server, const std::string& origin, int messages) {
    ApiTransport anonymous(origin, "");
    for (const char* user : {"alice", "bob"})
        test::runTask(anonymous.authenticate(user, kPassword, std::nullopt, true));
    devserver::State& state = server.state();
    for (int i = 0; i < kChats; ++i) {
        devserver::Chat chat;
        chat.id = id32("c", i);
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
    const std::string chatId = id32("c", 0);
    const std::string now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    for (int i = 1; i <= messages; ++i) {
        const std::string cmid = id32("m", i);
        const std::string text = "Short message number " + std::to_string(i);
        bj::object record{
            {"id", messageId("bob", cmid)},
            {"sequence", static_cast<std::int64_t>(state.messages.size() + 1)},
            {"sender_id", "bob"},
            {"recipient_id", "alice"},
            {"chat_id", chatId},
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

QString setting(const char* name) { return qEnvironmentVariable(name); }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int messages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    QString program = setting("TAVIK_MEMORY_PROGRAM");
    if (program.isEmpty()) program = QStringLiteral(TAVIK_E2E_PROGRAM);

    QTemporaryDir work;
    QTemporaryDir sockets(QStringLiteral("/tmp/tvm-XXXXXX"));
    devserver::DevServer server;
    const std::string origin = server.listen();
    ApiTransport::setTestTrustedCertificate(server.certificate());
    const QString certificate = work.filePath(QStringLiteral("server.pem"));
    {
        QFile file(certificate);
        if (!file.open(QIODevice::WriteOnly) || file.write(server.certificatePem()) < 0) return 1;
    }
    QElapsedTimer timer;
    timer.start();
    seed(server, origin, messages);
    std::printf("seeded %d chats and %d messages in %.1f s\n", kChats, messages, timer.elapsed() / 1000.0);

    // The highest cursor a synchronisation has asked from: the program has them all once it asks after the
    // last one.
    std::int64_t syncedThrough = 0;
    server.setRequestObserver([&](const devserver::Request& request) {
        if (request.method == "GET" && request.path == QStringLiteral("/api/v1/messages")) {
            if (const auto after = request.queryValue(QStringLiteral("after")))
                syncedThrough = std::max<std::int64_t>(syncedThrough, after->toLongLong());
        }
    });

    e2e::VirtualDisplay display;
    if (!display.start(1100, 760, work.filePath(QStringLiteral("xvfb.log")))) {
        std::printf("no Xvfb screen: nothing measured\n");
        return 0;
    }
    e2e::ProgramSettings settings{program, display.name(), QString::fromStdString(origin), certificate};
    settings.wrapper = setting("TAVIK_MEMORY_WRAP").split(QLatin1Char(' '), Qt::SkipEmptyParts);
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
    int step = 0;
    const auto report = [&](const char* what) {
        // Settled: timers of the first seconds (caches, the first poll cycles) have run.
        idle(5000);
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

    if (!until([&] { return visible("connectButton"); }, 30000)) {
        std::printf("the connect form did not show\n");
        return 0;
    }
    report("connect form:");
    hook.type(QStringLiteral("accountField"), QStringLiteral("alice"));
    hook.type(QStringLiteral("passwordField"), QString::fromLatin1(kPassword));
    hook.click(QStringLiteral("connectButton"));
    if (!until([&] { return visible("velmoDirectory"); }, 60000)) {
        std::printf("the chat list did not show\n");
        return 0;
    }
    // A new account file is asked once about the edition's preset bot; declined.
    if (until([&] { return visible("presetConsentCancel"); }, 5000)) hook.click(QStringLiteral("presetConsentCancel"));
    timer.restart();
    if (!until([&] { return syncedThrough >= messages; }, 600000)) {
        std::printf("the synchronisation did not finish (through %lld)\n", static_cast<long long>(syncedThrough));
        return 0;
    }
    std::printf("synchronised in %.1f s\n", timer.elapsed() / 1000.0);
    report("signed in, chat list in front:");
    const double list = residentMb(pid);

    if (!until([&] { return hook.clickRow(QStringLiteral("velmoDirectory.chats"), kTitle); }, 30000)) {
        std::printf("the conversation's row is not in the list\n");
        return 0;
    }
    if (!until([&] { return !hook.posts().isEmpty(); }, 60000)) {
        std::printf("the conversation showed no posts\n");
        return 0;
    }
    report("conversation open:");
    const double open = residentMb(pid);
    std::printf("%-44s %7.1f MB (%.2f KB per message)\n", "opening it cost:", open - list,
                (open - list) * 1024.0 / messages);
    hook.press(QStringLiteral("messageTimeline"), QStringLiteral("Escape"));
    report("list in front again:");
    alice.terminateProgram(15000);
    return 0;
}
