/*
 * Keeps private files on disk: a notification setting that is read leniently and written strictly,
 * and attachment exports that each get a folder of their own until it is pruned. Both writers use
 * createPrivateFile, writeAll, fsync and an explicit close, so a failed write surfaces before the
 * setting is renamed into place or the export's path is returned. Deletion goes through
 * removeEntryAt, which works from open descriptors instead of full paths. Failed system calls are
 * raised through fail(), failed owner or mode checks as StateError.
 */
#include "tavik_desktop/desktop_files.h"

#include <QtGlobal>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace tavik::desktop_files {
namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

// The default argument is evaluated at each call, so error is errno as it stands there.
[[noreturn]] void fail(const std::string& what, int error = errno) {
    throw std::system_error(error, std::generic_category(), what);
}

// Sole owner of a file descriptor; a negative number means it owns none. Copying is deleted
// because two owners would close the same number twice, and by then it could belong to another
// open file.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now, so that a delayed write error is seen.
    void close(const char* what) {
        // release() runs first, so the destructor finds -1 and does not close again, even when
        // this close fails and fail() throws.
        if (::close(release()) != 0) fail(what);
    }

private:
    int fd_;
};

// Owns the stream and, through it, the descriptor given to fdopendir, because closedir closes
// both. Callers therefore close the descriptor themselves only when fdopendir returned null.
class Directory {
public:
    explicit Directory(DIR* dir) : dir_(dir) {}
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    ~Directory() {
        if (dir_ != nullptr) ::closedir(dir_);
    }
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

void writeAll(int fd, ByteView bytes, const char* what) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes: if 4096 of 10000 are taken, done becomes 4096
        // and the next call offers the remaining 5904. EINTR means nothing was written, so the
        // same range is tried again.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(what);
        }
        done += static_cast<std::size_t>(n);
    }
}

// A new owner-only file, refused when something (a link included) is already there.
Descriptor createPrivateFile(const std::filesystem::path& file, int extraFlags) {
    Descriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | extraFlags, kFileMode));
    if (fd.get() < 0) fail("Cannot create " + file.filename().string());
    struct stat st {};
    // The umask can remove bits from the mode given to open (0600 under umask 0277 becomes 0400),
    // so fchmod sets the exact mode and fstat reads it back. Both use the descriptor, so the file
    // checked is the one later written, whatever happens to its name.
    if (::fchmod(fd.get(), kFileMode) != 0 || ::fstat(fd.get(), &st) != 0) fail("Cannot protect file");
    if (!S_ISREG(st.st_mode) || (st.st_mode & 07777) != kFileMode || st.st_uid != ::geteuid())
        throw StateError("File is not owner-only: " + file.filename().string());
    return fd;
}

std::chrono::system_clock::time_point modificationTime(const struct stat& st) {
#if defined(__APPLE__)
    const struct timespec& t = st.st_mtimespec;
#else
    const struct timespec& t = st.st_mtim;
#endif
    // Seconds and nanoseconds are added first and then cut to the clock's own tick, which may be
    // coarser than a nanosecond.
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(t.tv_sec) +
                                                                        std::chrono::nanoseconds(t.tv_nsec)));
}

// Deletes the entry `name` of the open folder `parent`: a folder with its contents, anything else (a link
// included) by itself. Every step works relative to an open descriptor, so a folder swapped for a link while
// this runs is never entered.
void removeEntryAt(int parent, const char* name) {
    // These flags let the open succeed only for a real folder. A plain file gives ENOTDIR and a
    // link ENOTDIR or ELOOP, depending on the system, and either is unlinked by name.
    const int opened = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) {
        if (errno == ENOTDIR || errno == ELOOP) {
            if (::unlinkat(parent, name, 0) != 0 && errno != ENOENT) fail("Cannot delete export file");
            return;
        }
        if (errno == ENOENT) return;
        fail("Cannot open export folder");
    }
    Directory dir(::fdopendir(opened));
    if (dir.get() == nullptr) {
        ::close(opened);
        fail("Cannot list export folder");
    }
    const int fd = ::dirfd(dir.get());
    for (;;) {
        // readdir returns null both at the end and on an error; only errno, cleared beforehand,
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) fail("Cannot list export folder");
            break;
        }
        const std::string_view child = entry->d_name;
        if (child == "." || child == "..") continue;
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            fail("Cannot read export entry");
        }
        if (S_ISDIR(st.st_mode)) {
            removeEntryAt(fd, entry->d_name);
        } else if (::unlinkat(fd, entry->d_name, 0) != 0 && errno != ENOENT) {
            fail("Cannot delete export file");
        }
    }
    // A folder can be removed only when empty, so this follows the loop. An entry added in the
    // meantime makes it fail and throw.
    if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) fail("Cannot delete export folder");
}

}  // namespace

bool readNotificationsSetting(const std::filesystem::path& file) {
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) return true;
        std::ostringstream text;
        text << in.rdbuf();
        return notificationsSettingOf(text.str());
    } catch (...) {
        return true;  // a broken settings file is no error: notices stay on
    }
}

bool notificationsSettingOf(std::string_view text) {
    try {
        const auto parsed = json::parse(text);
        const auto* object = parsed.if_object();
        if (object == nullptr) return true;
        const auto* value = object->if_contains(kNotificationsKey);
        // Only a literal false turns notices off; a missing key, 0 or the string "false" leaves
        // them on.
        return !(value != nullptr && value->is_bool() && !value->get_bool());
    } catch (const Error&) {
        return true;
    }
}

void writeNotificationsSetting(const std::filesystem::path& file, bool enabled) {
    json::bj::object settings;
    settings[kNotificationsKey] = enabled;
    replaceFile(file, asBytes(json::compact(settings)));
}

void replaceFile(const std::filesystem::path& file, ByteView bytes) {
    // The temporary sits beside the target (a.json gives a.json.tmp), which keeps both on one file
    // system as rename requires.
    std::filesystem::path temporary = file;
    temporary += ".tmp";
    // A leftover of an interrupted write is ours to replace.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
        fail("Cannot replace " + temporary.filename().string());
    Descriptor fd = createPrivateFile(temporary, O_EXCL);
    writeAll(fd.get(), bytes, "Cannot write file");
    // The bytes are flushed and the file closed before the rename, so an error up to here leaves
    // the old file untouched.
    if (::fsync(fd.get()) != 0) fail("Cannot flush file");
    fd.close("Cannot write file");
    if (::rename(temporary.c_str(), file.c_str()) != 0) fail("Cannot replace " + file.filename().string());
}

void ensurePrivateFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    struct stat st {};
    if (::chmod(folder.c_str(), kFolderMode) != 0 || ::stat(folder.c_str(), &st) != 0)
        fail("Cannot protect folder " + folder.filename().string());
    // The mask 07777 also covers the setuid, setgid and sticky bits, so a folder with 01700 is
    // refused.
    if (!S_ISDIR(st.st_mode) || (st.st_mode & 07777) != kFolderMode || st.st_uid != ::geteuid())
        throw StateError("Folder is not owner-only: " + folder.filename().string());
}

void pruneExports(const std::filesystem::path& exports, std::chrono::system_clock::time_point now) {
    const auto limit = now - kExportLifetime;
    const int opened = ::open(exports.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) fail("Cannot open exports folder");
    Directory dir(::fdopendir(opened));
    if (dir.get() == nullptr) {
        ::close(opened);
        fail("Cannot list exports folder");
    }
    const int fd = ::dirfd(dir.get());
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) fail("Cannot list exports folder");
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // Links are not followed, so a link to a folder is skipped, as are plain files and entries
        // that cannot be read.
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        // A folder dated exactly at the limit stays; only older ones go.
        if (modificationTime(st) >= limit) continue;
        try {
            removeEntryAt(fd, entry->d_name);
        } catch (const std::exception& e) {
            // Left for the next start; a stuck folder must not keep the program from starting.
            qWarning("Export folder not pruned: %s", e.what());
        }
    }
}

void removeTree(const std::filesystem::path& folder) {
    // A bare name such as "x" has no parent path, so the current folder is opened instead.
    const std::filesystem::path parent = folder.has_parent_path() ? folder.parent_path() : ".";
    Descriptor fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) fail("Cannot open folder");
    removeEntryAt(fd.get(), folder.filename().c_str());
}

std::filesystem::path writeExport(const std::filesystem::path& exports, ByteView bytes,
                                  const std::string& extension) {
    // Allowing only letters and digits keeps separators and dots out of the file name: "png"
    // passes, "tar.gz" and "../x" do not.
    if (extension.empty() ||
        extension.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") !=
            std::string::npos) {
        throw ArgumentError("Invalid attachment extension");
    }
    std::string pattern = (exports / "attachment-XXXXXX").string();
    // mkdtemp replaces the six X characters in pattern itself, so the folder's real name is read
    // from it afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) fail("Cannot create export folder");
    const std::filesystem::path folder = pattern;
    try {
        struct stat st {};
        if (::chmod(folder.c_str(), kFolderMode) != 0 || ::lstat(folder.c_str(), &st) != 0)
            fail("Cannot protect export folder");
        if (!S_ISDIR(st.st_mode) || (st.st_mode & 07777) != kFolderMode || st.st_uid != ::geteuid())
            throw StateError("Export folder is not owner-only");
        const std::filesystem::path file = folder / ("attachment." + extension);
        Descriptor fd = createPrivateFile(file, O_EXCL);
        writeAll(fd.get(), bytes, "Cannot write export file");
        if (::fsync(fd.get()) != 0) fail("Cannot flush export file");
        fd.close("Cannot write export file");
        return file;
    } catch (...) {
        try {
            removeTree(folder);
        } catch (...) {
            // the pruning at a later start takes it
        }
        // Rethrows the error that stopped the export, even when the clean-up failed with one of
        // its own.
        throw;
    }
}

}  // namespace tavik::desktop_files
