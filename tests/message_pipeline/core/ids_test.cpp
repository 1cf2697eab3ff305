/*
 * Checks that generated ids have the expected shape and do not repeat, and that near misses are
 * refused.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "message_pipeline/core/ids.h"

namespace tavik::ids {
namespace {

TEST(IdsTest, NewIdsAreDistinctLowercaseHexOf32) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string id = newId();
        EXPECT_TRUE(isId(id)) << id;
        seen.insert(id);
    }
    // A set drops duplicates, so its size matches the number of rounds only if no id came twice.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(IdsTest, IsIdRefusesOtherShapes) {
    const std::string good = "0123456789abcdef0123456789abcdef";
    // Confirmed first, so that the refusals below can be put down to the changes made to this
    // string.
    ASSERT_TRUE(isId(good));
    for (const std::string& bad : std::vector<std::string>{
             std::string(),
             good.substr(1),                      // 31 characters
             good + "0",                          // 33 characters
             "0123456789ABCDEF0123456789abcdef",  // uppercase
             "0123456789abcdeg0123456789abcdef",  // not hex
             "0123456789abcdef 123456789abcdef",  // space
         }) {
        EXPECT_FALSE(isId(bad)) << bad;
    }
}

}  // namespace
}  // namespace tavik::ids
