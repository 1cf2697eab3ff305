/*
 * Decides which addresses a post may open or embed, and builds the texts and links that sharing
 * uses. The address checks are layered: parseWeb admits http(s) only, webAddress adds the host and
 * user information rules, externalImageUri narrows that to public https hosts, and
 * externalVideoUri narrows it again. externalPostLink and communityShareLink also start from
 * webAddress, so a change there reaches them all. A refused address is an empty optional, never an
 * error.
 */
#include "tavik_messenger/timeline/post_links.h"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>

#include "message_pipeline/core/percent.h"
#include "tavik_messenger/actions/action_link.h"
#include "tavik_messenger/media/remote_address.h"

namespace tavik {

namespace urls = boost::urls;
namespace bj = boost::json;

namespace {

// The prefix must be lower case already: only the text's characters are folded.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// Only texts that begin like web addresses reach the URI library (its debug build asserts on some
// scheme-only forms).
std::optional<urls::url> parseWeb(std::string_view text) {
    if (!startsWithNoCase(text, "https://") && !startsWithNoCase(text, "http://")) return std::nullopt;
    const auto parsed = urls::parse_uri(text);
    if (!parsed) return std::nullopt;
    // The parse result is a view into the text; this copy owns its characters, so it may outlive
    // the argument.
    urls::url u(*parsed);
    u.normalize_scheme();
    return u;
}

bool hasNoUserInfo(const urls::url_view_base& u) {
    return !u.has_userinfo() || u.encoded_userinfo().empty();
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool isLowerHexId(std::string_view s) {
    return s.size() == 32 &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Null for a missing key and for a value of another type alike; the pointer is valid only while
// the object lives unchanged.
const bj::string* stringAt(const bj::object& o, std::string_view key) {
    const bj::value* v = o.if_contains(key);
    return v && v->is_string() ? &v->get_string() : nullptr;
}

}  // namespace

std::string escapeHref(std::string_view address) {
    return percent::encode(address, [](unsigned char b) {
        // The percent sign is kept, so "a b%20c" becomes "a%20b%20c" and an existing escape is not
        // encoded twice.
        static constexpr std::string_view kSafe = "-_.+!*'(),%#@?=;:/&$~";
        return b < 0x80 && (std::isalnum(b) || kSafe.find(static_cast<char>(b)) != std::string_view::npos);
    });
}

bool isMarkdownPost(std::string_view contentType) {
    // Without a ";" the search gives npos and the whole text is taken.
    const std::string_view media = contentType.substr(0, contentType.find(';'));
    const auto first = media.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return false;
    const auto last = media.find_last_not_of(" \t\r\n");
    return lower(media.substr(first, last - first + 1)) == "text/markdown";
}

QString sharedMessageText(const QString& text, const std::optional<QString>& link) {
    if (!link || link->isEmpty()) return text;
    return text + QStringLiteral("\n\n") + *link;
}

std::optional<urls::url> webAddress(std::string_view text) {
    auto u = parseWeb(text);
    if (!u || u->encoded_host().empty() || !hasNoUserInfo(*u)) return std::nullopt;
    return u;
}

std::optional<urls::url> externalPostLink(std::string_view text) {
    // Runs on the raw text, before parsing. Without the cast, a UTF-8 byte above 0x7F would be
    // negative where char is signed, and would count as a control character.
    if (std::any_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; })) {
        return std::nullopt;
    }
    return webAddress(text);
}

std::optional<urls::url> externalImageUri(std::string_view text) {
    auto u = webAddress(text);
    if (!u || u->scheme_id() != urls::scheme::https || u->has_fragment()) return std::nullopt;
    // The port is compared as text: absent, empty and "443" pass, while "0443" does not.
    if (u->has_port() && !u->port().empty() && u->port() != "443") return std::nullopt;
    if (u->host_type() != urls::host_type::name) return std::nullopt;
    const std::string host = lower(std::string_view(u->encoded_host()));
    if (host.find('.') == std::string::npos || host.find(':') != std::string::npos) return std::nullopt;
    // The ending "." refuses a trailing dot, so "printer.local." is stopped as "printer.local" is.
    for (const std::string_view ending : {".", ".local", ".localhost", ".internal"}) {
        if (host.ends_with(ending)) return std::nullopt;
    }
    // A short form such as "127.1" is not a four-part IPv4 literal, so the host type above calls
    // it a name; digits and dots alone are refused here.
    if (std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); })) {
        return std::nullopt;
    }
    // The same address as the fetch will request it: Qt reads some host names that pass the text rules
    // ("0x7f.1", "127.1") as IP addresses.
    if (!remote_address::imageUrl(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())))) {
        return std::nullopt;
    }
    return u;
}

std::optional<urls::url> externalVideoUri(std::string_view text) {
    auto u = externalImageUri(text);
    // The path as it will be requested, with escapes of unreserved characters undone.
    if (!u ||
        !remote_address::videoUrl(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())))) {
        return std::nullopt;
    }
    return u;
}

std::optional<std::string> communityShareLink(const bj::value& record, std::string_view apiBase) {
    if (!record.is_object()) return std::nullopt;
    const bj::object& r = record.get_object();
    const bj::string* visibility = stringAt(r, "visibility");
    const bj::string* type = stringAt(r, "type");
    const bj::string* id = stringAt(r, "id");
    const bj::value* deleted = r.if_contains("deleted");
    if (!visibility || *visibility != "public" || !type || (*type != "group" && *type != "channel")) {
        return std::nullopt;
    }
    // Only a boolean true marks the record as deleted; an absent field or another type does not.
    if ((deleted && deleted->is_bool() && deleted->get_bool()) || !id || !isLowerHexId(*id)) return std::nullopt;

    const auto base = webAddress(apiBase);
    if (!base || base->scheme_id() != urls::scheme::https) return std::nullopt;
    urls::url origin(*base);
    origin.normalize_authority();
    std::string server = "https://" + lower(std::string_view(origin.encoded_host()));
    if (origin.has_port() && !origin.port().empty() && origin.port() != "443") {
        server += ':';
        server += std::string_view(origin.port());
    }
    // The id goes in unencoded because it was checked to be 32 lower-case hex digits; the server
    // has ":" and "/" and must be encoded as a query value.
    return "https://" + action_link::publicLinkHost() + "/action/community?id=" + std::string(*id) +
           "&server=" + percent::encodeComponent(server);
}

}  // namespace tavik
