// Reading a private key's JSON Web Key: no memory that held part of it goes back to the heap unwiped.

#include "message_pipeline/dh/secret_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "dh_fixtures.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace tavik {
namespace {

// Remembers, for every block handed back, whether it was all zeros.
class CheckingResource : public secret_json::WipingResource {
public:
    std::size_t released = 0;
    std::size_t dirty = 0;

protected:
    void release(void* p, std::size_t bytes, std::size_t alignment) override {
        ++released;
        const auto* b = static_cast<const unsigned char*>(p);
        if (std::any_of(b, b + bytes, [](unsigned char c) { return c != 0; })) ++dirty;
        WipingResource::release(p, bytes, alignment);
    }
};

TEST(SecretJson, EveryBlockOfAParsedKeyIsWipedBeforeItIsFreed) {
    const auto jwk = crypto::P256PrivateKey::fromScalar(Bytes(32, 0x11)).toJwk();
    const std::string text = json::compact(jwk);
    CheckingResource resource;
    {
        const boost::json::value parsed = secret_json::parse(text, resource);
        ASSERT_TRUE(parsed.is_object());
        EXPECT_EQ(parsed.get_object().at("d"), jwk.at("d"));
        // The scalar's text lives in memory of the resource, not of the default heap.
        EXPECT_EQ(parsed.get_object().at("d").get_string().storage().get(), &resource);
    }
    EXPECT_GT(resource.released, 0u);
    EXPECT_EQ(resource.dirty, 0u);
}

TEST(SecretJson, MalformedTextIsRefusedWithoutEchoAndStillWiped) {
    const std::string text = R"({"kty":"EC","d":"c2VjcmV0LXNjYWxhci12YWx1ZS10aGF0LWlzLWxvbmc",)";
    CheckingResource resource;
    try {
        secret_json::parse(text, resource);
        ADD_FAILURE() << "accepted";
    } catch (const FormatError& e) {
        EXPECT_EQ(std::strstr(e.what(), "c2Vj"), nullptr);
    }
    EXPECT_EQ(resource.dirty, 0u);
}

}  // namespace
}  // namespace tavik
