#include "keychain_credential_store.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>
#include <QtGlobal>

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#include <qcoro/qcorodbuspendingcall.h>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QMap>
#include <QStringList>
#endif

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tavik::runner {
namespace {

struct Later {
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};

template <class JobType>
std::unique_ptr<JobType, Later> makeJob(const QString& service, const std::string& key) {
    std::unique_ptr<JobType, Later> job(new JobType(service));
    // Owned here: an auto-deleting job could be gone before the awaiting side has read its outcome.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(QString::fromStdString(key));
    return job;
}

// Starts the job and waits for its end; the connection is made before the start, so the end cannot be missed.
QCoro::Task<void> run(QKeychain::Job* job) {
    auto finished = qCoro(job, &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
}

[[noreturn]] void unavailable(const char* why) {
    throw platform::CredentialStoreUnavailable(std::string("Credential store unavailable: ") + why);
}

// The store's message names the failing step, never the value.
[[noreturn]] void fail(const char* operation, const QKeychain::Job& job) {
    if (job.error() == QKeychain::NoBackendAvailable) unavailable("no keyring backend");
    throw std::runtime_error(std::string("Credential store ") + operation + " failed (" +
                             std::to_string(static_cast<int>(job.error())) +
                             "): " + job.errorString().toStdString());
}

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
// Where no unlock prompt can be shown, libsecret answers a read of an entry in a locked keyring with "no
// entry" and a delete with success while the entry stays. The Secret Service tells locked entries apart, so
// after such an answer it is asked whether any remain; a service that is not running is not started for it.
QCoro::Task<bool> holdsLockedEntry(QString service, QString key) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) co_return false;
    static const QMetaType registered = qDBusRegisterMetaType<QMap<QString, QString>>();
    Q_UNUSED(registered);
    QDBusMessage search = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    search.setAutoStartService(false);
    // The attributes under which qtkeychain keeps an entry.
    search << QVariant::fromValue(
        QMap<QString, QString>{{QStringLiteral("user"), key}, {QStringLiteral("server"), service}});
    QDBusPendingCall pending = bus.asyncCall(search, 10000);
    const QDBusMessage reply = co_await pending;
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2)
        co_return !qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1)).isEmpty();
    // No Secret Service running: qtkeychain used another backend, whose answer stands.
    if (QDBusError(reply).type() == QDBusError::ServiceUnknown) co_return false;
    throw std::runtime_error("Credential store check failed: " + QDBusError(reply).name().toStdString());
}

// The names under which a keyring answers on the session bus: the Secret Service, or KWallet where qtkeychain
// uses it.
const QStringList& keyringNames() {
    static const QStringList names{QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd6"),
                                   QStringLiteral("org.kde.kwalletd5"), QStringLiteral("org.kde.kwalletd")};
    return names;
}

// The bus's list of names; none when the bus does not answer.
QCoro::Task<std::optional<QStringList>> busNames(QDBusConnection bus, QString method) {
    const QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), method);
    QDBusPendingCall pending = bus.asyncCall(call, 10000);
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) co_return std::nullopt;
    co_return reply.arguments().first().toStringList();
}

// Fails as unavailable where no keyring can be reached: no session bus (a start under xvfb-run, a plain
// terminal session), or a bus on which no keyring runs or can be started. Every job would fail there, and
// the program tells that apart from a failure of one operation.
QCoro::Task<void> requireKeyring() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) unavailable("no session bus");
    for (const char* method : {"ListNames", "ListActivatableNames"}) {
        auto listing = busNames(bus, QString::fromLatin1(method));
        const std::optional<QStringList> names = co_await std::move(listing);
        // A bus that does not say is no proof of absence: the jobs answer for themselves.
        if (!names) co_return;
        for (const QString& name : keyringNames()) {
            if (names->contains(name)) co_return;
        }
    }
    unavailable("no keyring service on the session bus");
}
#else
// The Keychain asks the user to unlock by itself.
QCoro::Task<bool> holdsLockedEntry(QString, QString) {
    co_return false;
}

// The Keychain is part of the system.
QCoro::Task<void> requireKeyring() {
    co_return;
}
#endif

[[noreturn]] void failLocked(const char* operation) {
    throw std::runtime_error(std::string("Credential store ") + operation + " failed: the keyring is locked");
}

}  // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service) : service_(std::move(service)) {}

QCoro::Task<std::optional<std::string>> KeychainCredentialStore::read(std::string key) {
    auto reaching = requireKeyring();
    co_await std::move(reaching);
    const QString service = service_;
    auto job = makeJob<QKeychain::ReadPasswordJob>(service, key);
    auto running = run(job.get());
    co_await std::move(running);
    if (job->error() == QKeychain::EntryNotFound) {
        auto checking = holdsLockedEntry(service, QString::fromStdString(key));
        if (co_await std::move(checking)) failLocked("read");
        co_return std::nullopt;
    }
    if (job->error() != QKeychain::NoError) fail("read", *job);
    co_return job->textData().toStdString();
}

QCoro::Task<void> KeychainCredentialStore::write(std::string key, std::string value) {
    auto reaching = requireKeyring();
    co_await std::move(reaching);
    auto job = makeJob<QKeychain::WritePasswordJob>(service_, key);
    job->setTextData(QString::fromStdString(value));
    auto running = run(job.get());
    co_await std::move(running);
    if (job->error() != QKeychain::NoError) fail("write", *job);
}

QCoro::Task<void> KeychainCredentialStore::remove(std::string key) {
    auto reaching = requireKeyring();
    co_await std::move(reaching);
    const QString service = service_;
    auto job = makeJob<QKeychain::DeletePasswordJob>(service, key);
    auto running = run(job.get());
    co_await std::move(running);
    // Deleting an absent entry is no failure.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) fail("delete", *job);
    auto checking = holdsLockedEntry(service, QString::fromStdString(key));
    if (co_await std::move(checking)) failLocked("delete");
}

}  // namespace tavik::runner
