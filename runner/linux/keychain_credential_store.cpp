#include "keychain_credential_store.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <memory>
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

// The store's message names the failing step, never the value.
[[noreturn]] void fail(const char* operation, const QKeychain::Job& job) {
    throw std::runtime_error(std::string("Credential store ") + operation + " failed (" +
                             std::to_string(static_cast<int>(job.error())) +
                             "): " + job.errorString().toStdString());
}

}  // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service) : service_(std::move(service)) {}

QCoro::Task<std::optional<std::string>> KeychainCredentialStore::read(std::string key) {
    auto job = makeJob<QKeychain::ReadPasswordJob>(service_, key);
    auto running = run(job.get());
    co_await std::move(running);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        fail("read", *job);
    co_return job->textData().toStdString();
}

QCoro::Task<void> KeychainCredentialStore::write(std::string key, std::string value) {
    auto job = makeJob<QKeychain::WritePasswordJob>(service_, key);
    job->setTextData(QString::fromStdString(value));
    auto running = run(job.get());
    co_await std::move(running);
    if (job->error() != QKeychain::NoError)
        fail("write", *job);
}

QCoro::Task<void> KeychainCredentialStore::remove(std::string key) {
    auto job = makeJob<QKeychain::DeletePasswordJob>(service_, key);
    auto running = run(job.get());
    co_await std::move(running);
    // Deleting an absent entry is no failure.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail("delete", *job);
}

}  // namespace tavik::runner
