// The sample reader that the sound tests share: a capture arrives in chunks of any size, odd and empty ones
// included, and a trailing odd byte is no sample.
#include <QByteArray>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/tone_check.h"

namespace tavik::test {
namespace {

TEST(SamplesOf, ReadsWholeLittleEndianSamplesOfChunksOfAnySize) {
    struct Case {
        QByteArray chunk;
        std::vector<std::int16_t> samples;
    };
    const std::vector<Case> cases = {
        {QByteArray(), {}},
        {QByteArray("\x01", 1), {}},
        {QByteArray("\x01\x02", 2), {0x0201}},
        {QByteArray("\xff\x7f\x00\x80\x05", 5), {32767, -32768}},
    };
    for (const Case& c : cases) EXPECT_EQ(samplesOf(c.chunk), c.samples) << c.chunk.toHex().toStdString();
}

}  // namespace
}  // namespace tavik::test
