#include "tavik_messenger/storage/file_account_storage.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "message_pipeline/core/async/worker.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/core/utf8.h"

namespace tavik {
namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

[[noreturn]] void fail(const char* what, int error = errno) {
    throw std::system_error(error, std::generic_category(), what);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now, so that a failing close (a delayed write error) is seen.
    void close(const char* what) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail(what);
    }

private:
    int fd_;
};

// Pushes the file's data to the device itself. On macOS fsync only hands it to the drive, which may keep
// it in its cache; F_FULLFSYNC asks the drive to write it out. Where a filesystem does not support that,
// fsync is the best there is.
int flushToDevice(int fd) {
#if defined(__APPLE__)
    if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
    return ::fsync(fd);
}

std::filesystem::path nativePath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Creates the folder and any missing ancestors owner-only, and checks that what it made is owner-only.
void ensureFolder(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) fail("Account folder is not a directory", ENOTDIR);
            break;
        }
        if (errno != ENOENT) fail("Cannot reach account folder");
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), kFolderMode) != 0) {
            if (errno == EEXIST) continue;  // made meanwhile by someone else: not ours to change
            fail("Cannot create account folder");
        }
        // The umask may have taken bits away; set the mode we mean and check it took.
        struct stat st {};
        if (::chmod(it->c_str(), kFolderMode) != 0 || ::stat(it->c_str(), &st) != 0) {
            fail("Cannot protect account folder");
        }
        if ((st.st_mode & 07777) != kFolderMode) fail("Account folder is not owner-only", EPERM);
    }
}

// Writes the document's text as the values are serialised, a chunk at a time: no whole copy of the text.
void writeAll(int fd, const DocumentText& document) {
    document.writeTo([fd](std::string_view piece) {
        while (!piece.empty()) {
            const ssize_t n = ::write(fd, piece.data(), piece.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("Cannot write account file");
            }
            piece.remove_prefix(static_cast<std::size_t>(n));
        }
    });
}

std::string readAll(int fd) {
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Cannot read account file");
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// Makes the rename itself durable; the document is already safe without it, so failures are ignored.
void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    flushToDevice(fd);
    ::close(fd);
}

void writeDocument(const std::filesystem::path& path, const DocumentText& document) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    ensureFolder(path.parent_path());

    // O_TRUNC reuses a stale ".tmp" left by a broken-off write; its old mode is reset below. A link planted
    // in its place is refused rather than followed.
    Descriptor fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kFileMode));
    if (fd.get() < 0) fail("Cannot create account file");
    struct stat st {};
    if (::fchmod(fd.get(), kFileMode) != 0 || ::fstat(fd.get(), &st) != 0)
        fail("Cannot protect account file");
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != kFileMode) {
        fail("Account file is not owner-only", EPERM);
    }
    writeAll(fd.get(), document);
    if (flushToDevice(fd.get()) != 0) fail("Cannot flush account file");
    fd.close("Cannot close account file");

    if (::rename(temporary.c_str(), path.c_str()) != 0) fail("Cannot replace account file");
    syncFolder(path.parent_path());
}

// The jobs own copies of all they use and reach nothing of the storage object, which may be gone by the
// time they run. The document's values are immutable and safe to serialise off the loop.
struct ReadJob {
    std::filesystem::path path;
    std::optional<boost::json::object> operator()() const { return file_account_storage::readDocument(path); }
};

struct WriteJob {
    std::filesystem::path path;
    DocumentText document;
    void operator()() const { writeDocument(path, document); }
};

QCoro::Task<std::optional<boost::json::object>> readOnWorker(std::filesystem::path path) {
    auto work = async::runOnWorker(ReadJob{std::move(path)});
    std::optional<boost::json::object> document = co_await std::move(work);
    co_return document;
}

QCoro::Task<void> writeOnWorker(std::filesystem::path path, DocumentText document) {
    auto work = async::runOnWorker(WriteJob{std::move(path), std::move(document)});
    co_await std::move(work);
}

struct EraseJob {
    std::filesystem::path path;
    void operator()() const {
        std::filesystem::path temporary = path;
        temporary += ".tmp";
        std::filesystem::path journal = path;
        journal += ".journal";
        std::filesystem::path journalTemporary = journal;
        journalTemporary += ".tmp";
        for (const auto& file : {path, temporary, journal, journalTemporary}) {
            std::error_code error;
            std::filesystem::remove(file, error);
            if (error) throw std::system_error(error, "Cannot remove account file");
        }
        syncFolder(path.parent_path());
    }
};

QCoro::Task<void> eraseOnWorker(std::filesystem::path path) {
    auto work = async::runOnWorker(EraseJob{std::move(path)});
    co_await std::move(work);
}

// One turn of the storage's queue; std::function needs it copyable.
struct ReadTurn {
    std::filesystem::path path;
    QCoro::Task<std::optional<boost::json::object>> operator()() { return readOnWorker(std::move(path)); }
};

struct WriteTurn {
    std::filesystem::path path;
    DocumentText document;
    QCoro::Task<void> operator()() { return writeOnWorker(std::move(path), std::move(document)); }
};

struct EraseTurn {
    std::filesystem::path path;
    QCoro::Task<void> operator()() { return eraseOnWorker(std::move(path)); }
};

}  // namespace

namespace file_account_storage {

std::optional<boost::json::object> readDocument(const std::filesystem::path& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail("Cannot open account file");
    }
    const std::string text = readAll(fd.get());
    utf8::requireValid(text);
    return json::parseObject(text);
}

}  // namespace file_account_storage

FileAccountStorage::FileAccountStorage(QString file) : file_(std::move(file)) {}

void FileAccountStorage::requireOpen() const {
    if (closed_) throw StateError("Storage closed");
}

// Both take their place in the queue when called (tasks start at once), so a read sees every write called
// before it, and writes land in the order they were called, never two at a time. No member is touched
// after the first suspension.
QCoro::Task<std::optional<boost::json::object>> FileAccountStorage::read() {
    requireOpen();
    std::function<QCoro::Task<std::optional<boost::json::object>>()> operation = ReadTurn{nativePath(file_)};
    auto turn = queue_.run<std::optional<boost::json::object>>(std::move(operation));
    std::optional<boost::json::object> document = co_await std::move(turn);
    co_return document;
}

QCoro::Task<void> FileAccountStorage::write(DocumentText document) {
    requireOpen();
    std::function<QCoro::Task<void>()> operation = WriteTurn{nativePath(file_), std::move(document)};
    auto turn = queue_.run<void>(std::move(operation));
    co_await std::move(turn);
}

QCoro::Task<void> FileAccountStorage::close() {
    closed_ = true;
    co_return;
}

// Closed at the call, so no later write can bring the file back.
QCoro::Task<void> FileAccountStorage::erase() {
    closed_ = true;
    std::function<QCoro::Task<void>()> operation = EraseTurn{nativePath(file_)};
    auto turn = queue_.run<void>(std::move(operation));
    co_await std::move(turn);
}

}  // namespace tavik
