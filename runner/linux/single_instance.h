#pragma once

// One running program per user. The first start listens on an owner-only local socket; a later start hands
// its arguments to the first over that socket and ends, and the first shows its window (as a click on the
// Dock icon does elsewhere) and passes the arguments on as incoming links.

#include <QLocalServer>
#include <QObject>
#include <QByteArrayView>
#include <QStringList>

#include <optional>

namespace tavik::runner {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,     // this process listens; later starts reach it
        Forwarded,   // another process of the user runs and took the arguments: end now
        Unanswered,  // another process holds the socket but did not take the arguments
        Alone,       // no safe socket could be set up: run without single-instance handling
    };

    // Limits of one forwarded start, far above any real command line.
    static constexpr qsizetype kMaxMessageBytes = 64 * 1024;
    static constexpr int kTimeoutMs = 3000;

    // The socket in the user's runtime folder ($XDG_RUNTIME_DIR), else (also when that path is too long for
    // a socket address) in an owner-only folder of our own in the temporary folder. Empty when no such
    // folder can be made safe or no path fits.
    static QString defaultSocketPath();
    // Whether `path` fits a local socket's address (108 bytes with the closing NUL on Linux).
    static bool fitsSocketAddress(const QString& path);

    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    Role start(const QStringList& arguments);
    QString socketPath() const { return path_; }

signals:
    // A later start forwarded these arguments (its program name left out).
    void argumentsReceived(const QStringList& arguments);

private:
    bool forward(const QStringList& arguments, bool* answered);
    bool listen();
    void accept();

    QString path_;
    QLocalServer server_;
};

namespace single_instance {

// The message of a forwarded start: a length in four bytes, big-endian, then each argument in UTF-8
// followed by a NUL (no argument holds one).
QByteArray encode(const QStringList& arguments);
// The arguments of a message body (the part after the length); none when it does not end with a NUL.
std::optional<QStringList> decode(const QByteArray& body);

// What the bytes received so far on a connection hold: not yet a whole message, one that is refused (too
// long, or a body that does not decode), or the arguments of the message in the first `used` bytes.
struct Received {
    enum class State { Incomplete, Refused, Complete };
    State state = State::Incomplete;
    QStringList arguments;
    qsizetype used = 0;
};
Received received(QByteArrayView bytes, qsizetype maxBodyBytes);

}  // namespace single_instance

}  // namespace tavik::runner
