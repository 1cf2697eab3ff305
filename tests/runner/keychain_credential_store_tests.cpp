// The credential store against a real Secret Service: gnome-keyring-daemon on a private session bus that
// activates nothing, with its keyrings in a temporary folder. libsecret keeps the first bus and the first
// keyring session it meets for the life of the process, so each test needs a process of its own: CTest starts
// one for each.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "keychain_credential_store.h"
#include "support/run_task.h"
#include "support/session_bus_config.h"

namespace tavik::runner {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kSecrets[] = "org.freedesktop.secrets";
constexpr char kServicePath[] = "/org/freedesktop/secrets";
constexpr char kServiceInterface[] = "org.freedesktop.Secret.Service";
constexpr char kBusName[] = "keyring-test";
constexpr char kPassword[] = "keyring test password";

// libsecret and Qt keep the first session bus they meet for the life of the process.
bool firstTestOfProcess() {
    static bool ranBefore = false;
    return !std::exchange(ranBefore, true);
}

bool waitUntil(const std::function<bool()>& done, int milliseconds = 10000) {
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Children of the test end with it, even when it crashes; the keyring daemon also ends with its bus.
void endWithParent(QProcess& process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// How a store call ended: "done", "value ..." or "none" for reads, or "error: " and the error's text.
template <typename T>
std::string outcomeOf(QCoro::Task<T>&& task) {
    try {
        if constexpr (std::is_void_v<T>) {
            test::runTask(std::move(task));
            return "done";
        } else {
            const std::optional<std::string> value = test::runTask(std::move(task));
            return value ? "value " + *value : "none";
        }
    } catch (const std::runtime_error& e) {
        return std::string("error: ") + e.what();
    }
}

// The test's session bus, with no service directories, so an absent keyring stays absent instead of being
// started from the system's service files with the real home's keyrings.
class PrivateBus {
public:
    static PrivateBus& instance() {
        static PrivateBus bus;
        return bus;
    }
    ~PrivateBus() {
        QDBusConnection::disconnectFromBus(QString::fromLatin1(kBusName));
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }

    bool ok() const { return !address_.isEmpty(); }
    const QString& address() const { return address_; }
    QString folder() const { return folder_.path(); }
    QDBusConnection connection() const { return QDBusConnection(QString::fromLatin1(kBusName)); }

private:
    PrivateBus() {
        if (folder_.isValid()) start();
    }
    void start() {
        const QString config = folder_.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write(test::sessionBusConfig(folder_.path()));
        file.close();
        endWithParent(daemon_);
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
        if (!daemon_.waitForStarted(5000) || !waitUntil([&] { return daemon_.canReadLine(); })) return;
        const QString address = QString::fromUtf8(daemon_.readLine()).trimmed();
        if (!QDBusConnection::connectToBus(address, QString::fromLatin1(kBusName)).isConnected()) return;
        // libsecret finds the bus here; nothing in this process has opened a session bus before. The home is
        // the test's own too, so that a file written in place of the keyring would be found.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        for (const char* name :
             {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            const QString path = folder_.filePath(QStringLiteral("home/") + QString::fromLatin1(name));
            QDir().mkpath(path);
            qputenv(name, path.toUtf8());
        }
        address_ = address;
    }

    QTemporaryDir folder_;
    QProcess daemon_;
    QString address_;
};

// The Secret Service's secret structure (oayays).
struct Secret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument& operator<<(QDBusArgument& argument, const Secret& secret) {
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Secret& secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

// A gnome-keyring-daemon (secrets only) on the private bus, its login keyring created and unlocked with a
// password fed on standard input, as a desktop login does.
class Keyring {
public:
    explicit Keyring(const PrivateBus& bus) : bus_(bus) {
        qDBusRegisterMetaType<Secret>();
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        environment_.insert(QStringLiteral("HOME"), home_.path());
        environment_.insert(QStringLiteral("XDG_DATA_HOME"), home_.filePath(QStringLiteral("data")));
        environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral("config")));
        environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_.filePath(QStringLiteral("runtime")));
        QDir(home_.path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(home_.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ~Keyring() { stop(); }

    // Starts the daemon and waits until it owns the service name.
    bool start() {
        daemon_.setProcessEnvironment(environment_);
        endWithParent(daemon_);
        daemon_.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                       QStringLiteral("--components=secrets")});
        if (!daemon_.waitForStarted(5000)) return false;
        daemon_.write(kPassword);
        daemon_.closeWriteChannel();
        return waitUntil([&] { return serviceRegistered(); }) && defaultCollection().has_value();
    }

    void stop() {
        if (daemon_.state() == QProcess::NotRunning) return;
        daemon_.kill();
        daemon_.waitForFinished(5000);
        waitUntil([&] { return !serviceRegistered(); });
    }

    bool serviceRegistered() const {
        return bus_.connection().interface()->isServiceRegistered(QString::fromLatin1(kSecrets));
    }

    // Locks the default collection, as the desktop does on screen lock or after an idle time.
    bool lock() {
        const auto collection = defaultCollection();
        if (!collection) return false;
        QDBusMessage call =
            QDBusMessage::createMethodCall(QString::fromLatin1(kSecrets), QString::fromLatin1(kServicePath),
                                           QString::fromLatin1(kServiceInterface), QStringLiteral("Lock"));
        call << QVariant::fromValue(QList<QDBusObjectPath>{*collection});
        const QDBusMessage reply = bus_.connection().call(call);
        return reply.type() == QDBusMessage::ReplyMessage && locked(*collection);
    }

    // Unlocks it again with its password, as the desktop's unlock prompt does: through the daemon's own
    // interface, the password carried in a plain session of this connection.
    bool unlock() {
        const auto collection = defaultCollection();
        if (!collection) return false;
        QDBusMessage open = QDBusMessage::createMethodCall(
            QString::fromLatin1(kSecrets), QString::fromLatin1(kServicePath),
            QString::fromLatin1(kServiceInterface), QStringLiteral("OpenSession"));
        open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
        const QDBusMessage opened = bus_.connection().call(open);
        if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2) return false;
        const Secret secret{opened.arguments().at(1).value<QDBusObjectPath>(),
                            {},
                            QByteArray(kPassword),
                            QStringLiteral("text/plain")};
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(kSecrets), QString::fromLatin1(kServicePath),
            QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
            QStringLiteral("UnlockWithMasterPassword"));
        call << QVariant::fromValue(*collection) << QVariant::fromValue(secret);
        const QDBusMessage reply = bus_.connection().call(call);
        return reply.type() == QDBusMessage::ReplyMessage && !locked(*collection);
    }

    bool isLocked() {
        const auto collection = defaultCollection();
        return collection && locked(*collection);
    }

    // Every file under the daemon's and the test process's homes that holds the text.
    QStringList filesContaining(const QByteArray& text) const {
        QStringList found;
        for (const QString& root : {home_.path(), bus_.folder()}) {
            QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                if (file.size() < 1 << 20 && file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
                    found << file.fileName();
            }
        }
        return found;
    }

private:
    std::optional<QDBusObjectPath> defaultCollection() const {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(kSecrets), QString::fromLatin1(kServicePath),
            QString::fromLatin1(kServiceInterface), QStringLiteral("ReadAlias"));
        call << QStringLiteral("default");
        const QDBusMessage reply = bus_.connection().call(call);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        const auto path = reply.arguments().first().value<QDBusObjectPath>();
        if (path.path().isEmpty() || path.path() == QStringLiteral("/")) return std::nullopt;
        return path;
    }

    bool locked(const QDBusObjectPath& collection) const {
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kSecrets), collection.path(),
                                                           QStringLiteral("org.freedesktop.DBus.Properties"),
                                                           QStringLiteral("Get"));
        call << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
        const QDBusMessage reply = bus_.connection().call(call);
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
               reply.arguments().first().value<QDBusVariant>().variant().toBool();
    }

    const PrivateBus& bus_;
    QTemporaryDir home_;
    QProcessEnvironment environment_;
    QProcess daemon_;
};

class KeychainCredentialStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!firstTestOfProcess())
            GTEST_SKIP() << "one test per process: libsecret keeps the keyring session of the first";
        ASSERT_TRUE(bus.ok()) << "dbus-daemon is needed (scripts/setup installs it)";
    }
    void startKeyring() {
        keyring = std::make_unique<Keyring>(bus);
        ASSERT_TRUE(keyring->start()) << "gnome-keyring-daemon is needed (scripts/setup installs it)";
    }

    // One bus for the whole process, gone only at its exit: libsecret's connection ends the process when its
    // bus closes.
    PrivateBus& bus = PrivateBus::instance();
    std::unique_ptr<Keyring> keyring;
};

TEST_F(KeychainCredentialStoreTest, WritesReadsReplacesAndDeletesEntries) {
    startKeyring();
    KeychainCredentialStore store(QStringLiteral("Tavik Velmo Test"));
    KeychainCredentialStore other(QStringLiteral("Another Program"));

    EXPECT_EQ(outcomeOf(store.read("session")), "none");
    EXPECT_EQ(outcomeOf(store.write("session", "first value")), "done");
    EXPECT_EQ(outcomeOf(store.read("session")), "value first value");

    // Replacing keeps one entry with the new value; the same key of another service is another entry.
    EXPECT_EQ(outcomeOf(store.write("session", "second · värde ✓")), "done");
    EXPECT_EQ(outcomeOf(store.read("session")), "value second · värde ✓");
    EXPECT_EQ(outcomeOf(other.read("session")), "none");
    EXPECT_EQ(outcomeOf(other.write("session", "theirs")), "done");
    EXPECT_EQ(outcomeOf(store.write("pad", "")), "done");
    EXPECT_EQ(outcomeOf(store.read("pad")), "value ");

    EXPECT_EQ(outcomeOf(store.remove("session")), "done");
    EXPECT_EQ(outcomeOf(store.read("session")), "none");
    EXPECT_EQ(outcomeOf(store.remove("session")), "done");  // deleting an absent entry is no failure
    EXPECT_EQ(outcomeOf(other.read("session")), "value theirs");

    // A second store on the same service sees the same entries: they live in the keyring, not in the object.
    KeychainCredentialStore again(QStringLiteral("Tavik Velmo Test"));
    EXPECT_EQ(outcomeOf(again.read("pad")), "value ");
}

TEST_F(KeychainCredentialStoreTest, LockedKeyringIsAnErrorAndKeepsItsEntries) {
    startKeyring();
    KeychainCredentialStore store(QStringLiteral("Tavik Velmo Test"));
    ASSERT_EQ(outcomeOf(store.write("session", "kept value")), "done");
    ASSERT_TRUE(keyring->lock());

    // A locked keyring cannot answer: "none" would read as signed out, a delete that leaves the entry is no
    // success, and a write must not go elsewhere.
    const auto lockedError = AllOf(StartsWith("error: "), HasSubstr("locked"));
    EXPECT_THAT(outcomeOf(store.read("session")), lockedError);
    EXPECT_THAT(outcomeOf(store.read("new")), "none");  // nothing locked under that key
    EXPECT_THAT(outcomeOf(store.write("session", "while locked")), lockedError);
    EXPECT_THAT(outcomeOf(store.write("new", "while locked")), lockedError);
    EXPECT_THAT(outcomeOf(store.remove("session")), lockedError);
    EXPECT_TRUE(keyring->isLocked());
    EXPECT_EQ(keyring->filesContaining("while locked"), QStringList{});

    ASSERT_TRUE(keyring->unlock());
    EXPECT_EQ(outcomeOf(store.read("session")), "value kept value");
    EXPECT_EQ(outcomeOf(store.read("new")), "none");
}

TEST_F(KeychainCredentialStoreTest, AbsentServiceIsAnErrorNeverAFile) {
    KeychainCredentialStore store(QStringLiteral("Tavik Velmo Test"));
    // No keyring to ask: the store says it is unavailable, which the sign-in tells apart from a failure.
    const auto unavailable = AllOf(StartsWith("error: "), HasSubstr("unavailable"));
    const auto noFallback = [&] {
        EXPECT_THAT(outcomeOf(store.read("session")), unavailable);
        EXPECT_THAT(outcomeOf(store.write("session", "nowhere to keep")), unavailable);
        EXPECT_THAT(outcomeOf(store.remove("session")), unavailable);
        EXPECT_THROW(test::runTask(store.read("session")), platform::CredentialStoreUnavailable);
        EXPECT_EQ(Keyring(bus).filesContaining("nowhere to keep"), QStringList{});
    };
    {
        SCOPED_TRACE("no keyring on the bus");
        noFallback();
    }
    {
        SCOPED_TRACE("the keyring ended after use");
        startKeyring();
        ASSERT_EQ(outcomeOf(store.write("other", "stored")), "done");
        keyring->stop();
        noFallback();
    }
}

// Without a session bus (a start under xvfb-run, a terminal session) there is no keyring to find: every
// operation says the store is unavailable, and nothing is written anywhere else.
TEST(KeychainCredentialStoreWithoutBusTest, EveryOperationSaysTheStoreIsUnavailable) {
    if (!firstTestOfProcess()) GTEST_SKIP() << "one test per process: Qt keeps the session bus of the first";
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    // No address, no socket in the runtime folder, no display to start a bus through.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DISPLAY");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    ASSERT_FALSE(QDBusConnection::sessionBus().isConnected());

    KeychainCredentialStore store(QStringLiteral("Tavik Velmo Test"));
    EXPECT_THROW(test::runTask(store.read("session")), platform::CredentialStoreUnavailable);
    EXPECT_THROW(test::runTask(store.write("session", "nowhere to keep")), platform::CredentialStoreUnavailable);
    EXPECT_THROW(test::runTask(store.remove("session")), platform::CredentialStoreUnavailable);
}

}  // namespace
}  // namespace tavik::runner
