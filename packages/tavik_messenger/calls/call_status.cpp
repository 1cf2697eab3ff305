/*
 * Maps the server's call state names to texts in the current language, through a fixed table of
 * translation keys.
 */
#include "tavik_messenger/calls/call_status.h"

#include <array>
#include <utility>

#include "tavik_messenger/l10n/l10n.h"

namespace tavik::call_status {

QString text(std::string_view state) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kKeys{{
        {"preparing", "s368"},
        {"ringing", "s369"},
        {"connecting", "s370"},
        {"active", "s370"},
        {"missed", "s371"},
        {"declined", "s372"},
        {"cancelled", "s373"},
        {"ended", "s374"},
        {"disconnected", "s375"},
    }};
    // "connecting" and "active" share one key, so both read the same. An unlisted name falls
    // through to the raw UTF-8 text below.
    for (const auto& [name, key] : kKeys)
        if (name == state) return l10n::tr(key);
    return QString::fromUtf8(state.data(), static_cast<qsizetype>(state.size()));
}

}  // namespace tavik::call_status
