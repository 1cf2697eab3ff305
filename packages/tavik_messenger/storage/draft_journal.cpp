/*
 * Keeps one opaque text on disk through blocking POSIX calls and reports failure by return value.
 * write() renames its temporary into place only after each earlier step succeeded, so read() meets
 * the old text or the new one whole. Writes to one path share a temporary name and must not
 * overlap.
 */
#include "tavik_messenger/storage/draft_journal.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tavik {
namespace {

constexpr mode_t kFileMode = 0600;

std::string nativePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take only part: if 60 of 100 bytes went out, the next round sends the other
        // 40.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

DraftJournal::DraftJournal(QString file) : file_(std::move(file)) {}

bool DraftJournal::write(std::string_view text) const {
    if (!active()) return false;
    const std::string path = nativePath(file_);
    const std::string temporary = path + ".tmp";
    // A link planted in the temporary's place is refused rather than followed.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd < 0) return false;
    struct stat st {};
    // The mode given to open counts only for a newly created file, so a leftover temporary needs
    // fchmod.
    bool written = ::fchmod(fd, kFileMode) == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                   st.st_uid == ::geteuid() && writeAll(fd, text);
    // close stands first so that the descriptor is released even after a failed step.
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> DraftJournal::read() const {
    if (!active()) return std::nullopt;
    const int fd = ::open(nativePath(file_).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string text;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::size_t(st.st_size) <= kMaxBytes;
    if (ok) {
        text.reserve(static_cast<std::size_t>(st.st_size));
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            if (n == 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
            // The file can grow after fstat, so the limit is checked again after each chunk.
            if (text.size() > kMaxBytes) {
                ok = false;
                break;
            }
        }
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return text;
}

bool DraftJournal::remove() const {
    if (!active()) return true;
    const std::string path = nativePath(file_);
    ::unlink((path + ".tmp").c_str());
    // A journal already absent counts as removed.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace tavik
