/*
 * Carries attachment bytes between the messenger and the desktop. Opening a file and reading the
 * clipboard are passed to the desktop host, which may be absent; saving asks a file picker for a
 * path and runs writeOwnerOnly on a worker. That function fills a restricted temporary file and
 * renames it over the target, so a failure before the rename leaves an existing file as it was.
 */
#include "tavik_messenger/media/platform_io.h"

#include <QFile>
#include <QSaveFile>

#include "message_pipeline/attachments/safe_file_name.h"
#include "message_pipeline/core/async/worker.h"
#include "message_pipeline/core/errors.h"
#include "platform/file_pickers.h"
#include "platform/platform_registry.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik::platform_io {

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Any of these bits on the finished file makes writeOwnerOnly throw.
constexpr QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                             QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                             QFileDevice::WriteOther | QFileDevice::ExeOther;

}  // namespace

QCoro::Task<void> openAttachment(SecureBytes bytes, std::string name) {
    DesktopHost* host = desktopHost();
    // This build has no other way to hand a file to an application.
    if (host == nullptr) throw NoAppError();
    auto opening = host->openAttachment(std::move(bytes), std::move(name));
    co_await std::move(opening);
}

QCoro::Task<void> saveAttachment(SecureBytes bytes, std::string name) {
    const std::shared_ptr<platform::FilePickers> pickers =
        platformServices().get<platform::FilePickers>(platform::keys::kFilePickers);
    // A missing picker is an error, whereas a cancelled one ends quietly below.
    if (!pickers) throw StateError("No file picker");
    platform::SaveFileRequest request;
    request.title = l10n::tr("file_save").toStdString();
    request.suggestedName = attachments::safeFileName(name);
    auto picking = pickers->saveLocation(std::move(request));
    const std::optional<std::string> location = co_await std::move(picking);
    if (!location || location->empty()) co_return;
    // Writing and flushing 10 MiB would stall the window.
    const std::string path = *location;
    // The worker gets its own path and takes over the bytes, so it refers to nothing in this
    // coroutine's frame.
    auto writing =
        async::runOnWorker([path, bytes = std::move(bytes)] { writeOwnerOnly(path, bytes.view()); });
    co_await std::move(writing);
}

QCoro::Task<std::optional<DesktopFile>> clipboardFile() {
    DesktopHost* host = desktopHost();
    if (host == nullptr) co_return std::nullopt;
    auto reading = host->clipboardFile();
    co_return co_await std::move(reading);
}

void writeOwnerOnly(const std::string& path, ByteView bytes) {
    const QString target = QString::fromStdString(path);
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) throw StateError("Cannot write the file");
    // Before any byte lands: the temporary file holds decrypted content too.
    if (!file.setPermissions(kOwnerOnly)) {
        file.cancelWriting();
        throw StateError("Cannot restrict the file");
    }
    const auto size = static_cast<qint64>(bytes.size());
    // A short write skips commit(), and the QSaveFile then discards its temporary file when it
    // goes out of scope.
    if (file.write(reinterpret_cast<const char*>(bytes.data()), size) != size || !file.commit()) {
        throw StateError("Cannot write the file");
    }
    // Looks at the target itself after the rename, since a file system may not honour the mode
    // that was requested.
    if ((QFile::permissions(target) & kOthers) != 0) throw StateError("File is readable by others");
}

}  // namespace tavik::platform_io
