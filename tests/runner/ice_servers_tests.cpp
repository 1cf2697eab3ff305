#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ice_servers.h"

namespace tavik::runner {
namespace {

using Addresses = std::vector<std::string>;

TEST(IceServersTest, StunAndTurnEntriesBecomeAddressesWithTheCredentialsEncoded) {
    EXPECT_EQ(ice_servers::addresses(R"({"iceServers":[{"urls":"stun:stun.example.org:3478"}]})"),
              Addresses{"stun://stun.example.org:3478"});
    EXPECT_EQ(ice_servers::addresses(
                  R"({"iceServers":[{"urls":["turn:turn.example.org:3478?transport=udp","turns://turn.example.org"],
                      "username":"u s@r","credential":"p:w/d"},{"urls":["stun:[::1]:3478","http://web.example"]}]})"),
              (Addresses{"turn://u%20s%40r:p%3Aw%2Fd@turn.example.org:3478",
                         "turns://u%20s%40r:p%3Aw%2Fd@turn.example.org", "stun://[::1]:3478"}));
    EXPECT_EQ(ice_servers::addresses("not json"), Addresses{});
}

// Only a host with an optional port follows the scheme: anything else could move the host or the
// credentials once webrtcbin reads the address.
TEST(IceServersTest, AnAddressThatIsNoPlainHostAndPortIsLeftOut) {
    for (const std::string url : {"stun:", "stun://", "stun:host/path", "stun:host#frag", "stun:host:port",
                                  "stun:user@host", "turn:evil@host:1", "turn:host:1/x", "turns:a b", "turns:@host", "stun:@host"}) {
        const std::string json =
            R"({"iceServers":[{"urls":")" + url + R"(","username":"u","credential":"c"},{"urls":"stun:ok.example"}]})";
        EXPECT_EQ(ice_servers::addresses(json), Addresses{"stun://ok.example"}) << url;
    }
}

}  // namespace
}  // namespace tavik::runner
