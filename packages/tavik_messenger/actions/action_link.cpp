/*
 * Parses action links against a closed grammar, builds contact links and decides whether a link
 * belongs to a given server. A text passes byte checks, the URI reader, an exact path match, query
 * decoding and key limits; it is then put into normal form and the resulting link must still meet
 * the value rules before it is returned. The contact builder sends its own output through the same
 * parse, so built and received links obey one set of rules. Server matching compares https
 * origins, taken both from the link's host and from its "server" parameter. The only shared data
 * are constant tables and empty values, and a parsed link does not change afterwards.
 */
#include "tavik_messenger/actions/action_link.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include <boost/url/parse.hpp>

#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/percent.h"
#include "message_pipeline/core/utf8.h"
#include "tavik_messenger/api/server_identity.h"

namespace tavik {

namespace {

namespace urls = boost::urls;

// Text, name and user name lengths are counted in UTF-16 units, not bytes or characters: an emoji
// outside the basic plane takes two, so 40 of them fill a name of 80. The other two limits count
// how often a key may be repeated.
constexpr std::size_t kMaxTextUnits = 4096;
constexpr std::size_t kMaxPermissions = 20;
constexpr std::size_t kMaxChatIds = 100;
constexpr std::size_t kMaxName = 80;
constexpr std::size_t kMaxUsername = 64;

// One accepted link form. The views point at string literals, so a rule owns no text and stays
// valid for the whole run.
struct KindRule {
    std::string_view path;
    std::string_view kind;
    std::vector<std::string_view> keys;  // besides "server"
};

// Built on first use and then shared. A key missing from a rule makes the whole link fail rather
// than being ignored, so a new parameter must be added here first. The kinds with an empty list
// still take "server".
const std::vector<KindRule>& kindRules() {
    static const std::vector<KindRule> rules = {
        {"/action/contact", "contact", {"username", "name"}},
        {"/action/bot",
         "bot",
         {"name", "url", "permission", "scope", "chat_id", "incoming_url", "incoming_timeout_ms",
          "incoming_priority", "incoming_scope", "incoming_chat_id", "outgoing_url", "outgoing_timeout_ms",
          "outgoing_priority", "outgoing_scope", "outgoing_chat_id"}},
        {"/action/community", "community", {"id"}},
        {"/action/location", "location", {}},
        {"/action/camera", "camera", {}},
    };
    return rules;
}

// These lists must stay in step with the bot keys above. A new chat id key left out here would be
// held to a single value, and its ids would go unchecked.
constexpr std::array<std::string_view, 3> kChatIdKeys = {"chat_id", "incoming_chat_id", "outgoing_chat_id"};
constexpr std::array<std::string_view, 3> kScopeKeys = {"scope", "incoming_scope", "outgoing_scope"};

// Highest number of values for one key. Everything but permissions and chat ids may appear once,
// so a link with two "username" or two "server" values is refused instead of one of them being
// picked.
std::size_t valueLimit(std::string_view key) {
    if (key == "permission") return kMaxPermissions;
    if (std::find(kChatIdKeys.begin(), kChatIdKeys.end(), key) != kChatIdKeys.end()) return kMaxChatIds;
    return 1;
}

// Used on decoded values, where a blank is allowed. Bytes from 0x80 up are pieces of UTF-8
// characters and are not counted as controls.
bool isControl(unsigned char c) {
    return c <= 0x1F || c == 0x7F;
}

// ^[a-z][a-z0-9_.]{0,63}$
bool isPermissionName(std::string_view s) {
    if (s.empty() || s.size() > 64 || s[0] < 'a' || s[0] > 'z') return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    });
}

// An optional sign and decimal digits that fit in 64 bits.
std::optional<std::int64_t> readInteger(std::string_view s) {
    // std::from_chars takes a minus but no plus, so one plus is removed by hand. The next test
    // keeps "++5" from passing.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty() || s[0] == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The end check refuses trailing text such as "250ms", which from_chars would otherwise read
    // as 250.
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form decoding of one query component: "+" is a blank, escapes are bytes of UTF-8 text.
std::optional<std::string> decodeComponent(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must be inside the text: "%41" has size 3 and passes at i = 0 (2 < 3),
            // while "%4" has size 2 and is refused.
            if (i + 2 >= s.size()) return std::nullopt;
            const int hi = hexDigit(s[i + 1]);
            const int lo = hexDigit(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    // Checked only once everything is decoded, because one character can span several escapes, as
    // "%C3%A9" does.
    if (!utf8::isValid(out)) return std::nullopt;
    return out;
}

// Splits at "&" and "=" before decoding, so an escaped "%26" or "%3D" stays part of its value.
// Empty parts are skipped and a part without "=" gets an empty value: "a=1&&a=2&b" gives a = {"1",
// "2"} and b = {""}. An empty query gives an empty map; one bad escape refuses the whole query.
std::optional<ActionLink::Parameters> decodeQuery(std::string_view query) {
    ActionLink::Parameters parameters;
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        if (!part.empty()) {
            const std::size_t eq = part.find('=');
            auto key = decodeComponent(part.substr(0, eq));
            auto value =
                decodeComponent(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
            if (!key || !value) return std::nullopt;
            parameters[std::move(*key)].push_back(std::move(*value));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return parameters;
}

// One spelling per query: escapes of unreserved characters decoded, the others with uppercase digits. Both
// read the same under form decoding; the escapes were checked when the URI was parsed.
std::string normalizeQuery(std::string_view query) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(query.size());
    for (std::size_t i = 0; i < query.size(); ++i) {
        // A "%" without two characters after it is copied as it stands, which also keeps the digit
        // reads within the text.
        if (query[i] != '%' || i + 2 >= query.size()) {
            out += query[i];
            continue;
        }
        const int hi = hexDigit(query[i + 1]);
        const int lo = hexDigit(query[i + 2]);
        if (hi < 0 || lo < 0) {
            out += query[i];
            continue;
        }
        const auto byte = static_cast<unsigned char>(hi * 16 + lo);
        // Reserved bytes must stay escaped. For example "%7e%2b" becomes "~%2B"; writing the
        // second as a bare "+" would turn a plus into a blank when the canonical text is parsed
        // again.
        if (percent::isUnreserved(byte)) {
            out += static_cast<char>(byte);
        } else {
            out += '%';
            out += kHex[hi];
            out += kHex[lo];
        }
        i += 2;
    }
    return out;
}

// The URI grammar allows a colon with no digits after it. That counts as no port here, so such a
// link is treated as using the default one.
bool hasPort(const urls::url_view_base& u) {
    return u.has_port() && !u.port().empty();
}

// RFC 3986 allows any run of digits as a port; only 0..65535 names one.
bool portInRange(const urls::url_view_base& u) {
    if (!hasPort(u)) return true;
    std::string_view port = u.port();
    while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // A number too large for 32 bits is reported as an error by from_chars, so a long run of
    // digits cannot wrap round into the valid range.
    return error == std::errc() && end == port.data() + port.size() && value <= 65535;
}

// "https://host[:port]" with a lowercase host and without the default port; the form server origins take.
std::optional<std::string> httpsOrigin(const urls::url_view_base& view) {
    if (view.scheme_id() != urls::scheme::https || view.encoded_host().empty() || !portInRange(view)) {
        return std::nullopt;
    }
    // Works on a copy, since normalising changes the URL and the argument is only a view. Path,
    // query and user info are left out of the result; callers that care about them check them
    // separately.
    urls::url u(view);
    u.normalize_authority();
    std::string origin = "https://";
    origin += std::string_view(u.encoded_host());
    // Port 443 is dropped and 8443 is kept, so an origin reads the same whether or not the default
    // port was written out.
    if (hasPort(u) && u.port_number() != 443) {
        origin += ':';
        origin += std::to_string(u.port_number());
    }
    return origin;
}

bool startsWithHttps(std::string_view text) {
    constexpr std::string_view prefix = "https://";
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Only texts that can be https URLs with an authority reach the URI library: its debug build asserts on some
// scheme-only forms such as "t:?" and "t:#".
std::optional<urls::url_view> parseHttpsUri(std::string_view text) {
    // The returned view points into `text` and owns nothing, so the caller's string must outlive
    // it.
    if (!startsWithHttps(text)) return std::nullopt;
    const auto parsed = urls::parse_uri(text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

// A lone "@" before the host carries no user info and is tolerated; parse removes it from the
// canonical form.
bool emptyUserInfo(const urls::url_view_base& u) {
    return !u.has_userinfo() || u.encoded_userinfo().empty();
}

// An https URL with a host and neither user info nor fragment; a query may follow.
bool isHttpsUrl(std::string_view text) {
    const auto parsed = parseHttpsUri(text);
    if (!parsed) return false;
    const urls::url_view& u = *parsed;
    return u.scheme_id() == urls::scheme::https && !u.encoded_host().empty() && emptyUserInfo(u) &&
           !u.has_fragment();
}

// Checks what depends on the decoded values, after parse has settled which keys may occur and how
// often. Absent keys read as empty, so the length, scope and list checks pass for them without a
// special case.
bool valueRulesHold(const ActionLink& link) {
    const std::string& kind = link.kind();
    // A community link without an id reaches this check as an empty text, so presence and form are
    // tested together.
    if (kind == "community" && !ids::isId(link.value("id"))) return false;
    if (utf8::utf16Length(link.value("name")) > kMaxName) return false;
    if (utf8::utf16Length(link.value("username")) > kMaxUsername) return false;
    const auto& permissions = link.values("permission");
    if (!std::all_of(permissions.begin(), permissions.end(),
                     [](const std::string& p) { return isPermissionName(p); })) {
        return false;
    }
    for (const std::string_view key : kChatIdKeys) {
        const auto& ids = link.values(key);
        if (!std::all_of(ids.begin(), ids.end(), [](const std::string& id) { return ids::isId(id); }))
            return false;
    }
    for (const std::string_view key : kScopeKeys) {
        const std::string& scope = link.value(key);
        if (!scope.empty() && scope != "all_personal") return false;
    }
    const auto hasPermission = [&](std::string_view wanted) {
        return std::find(permissions.begin(), permissions.end(), wanted) != permissions.end();
    };
    // Presence of the key is enough, even with an empty value: "outgoing_url" in a link that does
    // not also ask for messages.process_outgoing refuses the link. A bot therefore cannot carry
    // settings for a permission the link leaves unmentioned.
    for (const auto& [key, values] : link.parameters()) {
        if (key.starts_with("outgoing_") && !hasPermission("messages.process_outgoing")) return false;
        if (key.starts_with("incoming_") && !hasPermission("messages.process_incoming")) return false;
    }
    struct Range {
        std::string_view key;
        std::int64_t min;
        std::int64_t max;
    };
    constexpr Range ranges[] = {{"incoming_timeout_ms", 100, 5000},
                                {"outgoing_timeout_ms", 100, 5000},
                                {"incoming_priority", 0, 10000},
                                {"outgoing_priority", 0, 10000}};
    for (const Range& range : ranges) {
        // An absent number is fine, but one given empty is refused because readInteger finds no
        // digits. Bounds are inclusive: a timeout of 100 passes and 99 does not. A plus must be
        // escaped: "%2B250" reads as 250, while "+250" decodes to a blank and digits and fails.
        if (link.parameters().find(range.key) == link.parameters().end()) continue;
        const auto number = readInteger(link.value(range.key));
        if (!number || *number < range.min || *number > range.max) return false;
    }
    if (kind == "bot") {
        const auto& parameters = link.parameters();
        const std::string& url = link.value("url");
        // An empty "url" counts as not given, unlike the two hook addresses below, which must be
        // valid https URLs whenever their key is present.
        if (!url.empty() && !isHttpsUrl(url)) return false;
        for (const std::string_view key :
             {std::string_view("incoming_url"), std::string_view("outgoing_url")}) {
            if (parameters.find(key) != parameters.end() && !isHttpsUrl(link.value(key))) return false;
        }
    }
    return true;
}

// values() and value() return references, so the answer for an absent key needs an object that
// outlives the call.
const std::vector<std::string> kNoValues;
const std::string kNoValue;

}  // namespace

std::optional<ActionLink> ActionLink::parse(std::string_view text) {
    if (!utf8::isValid(text) || utf8::utf16Length(text) > kMaxTextUnits) return std::nullopt;
    // Blanks and control bytes are refused in the raw text. Escaped ones such as "%0A" are
    // invisible here, which is why the decoded values are scanned again further down.
    if (std::any_of(text.begin(), text.end(), [](char c) {
            const auto b = static_cast<unsigned char>(c);
            return b <= 0x20 || b == 0x7F;
        })) {
        return std::nullopt;
    }

    // Either form of the grammar begins with one of these; nothing else is handed to the URI reader.
    if (!startsWithHttps(text) && !text.starts_with("/action/")) return std::nullopt;
    // The reference form of the reader is needed because "/action/..." has no scheme, which a full
    // URI must have.
    const auto parsed = urls::parse_uri_reference(text);
    if (!parsed) return std::nullopt;
    const urls::url_view& view = *parsed;

    if (view.has_fragment() || !emptyUserInfo(view)) return std::nullopt;
    if (view.has_scheme()) {
        if (view.scheme_id() != urls::scheme::https || view.encoded_host().empty() || !portInRange(view)) {
            return std::nullopt;
        }
    } else if (view.has_authority()) {
        return std::nullopt;
    }

    const auto& rules = kindRules();
    // The path is compared as written, without decoding or case folding, so "/action/Contact", a
    // trailing slash or an escaped letter matches no rule.
    const auto rule = std::find_if(rules.begin(), rules.end(),
                                   [&](const KindRule& r) { return view.encoded_path() == r.path; });
    if (rule == rules.end()) return std::nullopt;

    auto parameters =
        decodeQuery(view.has_query() ? std::string_view(view.encoded_query()) : std::string_view());
    if (!parameters) return std::nullopt;
    for (const auto& [key, values] : *parameters) {
        for (const std::string& value : values) {
            if (std::any_of(value.begin(), value.end(),
                            [](char c) { return isControl(static_cast<unsigned char>(c)); })) {
                return std::nullopt;
            }
        }
        const bool allowed =
            key == "server" || std::find(rule->keys.begin(), rule->keys.end(), key) != rule->keys.end();
        if (!allowed || values.size() > valueLimit(key)) return std::nullopt;
    }

    // The query is not left to the URI library's normaliser: it decodes "%2B" and "%26", which would change
    // what the form decoding reads.
    urls::url canonical(view);
    canonical.normalize_scheme().normalize_authority().normalize_path();
    if (canonical.has_query()) canonical.set_encoded_query(normalizeQuery(canonical.encoded_query()));
    if (canonical.has_userinfo()) canonical.remove_userinfo();
    // Covers both a bare colon and the default port, so spellings that name the same place end up
    // with one canonical text.
    if (canonical.has_port() && (canonical.port().empty() || canonical.port_number() == 443))
        canonical.remove_port();

    // The link is built before its last check because the value rules read it through its own
    // accessors. It leaves this function only if they hold.
    ActionLink link(std::move(canonical), std::string(rule->kind), std::move(*parameters));
    if (!valueRulesHold(link)) return std::nullopt;
    return link;
}

const std::vector<std::string>& ActionLink::values(std::string_view key) const {
    const auto it = parameters_.find(key);
    return it == parameters_.end() ? kNoValues : it->second;
}

// For keys limited to one value this is the whole answer; for permissions and chat ids it is just
// the first. The reference lives as long as the link, or for the whole run when the key is absent.
const std::string& ActionLink::value(std::string_view key) const {
    const auto& all = values(key);
    return all.empty() ? kNoValue : all.front();
}

// An unfamiliar but well-formed permission does not make parse fail; it is reported here instead,
// repeats included.
std::vector<std::string> ActionLink::unknownPermissions() const {
    const auto& known = action_link::knownPermissions();
    std::vector<std::string> unknown;
    for (const std::string& permission : values("permission")) {
        if (std::find(known.begin(), known.end(), permission) == known.end()) unknown.push_back(permission);
    }
    return unknown;
}

bool ActionLink::matchesServer(std::string_view serverUri) const {
    const auto server = parseHttpsUri(serverUri);
    if (!server) return false;
    const auto serverOrigin = httpsOrigin(*server);
    if (!serverOrigin) return false;

    // A link without a host, the "/action/..." form, skips this part and is tied to a server only
    // by its "server" parameter.
    if (uri_.has_authority()) {
        // The public link host serves every server, so being on it says nothing about which one is
        // meant; only its port is checked. Any other host must itself be the signed-in server. The
        // plain comparison works because both sides are already lowercase.
        if (std::string_view(uri_.encoded_host()) != action_link::publicLinkHost()) {
            const auto origin = httpsOrigin(uri_);
            if (!origin || !server_identity::sameServer(*origin, *serverOrigin)) return false;
        } else if (hasPort(uri_) && uri_.port_number() != 443) {
            return false;
        }
    }

    const std::string& named = value("server");
    // With no server named, the host check above decides alone, so a link on the public host
    // without this parameter matches any https server.
    if (named.empty()) return true;
    const auto parsed = parseHttpsUri(named);
    if (!parsed) return false;
    const urls::url_view& s = *parsed;
    const std::string_view path = s.encoded_path();
    // The parameter must name a bare origin. A path other than "/", a query, a fragment or user
    // info means no match, rather than being cut off.
    if (!emptyUserInfo(s) || s.has_query() || s.has_fragment() || !(path.empty() || path == "/"))
        return false;
    const auto origin = httpsOrigin(s);
    return origin && server_identity::sameServer(*origin, *serverOrigin);
}

// Escapes each part, joins them and lets ActionLink::parse judge and normalise the whole, so the
// length limits and text checks are not repeated here. Only the empty user name needs its own
// test, since the parser accepts a contact link without one.
std::optional<std::string> contactActionLink(std::string_view username, std::string_view name,
                                             std::string_view serverUri) {
    if (username.empty()) return std::nullopt;
    const auto server = parseHttpsUri(serverUri);
    if (!server || !emptyUserInfo(*server)) return std::nullopt;
    const auto origin = httpsOrigin(*server);
    if (!origin) return std::nullopt;

    // Escaping keeps a "&", "=" or "+" in a name from being read as query syntax.
    std::string text =
        "https://" + action_link::publicLinkHost() + "/action/contact?username=" + percent::encodeComponent(username);
    if (!name.empty()) text += "&name=" + percent::encodeComponent(name);
    // The origin is sent rather than `serverUri`, because matchesServer refuses a "server" value
    // that has a path or query.
    text += "&server=" + percent::encodeComponent(*origin);
    const auto link = ActionLink::parse(text);
    if (!link) return std::nullopt;
    return link->text();
}

namespace action_link {

std::string publicLinkHost() {
    std::string host = TAVIK_PUBLIC_LINK_HOST;
    // Lowercased so that it can be compared directly with the normalised host of a parsed link,
    // however the build setting is written.
    std::transform(host.begin(), host.end(), host.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return host;
}

// Used to report unknown permissions, not to limit what parses. The two messages.process names are
// also spelled out in valueRulesHold, and the spellings must agree.
const std::vector<std::string>& knownPermissions() {
    static const std::vector<std::string> known = {"contacts.create",
                                                   "chats.create",
                                                   "groups.create",
                                                   "channels.create",
                                                   "audio.read",
                                                   "communities.join",
                                                   "messages.process_incoming",
                                                   "messages.process_outgoing"};
    return known;
}

}  // namespace action_link

}  // namespace tavik
