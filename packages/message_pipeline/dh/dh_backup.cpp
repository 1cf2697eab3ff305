#include "message_pipeline/dh/dh_backup.h"

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/core/utf8.h"

namespace tavik::dh_backup {

std::string write(const DhKeyVault& vault) {
    return std::string(kPrefix) + base64::encode(asBytes(json::compact(vault.toJson())));
}

bool hasBackupShape(std::string_view text) {
    if (!text.starts_with(kPrefix)) return false;
    // Characters are UTF-16 code units; a text with at most that many bytes has at most that many units.
    if (text.size() <= kMaxLength) return true;
    return utf8::isValid(text) && utf8::utf16Length(text) <= kMaxLength;
}

DhKeyVault read(std::string_view text) {
    if (!hasBackupShape(text)) throw FormatError("Invalid backup text");
    const Bytes json = base64::decode(text.substr(kPrefix.size()));
    const std::string_view body(reinterpret_cast<const char*>(json.data()), json.size());
    utf8::requireValid(body);
    return DhKeyVault::fromJson(json::parseObject(body));
}

}  // namespace tavik::dh_backup
