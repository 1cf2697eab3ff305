/*
 * Decides whether this process listens for later starts or hands its arguments to one that already
 * does. start() looks at what lies at the socket path: it tries an existing socket of the same
 * user as a client, through forward(), and otherwise listens itself. accept() then serves later
 * starts, which needs a running event loop, while forward() blocks with timeouts. Both sides share
 * the format of encode() and received(), and a single answer byte tells the sender that its
 * arguments were taken.
 */
#include "single_instance.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <optional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavik::runner {
namespace {

Q_LOGGING_CATEGORY(lcInstance, "tavik.runner.instance", QtWarningMsg)

constexpr char kAnswer = '\x06';

enum class PathState { Absent, OwnSocket, Foreign };

// lstat does not follow links, so a symbolic link is Foreign even when it leads to a socket of
// ours. A failing lstat counts as Absent whatever its cause; listen() then meets the actual
// obstacle.
PathState inspect(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return PathState::Absent;
    if (S_ISSOCK(info.st_mode) && info.st_uid == ::getuid()) return PathState::OwnSocket;
    return PathState::Foreign;
}

// A folder only we can enter: ours, no link, no access for group or others. Our own folder is created and
// repaired; the system's runtime folder is only checked.
bool privateFolder(const QString& path, bool ownFolder) {
    const QByteArray name = QFile::encodeName(path);
    // A folder that already exists is no failure yet: the checks below decide whether its type,
    // owner and mode will do.
    if (ownFolder && ::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    // 077 masks the bits of group and others: 0755 leaves 055 and needs repair, 0700 leaves 0.
    // After the chmod the mode is read again, to see that it took effect.
    if ((info.st_mode & 077) != 0) {
        if (!ownFolder) return false;
        if (::chmod(name.constData(), 0700) != 0) return false;
        if (::lstat(name.constData(), &info) != 0 || (info.st_mode & 077) != 0) return false;
    }
    return true;
}

}  // namespace

namespace single_instance {

// The arguments "a" and "bc" give a body of five bytes (a, NUL, b, c, NUL) and a message of nine,
// starting with 00 00 00 05. An empty list gives four zero bytes.
QByteArray encode(const QStringList& arguments) {
    QByteArray body;
    for (const QString& argument : arguments) {
        body.append(argument.toUtf8());
        body.append('\0');
    }
    QByteArray message(4, '\0');
    qToBigEndian(quint32(body.size()), message.data());
    return message + body;
}

std::optional<QStringList> decode(const QByteArray& body) {
    if (!body.isEmpty() && !body.endsWith('\0')) return std::nullopt;
    QStringList arguments;
    qsizetype start = 0;
    while (start < body.size()) {
        // The body is known to end with a NUL, so one is found in each round and `start` moves
        // forward. Two NULs in a row give an empty argument, and an empty body gives an empty
        // list.
        const qsizetype end = body.indexOf('\0', start);
        arguments << QString::fromUtf8(body.mid(start, end - start));
        start = end + 1;
    }
    return arguments;
}

Received received(QByteArrayView bytes, qsizetype maxBodyBytes) {
    Received out;
    if (bytes.size() < 4) return out;
    const quint32 length = qFromBigEndian<quint32>(bytes.data());
    // Judged from the length alone, so a message that is too long is refused before its body
    // arrives.
    if (length > quint64(maxBodyBytes)) {
        out.state = Received::State::Refused;
        return out;
    }
    if (bytes.size() - 4 < qsizetype(length)) return out;
    const auto arguments = decode(bytes.sliced(4, length).toByteArray());
    if (!arguments) {
        out.state = Received::State::Refused;
        return out;
    }
    out.state = Received::State::Complete;
    out.arguments = *arguments;
    out.used = 4 + qsizetype(length);
    return out;
}

}  // namespace single_instance

bool SingleInstance::fitsSocketAddress(const QString& path) {
    // sun_path holds the path and its terminating NUL.
    return QFile::encodeName(path).size() < static_cast<qsizetype>(sizeof(sockaddr_un::sun_path));
}

QString SingleInstance::defaultSocketPath() {
    const QString name = QStringLiteral("tavik-velmo.socket");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) &&
        fitsSocketAddress(QDir(runtime).filePath(name)) && privateFolder(runtime, false)) {
        return QDir(runtime).filePath(name);
    }
    // The user id in the name keeps users apart in a temporary folder they may share. The length
    // is checked first, so no folder is created for a path that could not be used.
    const QString own = QDir(QDir::tempPath()).filePath(QStringLiteral("tavik-velmo-%1").arg(::getuid()));
    if (!fitsSocketAddress(QDir(own).filePath(name))) {
        qCWarning(lcInstance) << "no socket path short enough under" << runtime << "or" << QDir::tempPath();
        return {};
    }
    if (privateFolder(own, true)) return QDir(own).filePath(name);
    return {};
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), path_(std::move(socketPath)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() {
    server_.close();
}

SingleInstance::Role SingleInstance::start(const QStringList& arguments) {
    if (path_.isEmpty()) return Role::Alone;
    // Two starts at the same moment: the one that loses the race to listen finds the other's socket next
    // time.
    for (int attempt = 0; attempt < 3; ++attempt) {
        switch (inspect(path_)) {
            case PathState::Foreign:
                // Someone else's file: never send them our arguments, never remove it.
                qCWarning(lcInstance) << "the single-instance socket path is held by another owner:" << path_;
                return Role::Alone;
            case PathState::OwnSocket: {
                bool answered = false;
                // False means that no connection was made, and only then is the socket removed. A
                // process that accepts but stays silent keeps its socket, and this start ends as
                // Unanswered.
                if (forward(arguments, &answered)) return answered ? Role::Forwarded : Role::Unanswered;
                // Nobody listens: a socket left behind by a program that ended abruptly.
                QLocalServer::removeServer(path_);
                break;
            }
            case PathState::Absent:
                break;
        }
        if (listen()) return Role::Primary;
        // An address in use means that something appeared at the path after inspect(), so another
        // round may reach it. Other errors end the loop.
        if (server_.serverError() != QAbstractSocket::AddressInUseError) break;
    }
    qCWarning(lcInstance) << "running without single-instance handling:" << server_.errorString();
    return Role::Alone;
}

bool SingleInstance::forward(const QStringList& arguments, bool* answered) {
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(kTimeoutMs)) return false;
    const QByteArray message = single_instance::encode(arguments);
    socket.write(message);
    while (socket.bytesToWrite() > 0) {
        // Once connected, a timeout returns true with *answered still false, so start() does not
        // take the other's socket for an abandoned one.
        if (!socket.waitForBytesWritten(kTimeoutMs)) return true;
    }
    // The answer may have come in while the message was being written. It is looked for first, as
    // waitForReadyRead() would wait for new data.
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(kTimeoutMs)) return true;
    *answered = socket.read(1) == QByteArray(1, kAnswer);
    return true;
}

bool SingleInstance::listen() {
    if (!server_.listen(path_)) return false;
    // The access option asks for an owner-only socket; check it, and repair it when it is not.
    const QByteArray name = QFile::encodeName(path_);
    struct stat info {};
    bool safe = ::lstat(name.constData(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::getuid();
    if (safe && (info.st_mode & 077) != 0) {
        safe = ::chmod(name.constData(), 0600) == 0 && ::lstat(name.constData(), &info) == 0 &&
               (info.st_mode & 077) == 0;
    }
    if (!safe) {
        qCWarning(lcInstance) << "the single-instance socket cannot be made owner-only";
        server_.close();
        return false;
    }
    return true;
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        // Only the same user: the socket's permission bits say so, the peer's credentials confirm it.
        struct ucred peer {};
        socklen_t length = sizeof peer;
        if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer,
                         &length) != 0 ||
            peer.uid != ::getuid()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A start that never finishes its message is dropped.
        QTimer::singleShot(kTimeoutMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A message may arrive in pieces, so peek() leaves the bytes in place and each signal
            // judges them from the start. With a body of five bytes, six received bytes are
            // Incomplete and nine are Complete.
            const auto message =
                single_instance::received(socket->peek(4 + kMaxMessageBytes), kMaxMessageBytes);
            if (message.state == single_instance::Received::State::Incomplete) return;
            if (message.state == single_instance::Received::State::Refused) {
                socket->abort();
                return;
            }
            const QStringList arguments = message.arguments;
            // Taken out of the buffer now, so that a further readyRead does not find the same
            // message again.
            socket->read(message.used);
            socket->write(QByteArray(1, kAnswer));
            socket->flush();
            socket->disconnectFromServer();
            // Emitted after the answer is sent: the other start waits at most kTimeoutMs for it,
            // and slots connected here may take longer.
            emit argumentsReceived(arguments);
        });
    }
}

}  // namespace tavik::runner
