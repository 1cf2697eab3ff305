// Desktop notices over D-Bus against a notification server of the test's own on a private session bus.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "freedesktop_notifications.h"
#include "platform/platform_error.h"
#include "support/run_task.h"
#include "support/session_bus_config.h"

namespace tavik::runner {

// Plays the desktop's notification service and records what the client under test asks of it. Each
// test starts a bus, exports this object through serve(), drives a client on a second connection,
// then compares the recorded calls with what was expected. Signals travel the other way through
// emitSignal(). Client and server share one thread, so a slot here runs only while the event loop
// turns, in runTask() or waitUntil(). The class info fixes the exported interface name, which Qt
// would otherwise derive from the class name.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notice {
        QString app;
        uint replaces = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    // A test may change this list, but must do so before the client it builds asks for it.
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("body-markup"),
                             QStringLiteral("actions")};
    std::vector<Notice> notices;
    std::vector<uint> closed;
    // The first new notice gets id 100, the next 101; the tests rely on these numbers when they
    // send signals back.
    uint next = 100;

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& app, uint replaces, const QString&, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int) {
        notices.push_back(Notice{app, replaces, summary, body, actions, hints});
        // A replacement keeps its id and uses up no new one: new, replace 100, new gives 100, 100,
        // 101.
        return replaces != 0 ? replaces : next++;
    }
    void CloseNotification(uint id) { closed.push_back(id); }
};

namespace {

using test::runTask;

// Turns the event loop for up to five seconds, so that process output and D-Bus traffic can be
// handled while waiting.
bool waitUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more, so a condition that came true in the last turn before the deadline still
    // counts.
    return done();
}

struct OpenedPayloads : platform::NotificationListener {
    std::vector<std::string> payloads;
    void onNotificationOpened(const std::string& payload) override { payloads.push_back(payload); }
};

// A private session bus for each test; the server and the client use connections of their own. The bus has
// no service folders: with the system's, a notification daemon installed on the machine would be started
// for the test that expects no server.
class NotificationsTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, but TearDown() still runs.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        const QString config = folder.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_GT(file.write(test::sessionBusConfig(folder.path())), 0);
        // Closing flushes the configuration to disk before the daemon reads it.
        file.close();
        // Without forking, the daemon stays this process's child and can be killed in TearDown();
        // its address goes to standard output, where the test reads it.
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                      QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon.waitForStarted(5000)) << "dbus-daemon is needed (scripts/setup installs it)";
        ASSERT_TRUE(waitUntil([&] { return daemon.canReadLine(); }));
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        // Qt keeps connections by name for the whole process, so each test needs fresh names or it
        // could be given a connection to an earlier test's bus.
        static int counter = 0;
        ++counter;
        serverName = QStringLiteral("server-%1").arg(counter);
        clientName = QStringLiteral("client-%1").arg(counter);
    }
    // The connections are closed before the bus is killed, and the wait lets the process end
    // before its QProcess is destroyed.
    void TearDown() override {
        QDBusConnection::disconnectFromBus(serverName);
        QDBusConnection::disconnectFromBus(clientName);
        daemon.kill();
        daemon.waitForFinished(5000);
    }
    // Call this before a client needs the service. The object is registered before the name, so
    // whoever finds the name also finds the object behind it.
    void serve() {
        QDBusConnection bus = QDBusConnection::connectToBus(address, serverName);
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(bus.registerObject(QString::fromLatin1(FreedesktopNotifications::kPath), &server,
                                       QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService(QString::fromLatin1(FreedesktopNotifications::kService)));
    }
    // Calling this again within one test returns the same named connection, not a second one.
    QDBusConnection client() { return QDBusConnection::connectToBus(address, clientName); }
    // Needs serve() first, because it looks up the server's connection by name. Sending only
    // queues the signal, so a test must make a round trip before it checks the effect.
    void emitSignal(const char* name, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createSignal(
            QString::fromLatin1(FreedesktopNotifications::kPath),
            QStringLiteral("org.freedesktop.Notifications"), QString::fromLatin1(name));
        message.setArguments(arguments);
        ASSERT_TRUE(QDBusConnection(serverName).send(message));
    }

    QTemporaryDir folder;
    QProcess daemon;
    QString address;
    QString serverName;
    QString clientName;
    FakeNotificationServer server;
};

TEST_F(NotificationsTest, WithoutServiceOrBusNoticesAreUnsupported) {
    // The bus works but nobody owns the service name: asking whether notices are enabled answers
    // false, while initializing and showing throw.
    FreedesktopNotifications noService(client());
    EXPECT_THROW(runTask(noService.initialize()), platform::UnsupportedError);
    EXPECT_FALSE(runTask(noService.notificationsEnabled()));
    EXPECT_THROW(runTask(noService.show(1, "t", "b", "p", true)), platform::UnsupportedError);

    FreedesktopNotifications noBus(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                                 QStringLiteral("nowhere")));
    EXPECT_THROW(runTask(noBus.initialize()), platform::UnsupportedError);
    // TearDown() knows only the server and client names, so this one is dropped here.
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

TEST_F(NotificationsTest, BodyIsEscapedExactlyWhenTheServerReadsMarkup) {
    serve();
    const std::string body = "<b>hi</b> & <a href=\"x\">y</a>";
    struct Case {
        const char* name;
        QStringList capabilities;
        bool sound;
        QString expectedBody;
        bool actions;
    };
    const std::vector<Case> cases{
        {"markup server",
         {"body", "body-markup", "actions"},
         true,
         QStringLiteral("&lt;b&gt;hi&lt;/b&gt; &amp; &lt;a href=&quot;x&quot;&gt;y&lt;/a&gt;"),
         true},
        {"plain server without actions, silent", {"body"}, false, QString::fromStdString(body), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.capabilities = c.capabilities;
        // Cleared for each case, so that the count of one below refers to this case's notice
        // alone.
        server.notices.clear();
        FreedesktopNotifications notices(client());
        runTask(notices.initialize());
        EXPECT_TRUE(runTask(notices.notificationsEnabled()));
        runTask(notices.show(3, "Tavik · <alice>", body, "account", c.sound));
        ASSERT_EQ(server.notices.size(), 1u);
        const auto& shown = server.notices.front();
        EXPECT_EQ(shown.summary, QStringLiteral("Tavik · <alice>"));  // summaries are never markup
        EXPECT_EQ(shown.body, c.expectedBody);
        EXPECT_EQ(shown.actions.contains(QStringLiteral("default")), c.actions);
        // A missing hint also reads as false, so the case with sound passes whether the hint is
        // absent or set to false.
        EXPECT_EQ(shown.hints.value(QStringLiteral("suppress-sound")).toBool(), !c.sound);
        EXPECT_EQ(shown.hints.value(QStringLiteral("desktop-entry")).toString(),
                  QStringLiteral("tavik-velmo"));
    }
}

TEST_F(NotificationsTest, SameIdReplacesAndCancelWithdrawsTheServersNotice) {
    serve();
    FreedesktopNotifications notices(client());
    runTask(notices.initialize());
    runTask(notices.show(5, "a", "1", "p", true));  // server id 100
    runTask(notices.show(5, "a", "2", "p", true));  // replaces 100
    runTask(notices.show(6, "b", "3", "p", true));  // server id 101
    ASSERT_EQ(server.notices.size(), 3u);
    EXPECT_EQ(server.notices[0].replaces, 0u);
    EXPECT_EQ(server.notices[1].replaces, 100u);
    EXPECT_EQ(server.notices[2].replaces, 0u);

    runTask(notices.cancel(5));
    runTask(notices.cancel(5));    // already withdrawn
    runTask(notices.cancel(999));  // never shown
    // Three cancels lead to one close call: the client forgets the notice after the first, and an
    // id it never showed sends nothing.
    EXPECT_EQ(server.closed, std::vector<uint>{100});

    // The user closed notice 101 at the desktop: showing id 6 again is a new notice, not a replacement.
    // (The bus keeps the server's messages in order, so the signal arrives before the answer to a next call.)
    emitSignal("NotificationClosed", {uint(101), uint(2)});
    runTask(notices.initialize());
    runTask(notices.show(6, "b", "4", "p", true));
    EXPECT_EQ(server.notices.back().replaces, 0u);
}

TEST_F(NotificationsTest, OpeningReportsThePayloadOfOwnNoticesOnly) {
    serve();
    FreedesktopNotifications notices(client());
    OpenedPayloads opened;
    notices.addListener(&opened);
    runTask(notices.initialize());
    runTask(notices.show(7, "t", "b", "account-key", true));  // server id 100

    emitSignal("ActionInvoked", {uint(555), QStringLiteral("default")});  // another program's notice
    // The id is right but the action is not "default", so it must not count as opening the notice.
    emitSignal("ActionInvoked", {uint(100), QStringLiteral("other")});
    emitSignal("ActionInvoked", {uint(100), QStringLiteral("default")});
    runTask(notices.initialize());  // a round trip: the signals sent before its answer have arrived
    EXPECT_EQ(opened.payloads, std::vector<std::string>{"account-key"});

    notices.removeListener(&opened);
    emitSignal("ActionInvoked", {uint(100), QStringLiteral("default")});
    // Without this round trip the count could be checked before the signal arrived, and the test
    // would pass without proving that the removed listener stays silent.
    runTask(notices.initialize());
    EXPECT_EQ(opened.payloads.size(), 1u);
}

}  // namespace
}  // namespace tavik::runner

#include "freedesktop_notifications_tests.moc"
