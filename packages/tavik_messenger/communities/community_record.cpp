/*
 * Reads single fields of a community's JSON record for display. An absent field or one of an
 * unexpected type becomes a default instead of an exception, so a malformed record can still be
 * shown. The text readers go through text() and qtext(), while the count and the muted flag check
 * their types themselves.
 */
#include "tavik_messenger/communities/community_record.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "tavik_messenger/l10n/l10n.h"

namespace tavik::community_record {
namespace {

// The view points into the record, so it must not outlive or survive a change of it; the callers
// here copy or compare it at once.
std::string_view text(const ChatRecord& record, std::string_view key) {
    const auto* value = record.if_contains(key);
    return value != nullptr && value->is_string() ? std::string_view(value->get_string()) : std::string_view();
}

QString qtext(const ChatRecord& record, std::string_view key) {
    const std::string_view value = text(record, key);
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

}  // namespace

std::string id(const ChatRecord& record) { return std::string(text(record, "id")); }

QString title(const ChatRecord& record) { return qtext(record, "title"); }

QString description(const ChatRecord& record) { return qtext(record, "description"); }

bool isChannel(const ChatRecord& record) { return text(record, "type") == "channel"; }

QString kindText(const ChatRecord& record) { return l10n::tr(isChannel(record) ? "s190" : "s191"); }

std::int64_t memberCount(const ChatRecord& record) {
    // A count is shown as a whole number in 0..2^53, the range a JSON number holds exactly; a server's
    // 1e300 or -5 is no count of people and is clamped into it.
    constexpr std::int64_t kMax = std::int64_t{1} << 53;
    const auto* value = record.if_contains("member_count");
    if (value == nullptr) return 0;
    if (value->is_int64()) return std::clamp<std::int64_t>(value->get_int64(), 0, kMax);
    // Limited while still unsigned: a value of 2^63 or more would not fit the signed result, so
    // the cast has to come last.
    if (value->is_uint64()) return static_cast<std::int64_t>(std::min<std::uint64_t>(value->get_uint64(), kMax));
    if (value->is_double()) {
        const double count = value->get_double();
        // Comparisons with NaN are false, so the negated form catches it, where count <= 0 would
        // let it through to llround().
        if (!(count > 0)) return 0;  // negative, zero or not a number
        if (count >= static_cast<double>(kMax)) return kMax;
        // Both bounds are checked by now, so the result fits. Halves round up: 2.5 gives 3 and 0.4
        // gives 0.
        return std::llround(count);
    }
    return 0;
}

std::string viewerRole(const ChatRecord& record) { return std::string(text(record, "viewer_role")); }

bool viewerMuted(const ChatRecord& record) {
    const auto* value = record.if_contains("viewer_muted");
    // Just a JSON true counts as muted; the number 1 or the text "true" does not.
    return value != nullptr && value->is_bool() && value->get_bool();
}

QString roleText(const std::string& role) {
    if (role == "owner") return l10n::tr("s330");
    if (role == "admin") return l10n::tr("s331");
    return l10n::tr("s332");
}

}  // namespace tavik::community_record
