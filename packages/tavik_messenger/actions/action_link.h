#pragma once

// Action links: small URLs that ask the messenger to do one thing (add a contact, set up a bot, join a
// community; location and camera links parse but are refused by the handler). Every such text, whatever
// its source, passes through ActionLink::parse, which accepts only the action grammar.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/url/url.hpp>

namespace tavik {

class ActionLink {
public:
    // Query key -> all of its values in link order, form-decoded (UTF-8 escapes, "+" as a blank).
    using Parameters = std::map<std::string, std::vector<std::string>, std::less<>>;

    // The link, or nullopt for every text that breaks the grammar. Never throws for bad text.
    static std::optional<ActionLink> parse(std::string_view text);

    // The parsed link in normal form: lowercase scheme and host, no default or empty port, no empty user
    // info, percent escapes in one form. Its text is the link's canonical text and parses to the same link.
    const boost::urls::url& uri() const { return uri_; }
    std::string text() const { return std::string(uri_.buffer()); }
    // "contact", "bot", "community", "location" or "camera".
    const std::string& kind() const { return kind_; }
    const Parameters& parameters() const { return parameters_; }

    // All values of the key, empty when absent.
    const std::vector<std::string>& values(std::string_view key) const;
    // The first value of the key, "" when absent.
    const std::string& value(std::string_view key) const;
    // The permission values outside the known bot permissions, in link order.
    std::vector<std::string> unknownPermissions() const;
    // Whether the link belongs to the signed-in server whose origin is `serverUri`.
    bool matchesServer(std::string_view serverUri) const;

private:
    ActionLink(boost::urls::url uri, std::string kind, Parameters parameters)
        : uri_(std::move(uri)), kind_(std::move(kind)), parameters_(std::move(parameters)) {}

    boost::urls::url uri_;
    std::string kind_;
    Parameters parameters_;
};

// The canonical contact link of a user on the public link host, naming the server by its origin; nullopt
// when the user name is empty, the server is not an https origin or the result breaks the grammar (for
// example a user name over 64 or a display name over 80 characters).
std::optional<std::string> contactActionLink(std::string_view username, std::string_view name,
                                             std::string_view serverUri);

namespace action_link {

// The host name of the product's public links (a build setting), lowercase.
std::string publicLinkHost();

// The eight permissions a bot link may ask for that this client knows.
const std::vector<std::string>& knownPermissions();

}  // namespace action_link

}  // namespace tavik
