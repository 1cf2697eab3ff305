#pragma once

// How attachments leave and enter the messenger: opening decrypted bytes with the system's default
// application, saving them where the user chooses, and the file on the clipboard. The export warning before
// protected content leaves is a dialog: confirmFileExport() in export_warning_dialog.h.

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

#include "message_pipeline/core/bytes.h"
#include "message_pipeline/core/secure_bytes.h"
#include "platform/platform_error.h"
#include "tavik_messenger/desktop/desktop_host.h"

namespace tavik {

// No application can open the file here (a build without a desktop host); shown as "file_no_app".
class NoAppError : public platform::PlatformError {
public:
    NoAppError() : platform::PlatformError("no_app") {}
};

namespace platform_io {

// Through the desktop host, which writes the bytes into a fresh private folder of its exports folder and
// opens them; passes on its failure. NoAppError without a desktop host.
QCoro::Task<void> openAttachment(SecureBytes bytes, std::string name);

// Asks for a location (suggesting the safe form of `name`) and writes the bytes there as a whole file,
// owner-only. A cancelled picker is no failure; write failures are passed on.
QCoro::Task<void> saveAttachment(SecureBytes bytes, std::string name);

// The desktop host's clipboard file; none without a desktop host.
QCoro::Task<std::optional<DesktopFile>> clipboardFile();

// Replaces `path` with `bytes` in one rename, readable and writable by the owner only; throws StateError
// when the file cannot be written or ends up with wider permissions.
void writeOwnerOnly(const std::string& path, ByteView bytes);

}  // namespace platform_io
}  // namespace tavik
