#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "message_pipeline/client/frozen_json.h"
#include "message_pipeline/client/packed_json.h"
#include "message_pipeline/core/json.h"

namespace tavik {
namespace {

namespace bj = boost::json;

const char* const kMessage =
    R"({"id":"4f6c0b2a9d1e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f3a","sequence":42,)"
    R"("sender_id":"bob","chat_id":"c0000000000000000000000000000000","metadata_only":false,"score":2.5,)"
    R"("content":{"version":1,"content_type":"text/plain; charset=utf-8","body":"aGVsbG8gd29ybGQ=",)"
    R"("transforms":[{"name":"dh","nonce":"AAECAwQFBgcICQoL"},null,"x"]},"created_at":"2026-12-17T07:00:00.000Z"})";

TEST(PackedJsonTest, APackedValueIsTheSameValueInKeyOrder) {
    for (const char* text : {kMessage, R"("a string longer than the inline part of a string")", "[]", "{}",
                             R"("")", "7", "null", R"([[[{"deep":[1,2,{"x":"y"}]}]]])"}) {
        SCOPED_TRACE(text);
        const bj::value source = bj::parse(text);
        const FrozenJson packed = FrozenJson::packed(source);
        EXPECT_EQ(packed.value(), source);
        EXPECT_EQ(packed.text(), json::compact(source));
    }
}

// Boost.JSON copies a value with its source's memory: copies of a packed value must get memory of their own
// that they may change and that outlives the packed value, also when made on several threads at once.
TEST(PackedJsonTest, CopiesOfAPackedValueAreIndependentAndOutliveIt) {
    std::vector<bj::value> copies;
    {
        const FrozenJson packed = FrozenJson::packed(bj::parse(kMessage));
        std::vector<std::thread> threads;
        std::vector<bj::value> made(4);
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&, i] {
                for (int n = 0; n < 200; ++n) {
                    bj::value copy = packed.value();
                    copy.as_object()["body"] = std::string(100, static_cast<char>('a' + i));
                    made[i] = std::move(copy);
                }
            });
        }
        for (auto& thread : threads) thread.join();
        copies = std::move(made);
        copies.push_back(packed.value());
        copies.back().as_object()["content"].as_object()["transforms"].as_array().push_back("added");
        EXPECT_EQ(packed.text(), json::compact(bj::parse(kMessage))) << "a copy changed the packed value";
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(copies[i].at("body").as_string(), std::string(100, static_cast<char>('a' + i)));
        EXPECT_EQ(copies[i].at("sequence").as_int64(), 42);
    }
    EXPECT_EQ(copies.back().at("content").at("transforms").as_array().size(), 4u);
    EXPECT_EQ(copies.back().at("id").as_string(), bj::parse(kMessage).at("id").as_string());
}

}  // namespace
}  // namespace tavik
