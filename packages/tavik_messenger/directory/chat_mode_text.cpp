/*
 * Translates two modes by name and puts any other in capitals, so an unknown mode shows its own
 * text.
 */
#include "tavik_messenger/directory/chat_mode_text.h"

#include "tavik_messenger/l10n/l10n.h"

namespace tavik {

QString chatModeText(std::string_view mode) {
    if (mode == "cloud") return l10n::tr("s060");
    if (mode == "legacy") return l10n::tr("chat_mode_legacy");
    return QString::fromUtf8(mode.data(), static_cast<qsizetype>(mode.size())).toUpper();
}

}  // namespace tavik
