/*
 * Pins down which server addresses are accepted, in what form they come out, and when two
 * addresses mean the same server. normalizeServerUrl either returns a bare HTTPS origin or throws.
 * The default server goes by two origins, and the functions of server_identity translate between
 * them in both directions.
 */
#include "tavik_messenger/api/server_identity.h"

#include <gtest/gtest.h>

#include "message_pipeline/core/errors.h"
#include "tavik_messenger/api/client_adapters.h"

namespace tavik {
namespace {

using client_adapters::defaultApiUrl;
using client_adapters::normalizeServerUrl;
using server_identity::defaultServerAlias;

TEST(ServerIdentityTest, NormalisesAcceptableOrigins) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Blanks and a final slash are dropped, scheme and host become lower case, and port 443
    // disappears because it is the default for HTTPS, while 8443 stays. The alias of the default
    // server comes out as its API address.
    const Case cases[] = {
        {"  HTTPS://Chat.Example.ORG/  ", "https://chat.example.org"},
        {"https://chat.example.org:443", "https://chat.example.org"},
        {"https://chat.example.org:8443/", "https://chat.example.org:8443"},
        {"https://127.0.0.1:4433", "https://127.0.0.1:4433"},
        {"https://[::1]:4433", "https://[::1]:4433"},
        {defaultServerAlias(), defaultApiUrl()},
        {defaultServerAlias() + "/", defaultApiUrl()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(normalizeServerUrl(c.in), c.out);
    }
}

TEST(ServerIdentityTest, RefusesAnythingButABareHttpsOrigin) {
    // A lone "?" or "#" is refused too, although the query or fragment after it is empty.
    const char* refused[] = {
        "http://chat.example.org",
        "https://chat.example.org/api",
        "https://chat.example.org?",
        "https://chat.example.org/?a=1",
        "https://chat.example.org#",
        "https://user@chat.example.org",
        "https://user:pw@chat.example.org",
        "ftp://chat.example.org",
        "chat.example.org",
        "https://",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        try {
            normalizeServerUrl(text);
            // Reached only if nothing was thrown. It marks the test as failed but lets the loop go
            // on to the remaining addresses.
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentError& e) {
            EXPECT_STREQ(e.what(), "Use HTTPS server origin");
        } catch (const FormatError&) {
            // not a URI at all: also refused
        }
    }
}

TEST(ServerIdentityTest, BothDefaultOriginsAreOneServer) {
    // Identity maps to the alias, while serverEndpoint below goes the other way, to the address
    // that is connected to. A foreign server is its own identity.
    EXPECT_EQ(server_identity::serverIdentity(defaultApiUrl()), defaultServerAlias());
    EXPECT_EQ(server_identity::serverIdentity(defaultServerAlias()), defaultServerAlias());
    EXPECT_TRUE(server_identity::sameServer(defaultApiUrl(), defaultServerAlias()));
    EXPECT_EQ(server_identity::serverIdentity("https://other.example"), "https://other.example");
    EXPECT_FALSE(server_identity::sameServer("https://other.example", defaultApiUrl()));
    EXPECT_EQ(server_identity::serverEndpoint(defaultServerAlias()), defaultApiUrl());
}

}  // namespace
}  // namespace tavik
