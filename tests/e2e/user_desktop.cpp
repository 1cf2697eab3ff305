/*
 * Runs a private desktop session for one test user: its own folders and environment, a D-Bus
 * session bus, an unlocked keyring, and the program under test with a hook client attached. The
 * environment ties the steps together: the constructor fills it, starting the bus adds the bus
 * address, and each child gets it when it starts. So startSession must succeed before
 * startProgram, or the program has no bus address to use. A step that fails returns false and
 * leaves its reason in error_.
 */
#include "user_desktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <utility>

#include "child_process.h"
#include "support/session_bus_config.h"

namespace tavik::e2e {
namespace {

constexpr char kKeyringPassword[] = "end to end keyring password";
constexpr char kSecrets[] = "org.freedesktop.secrets";

// Polls every 100 ms and tests the condition before the deadline, so a result that arrives during
// the last sleep still counts. The total wait can exceed timeoutMs by one sleep plus the time
// done() itself takes.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(100);
    }
    return true;
}

}  // namespace

// The hook client starts with an empty socket name, so hook_ is not null before the first
// startProgram.
UserDesktop::UserDesktop(QString user, QString folder, const QString& socketFolder, ProgramSettings settings)
    : user_(std::move(user)),
      folder_(std::move(folder)),
      busFolder_(QDir(socketFolder).filePath(QStringLiteral("bus"))),
      settings_(std::move(settings)),
      hook_(std::make_unique<HookClient>(QString())) {
    const QDir root(folder_);
    root.mkpath(QStringLiteral("home"));
    const QString runtime = QDir(socketFolder).filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QDir().mkpath(busFolder_);
    // The XDG rules want the runtime directory accessible to its owner alone, mode 0700; mkpath by
    // itself would leave the mode to the umask.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString home = root.filePath(QStringLiteral("home"));
    // Nothing of the test's own environment leaks in but the search path and the sanitizers' options.
    const QProcessEnvironment outer = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (outer.contains(QLatin1String(name)))
            environment_.insert(QLatin1String(name), outer.value(QLatin1String(name)));
    }
    environment_.insert(QStringLiteral("HOME"), home);
    environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment_.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment_.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    environment_.insert(QStringLiteral("TMPDIR"), folder_);
    // TAVIK_E2E_LANG (say "hi_IN.UTF-8") shows the program in another language, for looking at its screens.
    const QString lang = outer.value(QStringLiteral("TAVIK_E2E_LANG"));
    environment_.insert(QStringLiteral("LANG"), lang.isEmpty() ? QStringLiteral("C.UTF-8") : lang);
    environment_.insert(QStringLiteral("DISPLAY"), settings_.display);
}

// Stops things in reverse order of dependence: the program uses the keyring and the bus, and the
// keyring uses the bus. The test's own connection is dropped while the daemon is still there.
UserDesktop::~UserDesktop() {
    stopChild(program_, 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("e2e-") + user_);
    stopChild(keyring_, 0);
    stopChild(bus_, 0);
}

bool UserDesktop::startSession() {
    return startBus() && startKeyring();
}

// Reaches only children started afterwards, so call it before startProgram.
void UserDesktop::useSoundServer(const QString& address) {
    environment_.insert(QStringLiteral("PULSE_SERVER"), address);
}

bool UserDesktop::startBus() {
    const QString config = QDir(folder_).filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(test::sessionBusConfig(busFolder_)) < 0) {
        error_ = QStringLiteral("cannot write ") + config;
        return false;
    }
    // Closing flushes the buffered text; the daemon started next must find the complete
    // configuration on disk.
    file.close();
    if (!startChild(bus_, QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                     QStringLiteral("--print-address=1")},
                    environment_, QDir(folder_).filePath(QStringLiteral("bus.log")))) {
        error_ = QStringLiteral("dbus-daemon did not start (scripts/setup installs it)");
        return false;
    }
    // The --print-address=1 option makes the daemon write its address to standard output, and that
    // line also shows it is ready for connections.
    busAddress_ = firstLine(bus_, 10000);
    if (busAddress_.isEmpty()) {
        error_ = QStringLiteral("dbus-daemon printed no address");
        return false;
    }
    environment_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
    // Qt keeps connections by name for the whole process, so the user name must differ between
    // desktops alive at the same time. secretsServiceUp and the destructor find this connection by
    // the same name.
    if (!QDBusConnection::connectToBus(busAddress_, QStringLiteral("e2e-") + user_).isConnected()) {
        error_ = QStringLiteral("cannot connect to the bus at ") + busAddress_;
        return false;
    }
    return true;
}

// A registered name is not enough, since the service can own it before its collection is ready.
bool UserDesktop::secretsServiceUp() const {
    const QDBusConnection bus(QStringLiteral("e2e-") + user_);
    if (!bus.interface()->isServiceRegistered(QLatin1String(kSecrets))) return false;
    // The login keyring exists and is the default collection.
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QLatin1String(kSecrets), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"));
    ask << QStringLiteral("default");
    const QDBusMessage reply = bus.call(ask, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    // The service answers with the path "/" when no collection carries the alias, so any other
    // path means a default collection exists.
    return reply.arguments().front().value<QDBusObjectPath>().path() != QLatin1String("/");
}

bool UserDesktop::startKeyring() {
    if (!startChild(keyring_, QStringLiteral("gnome-keyring-daemon"),
                    {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                     QStringLiteral("--components=secrets")},
                    environment_, QDir(folder_).filePath(QStringLiteral("keyring.log")))) {
        error_ = QStringLiteral("gnome-keyring-daemon did not start (scripts/setup installs it)");
        return false;
    }
    // The password on standard input, as a desktop login hands it over; no event loop runs here to write it.
    keyring_.write(kKeyringPassword);
    keyring_.waitForBytesWritten(5000);
    // The daemon reads the password up to end of file, so the channel has to be closed before it
    // can unlock anything.
    keyring_.closeWriteChannel();
    if (!waitUntil([this] { return secretsServiceUp(); }, 20000)) {
        error_ = QStringLiteral("the keyring did not offer an unlocked login collection: ") +
                 tailOf(QDir(folder_).filePath(QStringLiteral("keyring.log")));
        return false;
    }
    return true;
}

bool UserDesktop::startProgram() {
    // Counts attempts, including those that fail below.
    ++starts_;
    const QString socket =
        QDir(environment_.value(QStringLiteral("XDG_RUNTIME_DIR"))).filePath(QStringLiteral("hook.socket"));
    // A copy, so the program's own variables do not end up in the shared environment.
    QProcessEnvironment environment = environment_;
    environment.insert(QStringLiteral("TAVIK_SERVER"), settings_.server);
    environment.insert(QStringLiteral("TAVIK_TEST_CA"), settings_.certificate);
    environment.insert(QStringLiteral("TAVIK_TEST_HOOK"), socket);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program_.setProcessChannelMode(QProcess::MergedChannels);
    program_.setWorkingDirectory(home());
    // Appending keeps the output of earlier starts when a test restarts the program; with merged
    // channels, standard error goes there too.
    program_.setStandardOutputFile(QDir(folder_).filePath(QStringLiteral("program.log")), QIODevice::Append);
    QString program = settings_.program;
    QStringList arguments;
    // The wrapper's first entry becomes the executable and the program its last argument: wrapper
    // {"a", "-b"} with program "p" runs "a -b p".
    if (!settings_.wrapper.isEmpty()) {
        arguments = settings_.wrapper.mid(1);
        arguments << program;
        program = settings_.wrapper.front();
    }
    if (!startChild(program_, program, arguments, environment, {})) {
        error_ = QStringLiteral("the program did not start: ") + program_.errorString();
        return false;
    }
    // Each start replaces the client, so a pointer or reference to the previous one is invalid
    // from here on.
    hook_ = std::make_unique<HookClient>(socket);
    if (!hook_->connectWithin(30000)) {
        error_ = QStringLiteral("the program's test hook did not answer");
        return false;
    }
    return true;
}

// Asks the program to quit and returns its exit code, or -1 if it crashed or had to be killed
// after timeoutMs. The kill can add up to 5 seconds to the wait.
int UserDesktop::terminateProgram(int timeoutMs) {
    program_.terminate();
    if (!program_.waitForFinished(timeoutMs)) {
        program_.kill();
        program_.waitForFinished(5000);
        return -1;
    }
    return program_.exitStatus() == QProcess::NormalExit ? program_.exitCode() : -1;
}

// Ends the program without giving it a chance to clean up, then waits so that it is gone before a
// restart.
void UserDesktop::killProgram() {
    program_.kill();
    program_.waitForFinished(5000);
}

QString UserDesktop::home() const {
    return environment_.value(QStringLiteral("HOME"));
}

QString UserDesktop::log() const {
    return tailOf(QDir(folder_).filePath(QStringLiteral("program.log")));
}

}  // namespace tavik::e2e
