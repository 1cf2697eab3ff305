// Options of the tavik-devserver program that change what it answers, seen through its HTTPS interface.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "message_pipeline/core/json.h"
#include "raw_client.h"

namespace tavik {
namespace {

using namespace std::chrono_literals;
using test::RawClient;
using test::waitUntil;

// Builds a whole HTTP/1.1 request as bytes. Content-Length counts the bytes of `body`, so a GET
// with an empty body still carries "Content-Length: 0", and an empty token leaves the
// Authorization header out.
QByteArray request(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                   const QByteArray& token = {}) {
    QByteArray head =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    if (!token.isEmpty()) head += "Authorization: Bearer " + token + "\r\n";
    return head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// What a new community's info says about bots, on a server started with `arguments`.
std::optional<bool> groupBotsEnabled(const QStringList& arguments) {
    // Declared before the process, so it is destroyed after it: the certificate's directory
    // outlives the server that writes there.
    QTemporaryDir dir;
    QProcess server;
    server.start(QStringLiteral(TAVIK_DEVSERVER_PROGRAM),
                 QStringList{"--port", "0", "--cert-out", dir.filePath("cert.pem")} + arguments);
    // A failed start gives nullopt, which equals neither expected value, so it cannot pass for
    // "bots are off".
    if (!server.waitForStarted() || !waitUntil([&] { return server.canReadLine(); }, 10s))
        return std::nullopt;
    const QByteArray origin = server.readLine().trimmed();
    const auto port = static_cast<quint16>(origin.mid(origin.lastIndexOf(':') + 1).toUInt());
    QFile pem(dir.filePath("cert.pem"));
    if (!pem.open(QIODevice::ReadOnly)) return std::nullopt;
    RawClient client(port, QSslCertificate(pem.readAll(), QSsl::Pem));
    std::optional<bool> enabled;
    if (client.waitEncrypted()) {
        client.send(request("POST", "/api/v1/auth/register",
                            R"({"username":"alice","password":"correct horse battery"})"));
        const auto registered = client.answer();
        // Without an answer the token stays empty and the later requests go out unauthenticated;
        // the status check below then leaves `enabled` unset.
        const QByteArray token =
            registered ? QByteArray::fromStdString(std::string(
                             json::parseObject(registered->body.toStdString()).at("token").as_string()))
                       : QByteArray();
        const QByteArray id = "0123456789abcdef0123456789abcdef";
        // The first literal ends just after the quote that opens the id's value, and the next
        // begins with the quote that closes it.
        client.send(request("POST", "/api/v1/communities/create",
                            R"({"id":")" + id + R"(","type":"group","title":"Club","description":""})",
                            token));
        const auto created = client.answer();
        client.send(request("GET", "/api/v1/communities/info?id=" + id, {}, token));
        const auto info = client.answer();
        // Both statuses must be 200 before the flag is read, so an error body is never parsed for
        // it.
        if (created && created->status == 200 && info && info->status == 200) {
            enabled = json::parseObject(info->body.toStdString()).at("group_bots_enabled").as_bool();
        }
    }
    server.terminate();
    server.waitForFinished(5000);
    return enabled;
}

TEST(DevServerOptionsTest, GroupBotsAreOffUnlessTheOptionTurnsThemOn) {
    EXPECT_EQ(groupBotsEnabled({}), std::optional<bool>(false));
    EXPECT_EQ(groupBotsEnabled({"--group-bots"}), std::optional<bool>(true));
}

}  // namespace
}  // namespace tavik
