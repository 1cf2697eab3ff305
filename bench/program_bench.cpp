/*
 * Sets up a local server in this process and drives the desktop program against it through hook
 * calls. The constructor yields the origin and certificate file that start passes on, and start
 * creates the desktop that visible and signIn need, so they run in that order. The store functions
 * write chats and messages straight into the server's state, without a request. Waiting goes
 * through until, which keeps this process's event loop turning.
 */
#include "program_bench.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <optional>

#include "message_pipeline/core/base64.h"
#include "support/run_task.h"
#include "tavik_messenger/api/api_transport.h"

namespace tavik::bench {
namespace {

namespace bj = boost::json;

// The server's id of a message: SHA-256 of the sender, a NUL and the client's id, in hex.
std::string messageId(const std::string& sender, const std::string& clientMessageId) {
    // The NUL keeps the pairs "ab", "c" and "a", "bc" from giving the same input.
    const std::string input = sender + std::string(1, '\0') + clientMessageId;
    return QCryptographicHash::hash(QByteArray::fromStdString(input), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

}  // namespace

bool until(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // Tested after done(), so a condition met late still counts, and done() runs at least once
        // even with a timeout of 0.
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

void idle(int ms) {
    until([] { return false; }, ms);
}

std::string id32(const char* prefix, int i) {
    // 32 characters and the closing NUL. With prefix "m" and i = 255 the width is 31: "m", 29
    // zeros, "ff". A prefix over 24 characters can push the low digits of a large i out of the
    // buffer, making ids collide.
    char text[33];
    std::snprintf(text, sizeof text, "%s%0*x", prefix, static_cast<int>(32 - std::strlen(prefix)), i);
    return text;
}

void storeCloudChat(devserver::State& state, const std::string& chatId, const std::string& creator,
                    const std::string& peer, const std::string& title) {
    devserver::Chat chat;
    chat.id = chatId;
    chat.type = "direct";
    chat.mode = "cloud";
    chat.creatorId = creator;
    chat.peerId = peer;
    chat.title = title;
    chat.serial = ++state.lastChatSerial;
    state.chats[chat.id] = chat;
}

void storeCloudText(devserver::State& state, const std::string& sender, const std::string& recipient,
                    const std::string& chatId, const std::string& clientMessageId, const std::string& text,
                    const std::string& contentType) {
    // Set once per process, so all seeded messages carry the same time and only their sequence
    // tells their order.
    static const std::string now =
        QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    // The body is encoded by length, so a NUL inside the text is kept.
    bj::object record{
        {"id", messageId(sender, clientMessageId)},
        {"sequence", static_cast<std::int64_t>(state.messages.size() + 1)},
        {"sender_id", sender},
        {"recipient_id", recipient},
        {"chat_id", chatId},
        {"chat_type", "direct"},
        {"client_message_id", clientMessageId},
        {"content",
         bj::object{{"version", 1},
                    {"content_type", contentType},
                    {"body", base64::encode(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))},
                    {"transforms", bj::array{}}}},
        {"created_at", now}};
    // Taken before the push: the first message gets index 0 and sequence 1. A repeated sender and
    // client id points the index at the newer record, while the older one stays in the list.
    state.messageIndex[std::string(record.at("id").as_string())] = state.messages.size();
    state.messages.push_back(std::move(record));
}

ProgramBench::ProgramBench() : sockets_(QStringLiteral("/tmp/tvb-XXXXXX")) {
    origin_ = server_.listen();
    ApiTransport::setTestTrustedCertificate(server_.certificate());
    certificate_ = work_.filePath(QStringLiteral("server.pem"));
    QFile file(certificate_);
    if (!file.open(QIODevice::WriteOnly) || file.write(server_.certificatePem()) < 0)
        std::printf("the server's certificate could not be written to %s\n", qPrintable(certificate_));
}

// Members go in reverse order of declaration: the desktop before its screen and the server, the
// temporary directories last.
ProgramBench::~ProgramBench() = default;

void ProgramBench::registerUsers(std::initializer_list<const char*> users, const char* password) {
    ApiTransport anonymous(origin_, "");
    for (const char* user : users) test::runTask(anonymous.authenticate(user, password, std::nullopt, true));
}

bool ProgramBench::start(const QString& user, const QString& program, const QStringList& wrapper) {
    // The screen comes first because the settings below take its name. If it fails on a first
    // start, desktop_ stays null and hook() must not be called.
    if (!display_.start(1100, 760, work_.filePath(QStringLiteral("xvfb.log")))) {
        std::printf("no Xvfb screen: nothing measured\n");
        return false;
    }
    e2e::ProgramSettings settings{program, display_.name(), QString::fromStdString(origin_), certificate_};
    settings.wrapper = wrapper;
    desktop_ = std::make_unique<e2e::UserDesktop>(user, work_.filePath(user), sockets_.path(), settings);
    if (!desktop_->startSession() || !desktop_->startProgram()) {
        std::printf("the desktop session or the program did not start: %s\n", qPrintable(desktop_->error()));
        return false;
    }
    return true;
}

bool ProgramBench::visible(const char* name) {
    // No state for the name counts as not visible, so this can be polled before the widget exists.
    const auto state = hook().state(QString::fromLatin1(name));
    return state && state->value(QStringLiteral("visible")).toBool();
}

bool ProgramBench::signIn(const QString& user, const QString& password) {
    hook().type(QStringLiteral("accountField"), user);
    hook().type(QStringLiteral("passwordField"), password);
    hook().click(QStringLiteral("connectButton"));
    if (!until([&] { return visible("velmoDirectory"); }, 60000)) {
        std::printf("the chat list did not show\n");
        return false;
    }
    // The question may not come; the wait then takes its full 5 seconds and sign-in still
    // succeeds.
    if (until([&] { return visible("presetConsentCancel"); }, 5000)) hook().click(QStringLiteral("presetConsentCancel"));
    return true;
}

}  // namespace tavik::bench
