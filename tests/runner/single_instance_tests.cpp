// One program per user: forwarding a later start's arguments over the owner-only local socket.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "single_instance.h"

namespace tavik::runner {
namespace {

// Runs `work` on a thread of its own (a later start blocks on its socket) while this thread's event loop
// serves the first start.
void whileServing(const std::function<void()>& work) {
    // The worker sets this flag and this thread polls it, so it is atomic: the store is seen
    // without a lock and the loop can end.
    std::atomic<bool> done{false};
    std::thread thread([&] {
        work();
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The thread is joined before `done` and `work`, which its lambda holds by reference, go out
    // of scope.
    thread.join();
    // One more turn handles events that reached this thread after its last look at the flag, so
    // callers can check what the first start received.
    QCoreApplication::processEvents();
}

// Uses lstat, so a symbolic link is reported as a link and not as what it points to. The result
// holds the file type as well as the permission bits, which is why callers mask it. On failure the
// test is marked failed and the zeroed mode is returned.
mode_t modeOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
    return info.st_mode;
}

// A socket file bound at `path`; listening or not (then it is what a crashed program leaves behind).
int rawSocket(const QString& path, bool listening) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // The path is copied without its terminator, which the zeroed address supplies; it must
    // therefore be shorter than sun_path.
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    if (listening) {
        // With a backlog the kernel completes connections although nobody calls accept, so a
        // client connects and then hears nothing.
        EXPECT_EQ(::listen(fd, 4), 0);
    }
    // The caller owns the descriptor. Closing it does not remove the socket file.
    return fd;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    // Declared before `path`, whose initializer uses it. Each test gets a fresh folder.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("tavik-velmo.socket"));
};

TEST_F(SingleInstanceTest, LaterStartForwardsItsArgumentsToTheFirst) {
    SingleInstance first(path);
    ASSERT_EQ(first.start({}), SingleInstance::Role::Primary);
    EXPECT_TRUE(S_ISSOCK(modeOf(path)));
    EXPECT_EQ(modeOf(path) & 077, 0u) << "the socket must be owner-only";
    std::vector<QStringList> received;
    QObject::connect(&first, &SingleInstance::argumentsReceived,
                     [&](const QStringList& arguments) { received.push_back(arguments); });

    // The list covers what a careless encoding would lose: an empty argument, letters and an emoji
    // outside ASCII, and a space inside one argument.
    const QStringList arguments{QStringLiteral("tavik-velmo://action/contact?username=a"), QString(),
                                QStringLiteral("ünïcødé 🙂"), QStringLiteral("--flag=x y")};
    // The second round forwards an empty list, which must still arrive as a message, and shows
    // that the first start serves more than one client.
    for (const QStringList& forwarded : {arguments, QStringList()}) {
        // Starts with a role the test does not expect, so a worker that never got an answer fails
        // the check.
        SingleInstance::Role role = SingleInstance::Role::Alone;
        whileServing([&] {
            SingleInstance later(path);
            role = later.start(forwarded);
        });
        EXPECT_EQ(role, SingleInstance::Role::Forwarded);
    }
    // Asserted, because the lines below index both entries.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], arguments);
    EXPECT_EQ(received[1], QStringList());
}

TEST_F(SingleInstanceTest, SocketLeftByAnEndedProgramIsReplaced) {
    ::close(rawSocket(path, false));
    // Confirms the premise: the socket file is still there after its descriptor was closed.
    ASSERT_TRUE(S_ISSOCK(modeOf(path)));
    SingleInstance first(path);
    EXPECT_EQ(first.start({QStringLiteral("x")}), SingleInstance::Role::Primary);
}

TEST_F(SingleInstanceTest, PathHeldByAnythingButOurSocketIsLeftAlone) {
    // Never created, so the link made below dangles and anything that writes through it would show
    // up here.
    const QString target = dir.filePath(QStringLiteral("elsewhere"));
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const std::vector<Case> cases{
        {"regular file",
         [&] {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("keep me");
         }},
        {"symbolic link",
         [&] {
             ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()),
                       0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left. For a link this removes the link itself.
        QFile::remove(path);
        c.make();
        // Type and permissions are both in this value, so the comparison after the start notices a
        // replaced file as well as a changed mode.
        const mode_t before = modeOf(path);
        SingleInstance first(path);
        EXPECT_EQ(first.start({QStringLiteral("tavik-velmo://action/secret")}), SingleInstance::Role::Alone);
        EXPECT_EQ(modeOf(path), before);
        EXPECT_FALSE(QFile::exists(target)) << "nothing may be created through the link";
        // Only the first case has content to compare; lstat reports the link as a link, not as a
        // regular file.
        if (S_ISREG(before)) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), QByteArray("keep me"));
        }
    }
}

TEST_F(SingleInstanceTest, MalformedMessagesAreDroppedAndTheFirstKeepsServing) {
    SingleInstance first(path);
    ASSERT_EQ(first.start({}), SingleInstance::Role::Primary);
    std::vector<QStringList> received;
    QObject::connect(&first, &SingleInstance::argumentsReceived,
                     [&](const QStringList& arguments) { received.push_back(arguments); });

    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Sizes are given because the second message contains null bytes, where a plain literal would
    // end. It is 4 + 3 = 7 bytes: a length of 3, then three letters with no terminator. Its
    // literal is split because `\x03abc` would be read as one hex escape.
    const std::vector<Case> cases{
        {"length beyond the limit", QByteArray("\xff\xff\xff\xff", 4)},
        {"argument without its end", QByteArray("\x00\x00\x00\x03"
                                                "abc",
                                                7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts true, so a failed assertion, which leaves only the lambda, still fails the check
        // below.
        bool answered = true;
        whileServing([&] {
            QLocalSocket socket;
            socket.connectToServer(path);
            ASSERT_TRUE(socket.waitForConnected(1000));
            socket.write(c.bytes);
            socket.waitForBytesWritten(1000);
            // The result is not needed: a closed connection and a timeout both end the wait, and
            // the bytes available decide.
            socket.waitForReadyRead(1000);
            answered = socket.bytesAvailable() > 0;
        });
        EXPECT_FALSE(answered);
    }
    EXPECT_TRUE(received.empty());

    SingleInstance::Role role = SingleInstance::Role::Alone;
    whileServing([&] { role = SingleInstance(path).start({QStringLiteral("ok")}); });
    EXPECT_EQ(role, SingleInstance::Role::Forwarded);
    // Exactly one entry: neither malformed message left anything behind.
    EXPECT_EQ(received, std::vector<QStringList>{QStringList{QStringLiteral("ok")}});
}

TEST_F(SingleInstanceTest, HolderThatNeverAnswersKeepsASecondProgramFromStarting) {
    const int fd = rawSocket(path, true);
    // Runs on the test's own thread, since no first start here needs an event loop to answer.
    SingleInstance later(path);
    EXPECT_EQ(later.start({QStringLiteral("x")}), SingleInstance::Role::Unanswered);
    ::close(fd);
}

TEST(SingleInstancePathTest, RuntimeFolderOnlyWhenPrivateElseOwnFolderInTemp) {
    QTemporaryDir root;
    const QString runtime = root.filePath(QStringLiteral("runtime"));
    const QString temp = root.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_TRUE(QDir().mkpath(temp));
    // A null value means the variable was not set, which the restore at the end tells apart from
    // an empty one.
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    // The user id keeps users apart in a shared temporary folder: id 1000 gives
    // `tavik-velmo-1000`.
    const QString own = QDir(temp).filePath(QStringLiteral("tavik-velmo-%1").arg(::getuid()));

    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    EXPECT_EQ(SingleInstance::defaultSocketPath(),
              QDir(runtime).filePath(QStringLiteral("tavik-velmo.socket")));

    // A runtime folder others may enter is not used, and not changed; our own folder is made private.
    ::chmod(QFile::encodeName(runtime).constData(), 0755);
    // Created beforehand with open permissions, to show that an existing folder is tightened too.
    ASSERT_TRUE(QDir().mkpath(own));
    ::chmod(QFile::encodeName(own).constData(), 0755);
    EXPECT_EQ(SingleInstance::defaultSocketPath(), QDir(own).filePath(QStringLiteral("tavik-velmo.socket")));
    EXPECT_EQ(modeOf(runtime) & 0777, 0755u);
    EXPECT_EQ(modeOf(own) & 0777, 0700u);

    qputenv("XDG_RUNTIME_DIR", oldRuntime);
    qputenv("TMPDIR", oldTemp);
    // qputenv with a null value leaves the variable set but empty, so one that was unset before is
    // removed again.
    if (oldTemp.isNull()) qunsetenv("TMPDIR");
    if (oldRuntime.isNull()) qunsetenv("XDG_RUNTIME_DIR");
}

// A runtime folder so deep that the socket path passes the socket address limit is passed over for our own
// folder in the temporary folder, where the program then listens; a temporary folder as deep leaves no path.
TEST(SingleInstancePathTest, ARuntimePathTooLongForASocketFallsBackToTheTemporaryFolder) {
    QTemporaryDir root;
    // The part below the root has 60 + 1 + 60 = 121 characters, and the slash and file name add
    // 19. That makes 140 before the root is counted, above the 108 bytes of sun_path on Linux,
    // while each folder name stays within usual limits.
    const QString deep = root.filePath(QString(60, u'r') + u'/' + QString(60, u'r'));
    const QString temp = root.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(deep));
    ASSERT_TRUE(QDir().mkpath(temp));
    ::chmod(QFile::encodeName(deep).constData(), 0700);
    const QString tooLong = QDir(deep).filePath(QStringLiteral("tavik-velmo.socket"));
    ASSERT_FALSE(SingleInstance::fitsSocketAddress(tooLong));
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(deep));
    qputenv("TMPDIR", QFile::encodeName(temp));

    const QString own = QDir(temp).filePath(QStringLiteral("tavik-velmo-%1").arg(::getuid()));
    const QString path = SingleInstance::defaultSocketPath();
    EXPECT_EQ(path, QDir(own).filePath(QStringLiteral("tavik-velmo.socket")));
    EXPECT_EQ(modeOf(own) & 0777, 0700u);
    {
        // Starting here shows that the fallback path can really be bound and reached. The block
        // ends the first start before the environment changes again.
        SingleInstance first(path);
        EXPECT_EQ(first.start({}), SingleInstance::Role::Primary);
        SingleInstance::Role role = SingleInstance::Role::Alone;
        whileServing([&] {
            SingleInstance second(path);
            role = second.start({QStringLiteral("x")});
        });
        EXPECT_EQ(role, SingleInstance::Role::Forwarded);
    }

    // Now both candidates are too long, as the own folder would lie below the deep one.
    qputenv("TMPDIR", QFile::encodeName(deep));
    EXPECT_EQ(SingleInstance::defaultSocketPath(), QString());

    qputenv("XDG_RUNTIME_DIR", oldRuntime);
    qputenv("TMPDIR", oldTemp);
    if (oldTemp.isNull()) qunsetenv("TMPDIR");
    if (oldRuntime.isNull()) qunsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace tavik::runner
