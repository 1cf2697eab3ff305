#include "message_pipeline/attachments/safe_file_name.h"

#include "message_pipeline/core/utf8.h"

namespace tavik::attachments {

std::string safeFileName(std::string_view name) {
    const std::size_t cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos) name.remove_prefix(cut + 1);

    std::string kept;
    kept.reserve(name.size());
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x1f && byte != 0x7f) kept.push_back(c);
    }

    std::u32string codePoints = utf8::decode(utf8::trim(kept));
    if (codePoints.empty()) return "attachment";
    if (codePoints.size() > kMaxFileNameCodePoints) {
        codePoints.resize(kMaxFileNameCodePoints);
        // The cut can leave whitespace at the end; trim again so that the result stays its own safe form
        // and the receiver accepts the sender's descriptor.
        return utf8::trim(utf8::encode(codePoints));
    }
    return utf8::encode(codePoints);
}

}  // namespace tavik::attachments
