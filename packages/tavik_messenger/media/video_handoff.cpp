/*
 * Runs the two steps by which a video leaves the messenger, a yes or no question and then the
 * hand-off of the bytes. Both look in one shared set of hooks first and use the built-in dialog or
 * the platform's attachment opener when that hook is empty. Nothing here ties the steps together,
 * so the caller has to ask before it opens.
 */
#include "tavik_messenger/media/video_handoff.h"

#include "message_pipeline/core/secure_bytes.h"
#include "tavik_messenger/media/export_warning_dialog.h"
#include "tavik_messenger/media/platform_io.h"

namespace tavik::video_handoff {

namespace {

Hooks& hooks() {
    static Hooks installed;
    return installed;
}

}  // namespace

// Replaces both hooks at once, so installing a default-constructed Hooks brings back both
// defaults.
void install(Hooks next) {
    hooks() = std::move(next);
}

QCoro::Task<bool> confirm(QWidget* context, bool warn) {
    if (hooks().confirm) {
        auto asking = hooks().confirm(context, warn);
        co_return co_await std::move(asking);
    }
    auto asking = confirmFileExport(context, warn, true, std::nullopt);
    co_return co_await std::move(asking);
}

QCoro::Task<void> open(QByteArray bytes, std::string name) {
    if (hooks().open) {
        auto opening = hooks().open(std::move(bytes), std::move(name));
        co_await std::move(opening);
        co_return;
    }
    SecureBytes secure(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                static_cast<std::size_t>(bytes.size())));
    // The overwrite has to follow the construction of secure, because the view it is built from
    // points into this buffer.
    bytes.fill('\0');
    auto opening = platform_io::openAttachment(std::move(secure), std::move(name));
    co_await std::move(opening);
}

}  // namespace tavik::video_handoff
