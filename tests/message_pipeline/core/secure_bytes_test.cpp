/*
 * Checks a byte buffer class for secrets: how it is built, copied, moved, compared and wiped. Two
 * helpers carry most assertions, one comparing a buffer with expected bytes and the other defining
 * what empty means. The ownership tests record raw data pointers before a copy, move or adopt and
 * compare them afterwards, because content alone can't tell a transferred buffer from a duplicated
 * one. Order matters there: a pointer has to be captured before the operation that empties its
 * owner.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "message_pipeline/core/secure_bytes.h"

namespace tavik {
namespace {

const Bytes kKey{0x10, 0x20, 0x30, 0x40, 0x50};
const Bytes kOther{0xaa, 0xbb};

// The four-iterator form of std::equal also compares lengths, so a shorter or longer buffer gives
// false instead of reading past the end of expected.
bool holds(const SecureBytes& s, const Bytes& expected) {
    return std::equal(s.view().begin(), s.view().end(), expected.begin(), expected.end());
}

// Empty is stricter than a size of zero: data() must be null as well, so a cleared or moved-from
// object that still pointed at a buffer would fail.
bool isEmpty(const SecureBytes& s) {
    return s.empty() && s.size() == 0 && s.data() == nullptr && s.view().empty();
}

TEST(SecureBytesTest, ConstructsZeroedOrFromBytes) {
    const SecureBytes zeroed(4);
    EXPECT_TRUE(holds(zeroed, Bytes(4, 0)));
    EXPECT_TRUE(holds(SecureBytes(ByteView(kKey)), kKey));
    EXPECT_TRUE(isEmpty(SecureBytes()));
    EXPECT_TRUE(isEmpty(SecureBytes(std::size_t{0})));
    EXPECT_EQ(SecureBytes(ByteView(kKey)).toBytes(), kKey);
    EXPECT_EQ(SecureBytes(asBytes("pass")).asStringView(), "pass");
}

TEST(SecureBytesTest, CopiesAreDeepAndEqualByContent) {
    SecureBytes original{ByteView(kKey)};
    SecureBytes copy(original);
    EXPECT_TRUE(copy == original);
    EXPECT_NE(copy.data(), original.data());
    // Turns the first byte from 0x10 into 0xef in the copy only; if the two shared storage, the
    // check on original below would fail.
    copy[0] ^= 0xff;
    EXPECT_FALSE(copy == original);
    EXPECT_TRUE(holds(original, kKey));

    SecureBytes target{ByteView(kOther)};
    target = original;
    EXPECT_TRUE(holds(target, kKey));
    EXPECT_NE(target.data(), original.data());
    // Assigning through a reference makes this a self-assignment. An operator= that released its
    // buffer before copying from the source would lose the bytes here.
    const SecureBytes& alias = target;
    target = alias;
    EXPECT_TRUE(holds(target, kKey));
}

TEST(SecureBytesTest, MovingTransfersTheBufferAndEmptiesTheSource) {
    SecureBytes source{ByteView(kKey)};
    const std::uint8_t* buffer = source.data();
    SecureBytes moved(std::move(source));
    EXPECT_EQ(moved.data(), buffer);
    EXPECT_TRUE(holds(moved, kKey));
    EXPECT_TRUE(isEmpty(source));

    SecureBytes target{ByteView(kOther)};
    target = std::move(moved);
    EXPECT_EQ(target.data(), buffer);
    EXPECT_TRUE(holds(target, kKey));
    EXPECT_TRUE(isEmpty(moved));

    SecureBytes& alias = target;
    target = std::move(alias);
    EXPECT_TRUE(holds(target, kKey));
}

TEST(SecureBytesTest, AdoptTakesTheBytesAndWipesTheSource) {
    Bytes plain = kKey;
    const std::uint8_t* storage = plain.data();
    const SecureBytes adopted = SecureBytes::adopt(plain);
    EXPECT_TRUE(holds(adopted, kKey));
    EXPECT_NE(adopted.data(), storage);
    EXPECT_TRUE(plain.empty());
    // clear() keeps the vector's allocation, so the old storage can still be looked at.
    ASSERT_GE(plain.capacity(), kKey.size());
    EXPECT_TRUE(std::all_of(storage, storage + kKey.size(), [](std::uint8_t b) { return b == 0; }));
}

TEST(SecureBytesTest, ClearAndWipe) {
    SecureBytes secret{ByteView(kKey)};
    secret.clear();
    EXPECT_TRUE(isEmpty(secret));

    Bytes buffer = kKey;
    secureWipe(buffer.data(), buffer.size());
    EXPECT_EQ(buffer, Bytes(kKey.size(), 0));
    // A null pointer with length zero must be accepted, since that is what an empty buffer's
    // data() and size() give.
    secureWipe(nullptr, 0);
}

TEST(SecureBytesTest, EqualityComparesSizeAndContent) {
    EXPECT_TRUE(SecureBytes() == SecureBytes());
    EXPECT_TRUE(SecureBytes() == SecureBytes(std::size_t{0}));
    // The right side is a four-byte prefix of the five-byte key, so only the size differs.
    EXPECT_FALSE(SecureBytes(ByteView(kKey)) == SecureBytes(ByteView(kKey).first(4)));
    EXPECT_FALSE(SecureBytes(ByteView(kKey)) == SecureBytes());
    EXPECT_TRUE(SecureBytes(std::size_t{3}) == SecureBytes(ByteView(Bytes(3, 0))));
}

}  // namespace
}  // namespace tavik
