// Backup text reader on untrusted text: a text it reads has the backup shape, and the vault it yields writes
// a backup text that reads back to the same vault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/dh/dh_backup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavik;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    DhKeyVault vault;
    try {
        vault = dh_backup::read(text);
    } catch (const Error&) {
        return 0;
    }
    if (!dh_backup::hasBackupShape(text)) __builtin_trap();
    const std::string written = dh_backup::write(vault);
    if (!dh_backup::hasBackupShape(written) || !(dh_backup::read(written) == vault)) __builtin_trap();
    return 0;
}
