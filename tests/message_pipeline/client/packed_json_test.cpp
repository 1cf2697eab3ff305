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

// Values packed together share blocks of up to packed_json::kBlockBytes: each must still read as its source,
// across block ends and for a value larger than a block, and each source may be freed as soon as it is packed.
TEST(PackedJsonTest, ValuesPackedTogetherReadAsTheirSourcesAcrossBlocks) {
    bj::array sources;
    for (int i = 0; i < 600; ++i) {
        bj::value message = bj::parse(kMessage);
        message.as_object()["sequence"] = i;
        message.as_object()["body"] = std::string(static_cast<std::size_t>(i % 7) * 97, 'b');
        sources.push_back(std::move(message));
        if (i % 50 == 0) sources.push_back(i);  // a scalar between them
        if (i == 300) sources.emplace_back(bj::string(packed_json::kBlockBytes + 1000, 'L'));
    }
    sources.emplace_back(bj::array{});
    const std::string expected = json::compact(sources);

    std::vector<const bj::value*> items;
    for (const auto& item : sources) items.push_back(&item);
    std::vector<std::size_t> freed;
    std::vector<FrozenJson> packed = FrozenJson::packedAll(items, [&](std::size_t i) {
        freed.push_back(i);
        sources[i] = nullptr;
    });
    ASSERT_EQ(packed.size(), sources.size());
    ASSERT_EQ(freed.size(), sources.size());
    for (std::size_t i = 0; i < freed.size(); ++i) EXPECT_EQ(freed[i], i);

    // Dropping every other value leaves the rest intact in the blocks they share.
    std::string joined = "[";
    for (std::size_t i = 0; i < packed.size(); ++i) joined += (i ? "," : "") + packed[i].text();
    EXPECT_EQ(joined + "]", expected);
    const bj::array whole = bj::parse(expected).as_array();
    for (std::size_t i = 0; i < packed.size(); i += 2) packed[i] = FrozenJson();
    for (std::size_t i = 1; i < packed.size(); i += 2) EXPECT_EQ(packed[i].value(), whole[i]) << i;
}

}  // namespace
}  // namespace tavik
