/*
 * Pins down how action links are parsed, rewritten in canonical form, matched against the
 * signed-in server and built for contacts. Three tests run tables of link text through
 * ActionLink::parse, which yields nothing for text outside the grammar and otherwise an object
 * whose kind, values and canonical text can be checked. Accepting a link and accepting its server
 * are separate steps: a link may parse and still fail matchesServer. contactActionLink goes the
 * other way, and one of its results is fed back into the parser to show that the two agree.
 */
#include "tavik_messenger/actions/action_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavik_messenger/api/client_adapters.h"
#include "tavik_messenger/api/server_identity.h"

namespace tavik {
namespace {

using action_link::publicLinkHost;

// Ids are 32 lower-case hex digits. The grammar table refuses the upper-case form, a community id
// of 33 digits and a chat id of 31.
const std::string kId = "0123456789abcdef0123456789abcdef";
// A second, distinct id for a link that lists more than one chat.
const std::string kOther = "fedcba9876543210fedcba9876543210";

// Nothing is put between the host and rest, so rest has to bring the leading slash of the path
// itself.
std::string pub(const std::string& rest) {
    return "https://" + publicLinkHost() + rest;
}

// The separator goes between copies only: three copies of p give p&p&p, and zero copies give an
// empty string. An empty separator builds one long value out of repeated escapes.
std::string repeat(const std::string& part, int times, const std::string& separator = "&") {
    std::string out;
    for (int i = 0; i < times; ++i) out += (i ? separator : "") + part;
    return out;
}

// Both sides of every grammar rule: what parses and which kind it yields, and what never does.
TEST(ActionLinkTest, ParsesOnlyTheActionGrammar) {
    struct Case {
        std::string text;
        const char* kind;  // nullptr: refused
    };
    // Ends in the question mark so that a row can append its keys directly.
    const std::string bot = pub("/action/bot?");
    // Keys starting with incoming_ are refused unless the link also asks for
    // messages.process_incoming. Rows on ranges and URLs of that direction therefore begin with
    // this piece; without it a timeout of 100 would not parse, and 5001 would be refused for the
    // missing permission and prove nothing about the range. The closing & lets the key under test
    // follow at once.
    const std::string in = "permission=messages.process_incoming&";
    // Some rows differ in one detail only. A raw plus is read as a blank, so +100 arrives with a
    // leading blank and is refused, whereas %2B100 arrives as +100 and is a valid integer. Leading
    // zeros and -0 pass, but exponents and fractions do not. An empty value is accepted for scope
    // and url, yet refused for permission, chat_id, id, incoming_timeout_ms and incoming_url. A
    // direction key without its permission is refused even when its value is empty, as
    // outgoing_scope shows.
    const Case cases[] = {
        // The five kinds, absolute and relative.
        {pub("/action/contact?username=alice&name=Alice"), "contact"},
        {pub("/action/contact"), "contact"},
        {"/action/contact?name=Alice", "contact"},
        {pub("/action/community?id=" + kId), "community"},
        {"/action/community?id=" + kId + "&server=https://chat.example.org", "community"},
        {pub("/action/location"), "location"},
        {"/action/camera", "camera"},
        {bot + "name=Helper&permission=chats.create", "bot"},
        {"https://chat.example.org:8443/action/contact?username=a", "contact"},
        {"HTTPS://Tavik.Example/action/contact", "contact"},
        {"https://[::1]:4433/action/camera", "camera"},
        // Scheme, authority, user info, fragment.
        {"http://" + publicLinkHost() + "/action/contact", nullptr},
        {"tavik-velmo://" + publicLinkHost() + "/action/contact", nullptr},
        {"javascript:alert(1)//action/contact", nullptr},
        {"https:///action/contact", nullptr},
        {"https:/action/contact", nullptr},
        {"https:?username=a", nullptr},
        {"t:?", nullptr},
        {"t:#", nullptr},
        {"//" + publicLinkHost() + "/action/contact", nullptr},
        {"action/contact", nullptr},
        {"/action/contact#", nullptr},
        {pub("/action/contact#x"), nullptr},
        {pub("/action/contact?username=a#"), nullptr},
        {"https://user@" + publicLinkHost() + "/action/contact", nullptr},
        {"https://user:pw@" + publicLinkHost() + "/action/contact", nullptr},
        {"https://" + publicLinkHost() + "@evil.example/action/contact", nullptr},
        {"https://" + publicLinkHost() + ":99999/action/contact", nullptr},
        {"https://" + publicLinkHost() + ":4294967739/action/contact", nullptr},  // 443 modulo 2^32
        // Blanks, controls and characters outside RFC 3986.
        {pub("/action/contact?name=Alice Smith"), nullptr},
        {pub("/action/contact?name=Alice\tSmith"), nullptr},
        {pub("/action/contact?name=Alice\x7fSmith"), nullptr},
        {std::string(" ") + pub("/action/contact"), nullptr},
        {"https://t\xd0\xb0vik.example/action/contact", nullptr},  // Cyrillic a in the host
        {pub("/action/contact?name=\xc3\xa9"), nullptr},           // raw non-ASCII
        {pub("/action/contact?name=\xff"), nullptr},               // not UTF-8 at all
        {pub("/action/contact?name=%zz"), nullptr},
        {pub("/action/contact?name=%4"), nullptr},
        // Paths must be exactly one of the five.
        {pub("/action/contact/"), nullptr},
        {pub("/action/Contact"), nullptr},
        {pub("/Action/contact"), nullptr},
        {pub("/action/contacts"), nullptr},
        {pub("/action%2Fcontact"), nullptr},
        {pub("/action%2fcontact"), nullptr},
        {pub("/action/%63ontact"), nullptr},
        {pub("/action/./contact"), nullptr},
        {pub("/x/../action/contact"), nullptr},
        {pub("//action/contact"), nullptr},
        {pub("/action/"), nullptr},
        // Keys per kind and their counts.
        {pub("/action/contact?id=" + kId), nullptr},
        {pub("/action/contact?username=a&username=b"), nullptr},
        {pub("/action/contact?name=a&name=a"), nullptr},
        {pub("/action/contact?server=https://a.example&server=https://a.example"), nullptr},
        {pub("/action/location?username=a"), nullptr},
        {pub("/action/camera?x"), nullptr},
        {pub("/action/contact?=a"), nullptr},
        {pub("/action/contact?Username=a"), nullptr},
        {pub("/action/contact?us%65rname=a"), "contact"},  // keys are decoded like values
        // Community ids.
        {pub("/action/community"), nullptr},
        {pub("/action/community?id="), nullptr},
        {pub("/action/community?id=0123456789ABCDEF0123456789ABCDEF"), nullptr},
        {pub("/action/community?id=" + kId + "0"), nullptr},
        {pub("/action/community?id=" + kId + "&id=" + kId), nullptr},
        // Permissions.
        {bot + "permission=1chats", nullptr},
        {bot + "permission=Chats.create", nullptr},
        {bot + "permission=", nullptr},
        {bot + "permission=a" + std::string(63, 'b'), "bot"},
        {bot + "permission=a" + std::string(64, 'b'), nullptr},
        {bot + "permission=some.future_right", "bot"},
        // Scopes.
        {bot + "scope=all_personal", "bot"},
        {bot + "scope=", "bot"},
        {bot + "scope=all", nullptr},
        {bot + "scope=ALL_PERSONAL", nullptr},
        {bot + in + "incoming_scope=everything", nullptr},
        // Chat ids.
        {bot + "chat_id=" + kId + "&chat_id=" + kOther, "bot"},
        {bot + "chat_id=" + kId.substr(1), nullptr},
        {bot + "chat_id=", nullptr},
        // Direction keys need their permission.
        {bot + "outgoing_url=https://bot.example/out", nullptr},
        {bot + in + "outgoing_url=https://bot.example/out", nullptr},
        {bot + "permission=messages.process_outgoing&outgoing_url=https://bot.example/out", "bot"},
        {bot + "incoming_priority=5", nullptr},
        {bot + "outgoing_scope=", nullptr},
        // Integer ranges.
        {bot + in + "incoming_timeout_ms=99", nullptr},
        {bot + in + "incoming_timeout_ms=100", "bot"},
        {bot + in + "incoming_timeout_ms=5000", "bot"},
        {bot + in + "incoming_timeout_ms=5001", nullptr},
        {bot + in + "incoming_timeout_ms=abc", nullptr},
        {bot + in + "incoming_timeout_ms=", nullptr},
        {bot + in + "incoming_timeout_ms=%2B100", "bot"},
        {bot + in + "incoming_timeout_ms=+100", nullptr},  // "+" is a blank
        {bot + in + "incoming_timeout_ms=0100", "bot"},
        {bot + in + "incoming_timeout_ms=1e3", nullptr},
        {bot + in + "incoming_timeout_ms=100.0", nullptr},
        {bot + in + "incoming_timeout_ms=+-100", nullptr},
        {bot + in + "incoming_timeout_ms=++100", nullptr},
        {bot + in + "incoming_timeout_ms=%20100", nullptr},
        {bot + in + "incoming_timeout_ms=18446744073709551716", nullptr},  // 100 modulo 2^64
        {bot + in + "incoming_priority=0", "bot"},
        {bot + in + "incoming_priority=-0", "bot"},
        {bot + in + "incoming_priority=-1", nullptr},
        {bot + in + "incoming_priority=10000", "bot"},
        {bot + in + "incoming_priority=10001", nullptr},
        // URLs.
        {bot + "url=", "bot"},
        {bot + "url=https://bot.example/hook?x=1", "bot"},
        {bot + "url=https%3A%2F%2Fbot.example%2Fhook", "bot"},
        {bot + "url=http://bot.example/hook", nullptr},
        {bot + "url=https://", nullptr},
        {bot + "url=https:///hook", nullptr},
        {bot + "url=https://user:pw@bot.example/hook", nullptr},
        {bot + "url=https://bot.example/hook%23frag", nullptr},
        {bot + "url=bot.example/hook", nullptr},
        {bot + "url=https://bot.example/a+b", nullptr},  // the plus is a blank once decoded
        {bot + in + "incoming_url=", nullptr},
        {bot + in + "incoming_url=https://bot.example/in", "bot"},
        // Decoded values: controls refused, blanks allowed, UTF-8 only.
        {pub("/action/contact?name=a%0Ab"), nullptr},
        {pub("/action/contact?name=a%0ab"), nullptr},
        {pub("/action/contact?name=a%00"), nullptr},
        {pub("/action/contact?name=a%7F"), nullptr},
        {pub("/action/contact?name=a%09b"), nullptr},
        {pub("/action/contact?name=a%20b"), "contact"},
        {pub("/action/contact?name=%C3%A9"), "contact"},
        {pub("/action/contact?name=%c3%a9"), "contact"},
        {pub("/action/contact?name=%C3%28"), nullptr},
        {pub("/action/contact?name=%FF"), nullptr},
        {pub("/action/contact?name=%C0%AF"), nullptr},     // overlong "/"
        {pub("/action/contact?name=%ED%A0%80"), nullptr},  // a surrogate
        {pub("/action/contact?username%FF=a"), nullptr},
        {pub("/action/contact?name=%C2%85"), "contact"},  // C1 controls are outside the refused range
        // Empty query pieces are skipped; a key without "=" has the value "".
        {pub("/action/contact?&&username=a&"), "contact"},
        {pub("/action/contact?"), "contact"},
    };
    for (const auto& c : cases) {
        // Every row fails at the same source line, so the trace is what names the link concerned.
        SCOPED_TRACE(c.text);
        const auto link = ActionLink::parse(c.text);
        if (c.kind == nullptr) {
            EXPECT_FALSE(link.has_value());
        } else {
            // ASSERT rather than EXPECT, because reading through an empty optional is undefined
            // behaviour. A row that is wrongly refused ends the whole test here, and the rows
            // after it are not run.
            ASSERT_TRUE(link.has_value());
            EXPECT_EQ(link->kind(), c.kind);
        }
    }
}

// Bounds are tried at the last accepted value and, where the text has room, one step past it. The
// chat ids use the relative form, whose head takes only 12 characters. Each id adds 40 characters
// plus a separator, so 99 of them make 12 + 99 * 41 - 1 = 4070 characters, while a hundredth would
// make 4111 and break the limit of 4096.
TEST(ActionLinkTest, LimitsOnLengthAndRepeatedValues) {
    // "server" has no length limit of its own, so it carries the text to the limit.
    const std::string serverHead = pub("/action/contact?server=");
    // The limit covers the whole link, and 4096 itself is still allowed. The run of letters is no
    // usable origin, but parse accepts it: whether a server value names the right server is
    // decided later, by matchesServer.
    const std::string exact = serverHead + std::string(4096 - serverHead.size(), 'a');
    EXPECT_TRUE(ActionLink::parse(exact).has_value());
    EXPECT_FALSE(ActionLink::parse(exact + "a").has_value());

    // A plain letter is one unit, so these four lines give the bounds directly: 80 units for name
    // and 64 for username.
    EXPECT_TRUE(ActionLink::parse(pub("/action/contact?name=") + std::string(80, 'n')).has_value());
    EXPECT_FALSE(ActionLink::parse(pub("/action/contact?name=") + std::string(81, 'n')).has_value());
    EXPECT_TRUE(ActionLink::parse(pub("/action/contact?username=") + std::string(64, 'u')).has_value());
    EXPECT_FALSE(ActionLink::parse(pub("/action/contact?username=") + std::string(65, 'u')).has_value());
    // Lengths count UTF-16 units: 40 characters outside the BMP are 80 units, 41 are 82.
    EXPECT_TRUE(ActionLink::parse(pub("/action/contact?name=") + repeat("%F0%9F%98%80", 40, "")).has_value());
    // Each group of four escapes decodes to a single character that needs a surrogate pair. The
    // limit applies to the decoded value and not to the link text: 40 groups are 480 characters of
    // text and pass, while 41 groups decode to 82 units and exceed 80.
    EXPECT_FALSE(
        ActionLink::parse(pub("/action/contact?name=") + repeat("%F0%9F%98%80", 41, "")).has_value());
    // 80 two-byte characters are 80 units although they are 160 bytes.
    EXPECT_TRUE(ActionLink::parse(pub("/action/contact?name=") + repeat("%C3%A9", 80, "")).has_value());

    const std::string bot = pub("/action/bot?");
    EXPECT_TRUE(ActionLink::parse(bot + repeat("permission=p", 20)).has_value());
    // Identical permissions are neither refused nor merged before counting. Twenty copies of p
    // pass and the twenty-first fails, although only one distinct name is present.
    EXPECT_FALSE(ActionLink::parse(bot + repeat("permission=p", 21)).has_value());
    // Under the length limit no chat-id key can reach its 100 values; the most that fit still parse.
    EXPECT_TRUE(ActionLink::parse("/action/bot?" + repeat("chat_id=" + kId, 99)).has_value());
}

TEST(ActionLinkTest, ReadsValuesAsFormDecodedText) {
    // The query is split at & and at the first = of each piece before the values are decoded. That
    // is why %26 inside incoming_url becomes part of its value instead of starting a new key, and
    // why the later = signs stay in the value. incoming_url is accepted here because the same link
    // asks for messages.process_incoming.
    const auto link = ActionLink::parse(pub(
        "/action/bot?name=Helper+Bot%21&permission=chats.create&permission=x.y&url&"
        "permission=messages.process_incoming&permission=zeta&incoming_url=https://b.example/in?a=1%26b=2"));
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->value("name"), "Helper Bot!");
    // A repeated key keeps the order it has in the link, even with other keys in between.
    EXPECT_EQ(link->values("permission"),
              (std::vector<std::string>{"chats.create", "x.y", "messages.process_incoming", "zeta"}));
    EXPECT_EQ(link->value("url"), "");
    // value() gives an empty string both for a key without a value and for an absent key. values()
    // tells them apart: url is present and has one empty entry, while scope is absent and has
    // none.
    EXPECT_EQ(link->values("url"), std::vector<std::string>{""});
    EXPECT_EQ(link->value("incoming_url"), "https://b.example/in?a=1&b=2");
    EXPECT_EQ(link->value("scope"), "");
    EXPECT_TRUE(link->values("scope").empty());
    // An unknown permission does not make the link invalid. It is reported here in link order,
    // with chats.create and messages.process_incoming left out because they are known.
    EXPECT_EQ(link->unknownPermissions(), (std::vector<std::string>{"x.y", "zeta"}));

    // The plus must become a blank before the escapes are decoded. In the reverse order a%2Bb
    // would first turn into a+b and then lose its plus to a blank.
    const auto blank = ActionLink::parse(pub("/action/contact?name=Alice+Smith&username=a%2Bb"));
    ASSERT_TRUE(blank.has_value());
    EXPECT_EQ(blank->value("name"), "Alice Smith");
    EXPECT_EQ(blank->value("username"), "a+b");
    EXPECT_TRUE(blank->unknownPermissions().empty());
}

// The canonical text is what the desktop keeps as the pending link and parses again later.
TEST(ActionLinkTest, CanonicalTextIsNormalisedAndParsesToTheSameLink) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string host = publicLinkHost();
    // Scheme and host become lower case, and port 443, an empty port and empty user info
    // disappear, while port 8443 stays because it names another origin. Escapes get upper-case
    // digits, and one that stands for a plain letter is undone, so %61 becomes a. The escapes %2B
    // and %26 must stay: written bare, the first would read as a blank and the second would split
    // the value in two. A relative link stays relative and gains no host.
    const Case cases[] = {
        {"HTTPS://" + host + "/action/contact?username=a", "https://" + host + "/action/contact?username=a"},
        {"https://CHAT.Example.ORG:443/action/camera", "https://chat.example.org/action/camera"},
        {"https://chat.example.org:/action/camera", "https://chat.example.org/action/camera"},
        {"https://@chat.example.org/action/camera", "https://chat.example.org/action/camera"},
        {"https://chat.example.org:8443/action/camera", "https://chat.example.org:8443/action/camera"},
        {"/action/contact?name=%c3%a9&username=%61", "/action/contact?name=%C3%A9&username=a"},
        {pub("/action/contact?name=a%2Bb+c%26d"), pub("/action/contact?name=a%2Bb+c%26d")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const auto link = ActionLink::parse(c.in);
        ASSERT_TRUE(link.has_value());
        EXPECT_EQ(link->text(), c.out);
        // Canonical text has to be a fixed point. If a second pass changed it, a link that is kept
        // and parsed again would no longer equal the one first accepted.
        const auto again = ActionLink::parse(link->text());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->text(), c.out);
        // Equal text would not show that the first rewriting kept the meaning. Comparing the
        // decoded parameters of the link as written with those of its canonical text does.
        EXPECT_EQ(again->parameters(), link->parameters());
    }
}

// The look-alike hosts parse because their text is plain ASCII, escaped or in punycode; only the
// raw Cyrillic letter is already refused by the grammar. For these links matchesServer is the step
// that tells the hosts apart.
TEST(ActionLinkTest, MatchesOnlyTheSignedInServer) {
    const std::string server = "https://chat.example.org";
    const std::string host = publicLinkHost();
    struct Case {
        std::string link;
        std::string server;
        bool matches;
    };
    const Case cases[] = {
        // Relative and public links name their server only through "server".
        {"/action/camera", server, true},
        {"/action/camera", "https://other.example", true},
        {pub("/action/camera"), server, true},
        {"https://" + host + ":443/action/camera", server, true},
        {"https://" + host + ":8443/action/camera", server, false},
        {"https://" + host + ":80/action/camera", server, false},
        {"https://" + host + "./action/camera", server, false},  // not the public host: another server
        {"https://" + host + ".evil.example/action/camera", server, false},
        {"https://evil." + host + "/action/camera", server, false},
        // Look-alike hosts are other hosts: an escaped Cyrillic letter, a punycode name.
        {"https://t%D0%B0vik.example/action/camera", server, false},
        {"https://xn--tvik-5cd.example/action/camera", server, false},
        {"https://chat%2Eexample.org/action/camera", server, true},  // the same name, spelt escaped
        {pub("/action/camera?server=https://chat.example.org"), server, true},
        {pub("/action/camera?server=https://chat.example.org/"), server, true},
        {pub("/action/camera?server=https%3A%2F%2FCHAT.example.org%3A443"), server, true},
        {pub("/action/camera?server=https://chat.example.org:8443"), server, false},
        {pub("/action/camera?server=https://chat.example.org/api"), server, false},
        {pub("/action/camera?server=https://chat.example.org/?x=1"), server, false},
        {pub("/action/camera?server=https://chat.example.org%23"), server, false},
        {pub("/action/camera?server=https://u@chat.example.org"), server, false},
        {pub("/action/camera?server=http://chat.example.org"), server, false},
        {pub("/action/camera?server=https://"), server, false},
        {pub("/action/camera?server=https:///"), server, false},
        {pub("/action/camera?server=chat.example.org"), server, false},
        {pub("/action/camera?server=https://other.example"), server, false},
        {"/action/camera?server=https://other.example", server, false},
        // A link on another host must be on the signed-in server, and so must its "server".
        {"https://chat.example.org/action/camera", server, true},
        {"https://Chat.Example.Org:443/action/camera", server, true},
        {"https://chat.example.org:8443/action/camera", server, false},
        {"https://chat.example.org:8443/action/camera", server + ":8443", true},
        {"https://other.example/action/camera", server, false},
        {"https://other.example/action/camera?server=https://chat.example.org", server, false},
        {"https://chat.example.org/action/camera?server=https://other.example", server, false},
        {"https://[::1]:4433/action/camera", "https://[::1]:4433", true},
        {"https://[::1]:4433/action/camera", "https://127.0.0.1:4433", false},
        // The default server answers under two origins that are one server.
        {client_adapters::defaultApiUrl() + "/action/camera", server_identity::defaultServerAlias(), true},
        {pub("/action/camera?server=" + client_adapters::defaultApiUrl()),
         server_identity::defaultServerAlias(), true},
        // An unusable signed-in origin matches nothing.
        {"/action/camera", "not a uri", false},
        {"/action/camera", "http://chat.example.org", false},
    };
    for (const auto& c : cases) {
        // The same link appears with different servers, so the trace needs both to identify a row.
        SCOPED_TRACE(c.link + " @ " + c.server);
        const auto link = ActionLink::parse(c.link);
        // Rows that must not match still have to parse. This way a false result below comes from
        // matchesServer and not from a link that was refused earlier.
        ASSERT_TRUE(link.has_value());
        // The signed-in origin is checked even if the link names no server: /action/camera fits
        // any usable https origin, but gives false for plain http or for text that is no URI.
        EXPECT_EQ(link->matchesServer(c.server), c.matches);
    }
}

TEST(ActionLinkTest, ContactLinkNamesTheUserAndTheServer) {
    const auto plain = contactActionLink("alice", "", "https://Chat.Example.org:443/");
    ASSERT_TRUE(plain.has_value());
    // An empty name is left out instead of being written as an empty key. The server is normalised
    // first, losing its capitals, port 443 and closing slash, and then escaped, so its colon and
    // slashes appear as %3A and %2F.
    EXPECT_EQ(*plain, pub("/action/contact?username=alice&server=https%3A%2F%2Fchat.example.org"));

    // These values hold characters with a meaning of their own in a link. Left bare, & would start
    // a new key, + would read as a blank, # would make the link a refused one, and so would the
    // blanks and the non-ASCII letter. Reading the values back through parse shows that each one
    // survives the escaping.
    const auto named = contactActionLink("a+b&c=d", "Ünal Smith / #1", "https://chat.example.org:8443");
    ASSERT_TRUE(named.has_value());
    const auto link = ActionLink::parse(*named);
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->kind(), "contact");
    EXPECT_EQ(link->value("username"), "a+b&c=d");
    EXPECT_EQ(link->value("name"), "Ünal Smith / #1");
    EXPECT_EQ(link->value("server"), "https://chat.example.org:8443");
    // The port is part of the server's identity, so a link built for 8443 does not match the same
    // host on the default port.
    EXPECT_TRUE(link->matchesServer("https://chat.example.org:8443"));
    EXPECT_FALSE(link->matchesServer("https://chat.example.org"));

    // Stricter than the parser, which accepts a contact link that has no username at all.
    EXPECT_FALSE(contactActionLink("", "Alice", "https://chat.example.org").has_value());
    // The server must be an https origin with a host and without user info. Otherwise the result
    // is empty; no link is built with the server key dropped.
    EXPECT_FALSE(contactActionLink("alice", "", "http://chat.example.org").has_value());
    EXPECT_FALSE(contactActionLink("alice", "", "https://u@chat.example.org").has_value());
    EXPECT_FALSE(contactActionLink("alice", "", "https:///").has_value());
    // One past the parser's limits of 64 for username and 80 for name. Links carrying these values
    // would be refused by parse, so none is handed out.
    EXPECT_FALSE(contactActionLink(std::string(65, 'a'), "", "https://chat.example.org").has_value());
    EXPECT_FALSE(contactActionLink("alice", std::string(81, 'n'), "https://chat.example.org").has_value());
    // Escaping cannot rescue a control character or invalid UTF-8, because parse checks the
    // decoded value: %0A and %FF are refused in the grammar table as well.
    EXPECT_FALSE(contactActionLink("alice", "line\nbreak", "https://chat.example.org").has_value());
    EXPECT_FALSE(contactActionLink("alice", "\xff", "https://chat.example.org").has_value());
}

}  // namespace
}  // namespace tavik
