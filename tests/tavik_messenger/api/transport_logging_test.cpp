// Bodies that carry secrets (passwords, session and bot tokens, webhook secrets) never reach a log: every
// message of the process is caught with all categories at debug level while such requests and replies pass.
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "devserver_fixture.h"
#include "message_pipeline/core/ids.h"

namespace tavik {
namespace {

using test::DevServerTest;
using test::outcomeOf;
using test::runTask;
namespace bj = boost::json;

Q_LOGGING_CATEGORY(probe, "tavik.test.probe")

QStringList& caught() {
    // Lives outside the fixture because a Qt message handler is a plain function and cannot
    // capture a test object. It outlasts each test, so SetUp has to clear it.
    static QStringList messages;
    return messages;
}

// Replaces the earlier handler without passing messages on. The category may be null, and then an
// empty prefix is used.
void keep(QtMsgType, const QMessageLogContext& context, const QString& message) {
    caught() << QString::fromLatin1(context.category ? context.category : "") + QStringLiteral(": ") +
                    message;
}

class TransportLoggingTest : public DevServerTest {
protected:
    void SetUp() override {
        caught().clear();
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        // Installed before the base SetUp so that messages from the server's start are caught too;
        // TearDown undoes the steps in reverse and puts the earlier handler back.
        previous_ = qInstallMessageHandler(keep);
        DevServerTest::SetUp();
    }
    void TearDown() override {
        DevServerTest::TearDown();
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules(QString());
    }
    // The caught messages that hold `secret`.
    static QStringList holding(const std::string& secret) {
        return caught().filter(QString::fromStdString(secret));
    }

    QtMessageHandler previous_ = nullptr;
};

TEST_F(TransportLoggingTest, SecretsInBodiesNeverReachTheLog) {
    // The handler sees debug messages, so a logged body would be caught.
    qCDebug(probe) << "probe";
    // Without this check, a handler that caught nothing would let every search for a secret below
    // succeed.
    ASSERT_EQ(caught().filter(QStringLiteral("probe")).size(), 1);

    const std::string password = "Unlogged-Passw0rd-7f3a";
    auto anonymous = transport();
    const bj::object session = runTask(anonymous->authenticate("alice", password, std::nullopt, true));
    const std::string sessionToken(session.at("token").as_string());
    // The wrong password contains the right one, so the search for password also covers the failed
    // login.
    EXPECT_EQ(outcomeOf(anonymous->authenticate("alice", password + "x", std::nullopt, false)).status, 401);
    auto alice = transport(sessionToken);

    const std::string id = ids::newId();
    const bj::object created = runTask(alice->request(
        "POST", "/api/v1/bots", bj::value(bj::object{{"id", id}, {"name", "Helper"}, {"url", ""}})));
    // Rotation answers with a new token and webhook secret; both the created and the rotated pair
    // are searched for.
    const bj::object rotated =
        runTask(alice->request("POST", "/api/v1/bots/rotate", bj::value(bj::object{{"id", id}})));
    const std::string botToken(rotated.at("token").as_string());
    // Uses the bot token to sign in, so it also passes through a request as a credential, not just
    // in a reply.
    EXPECT_EQ(outcomeOf(transport(botToken)->request("GET", "/api/v1/bot/me")).kind, "ok");

    const std::string secrets[] = {password,
                                   sessionToken,
                                   std::string(created.at("token").as_string()),
                                   std::string(created.at("webhook_secret").as_string()),
                                   botToken,
                                   std::string(rotated.at("webhook_secret").as_string())};
    for (const std::string& secret : secrets) {
        // An empty secret would be found in any message and a very short one by chance, so the
        // search means something only for values of some length.
        ASSERT_GE(secret.size(), 16u);
        EXPECT_TRUE(holding(secret).isEmpty()) << holding(secret).join('\n').toStdString();
    }
}

}  // namespace
}  // namespace tavik
