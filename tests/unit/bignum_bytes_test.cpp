// The private LibTomMath reads and writes unsigned big-endian bytes in one
// pass (scripts/patches/libtommath). Its numbers must be the ones the
// library's original code gives: a shift of the whole number by 8 bits and
// an add a byte in, a division by 256 a byte out, made here with its own
// primitives.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <tommath.h>

namespace {

struct Number {
    Number() { EXPECT_EQ(mp_init(&n), MP_OKAY); }
    ~Number() { mp_clear(&n); }
    mp_int n;
};

void ReadAByteAtATime(const std::vector<unsigned char>& bytes, mp_int* out) {
    mp_zero(out);
    for (const unsigned char byte : bytes) {
        ASSERT_EQ(mp_mul_2d(out, 8, out), MP_OKAY);
        ASSERT_EQ(mp_add_d(out, byte, out), MP_OKAY);
    }
}

std::vector<unsigned char> WriteAByteAtATime(const mp_int* in) {
    std::vector<unsigned char> bytes(mp_ubin_size(in));
    Number t;
    EXPECT_EQ(mp_copy(in, &t.n), MP_OKAY);
    for (std::size_t x = bytes.size(); x-- > 0;) {
        bytes[x] = static_cast<unsigned char>(t.n.dp[0] & 255u);
        EXPECT_EQ(mp_div_2d(&t.n, 8, &t.n, nullptr), MP_OKAY);
    }
    return bytes;
}

TEST(BignumBytesTest, OnePassGivesTheNumbersOfAByteAtATime) {
    std::uint32_t seed = 5;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<unsigned char>(seed >> 16);
    };
    // Every length up to past a 4096-bit number; all ones, leading zeros,
    // a single top bit, and random bytes.
    for (std::size_t size = 0; size <= 520; ++size) {
        for (int kind = 0; kind < 4; ++kind) {
            SCOPED_TRACE(testing::Message() << size << " bytes, kind " << kind);
            std::vector<unsigned char> bytes(size);
            for (std::size_t i = 0; i < size; ++i) {
                bytes[i] = kind == 0   ? 0xFF
                           : kind == 1 ? (i < size / 3 ? 0 : next())
                           : kind == 2 ? (i == 0 ? 0x80 : 0)
                                       : next();
            }
            Number fast, slow;
            ASSERT_EQ(mp_from_ubin(&fast.n, bytes.data(), bytes.size()), MP_OKAY);
            ReadAByteAtATime(bytes, &slow.n);
            ASSERT_EQ(mp_cmp(&fast.n, &slow.n), MP_EQ);
            EXPECT_EQ(fast.n.used, slow.n.used);

            std::vector<unsigned char> written(mp_ubin_size(&fast.n) + 3, 0xAA);
            std::size_t count = 0;
            ASSERT_EQ(mp_to_ubin(&fast.n, written.data(), written.size(), &count), MP_OKAY);
            written.resize(count);
            EXPECT_EQ(written, WriteAByteAtATime(&slow.n));
            if (count > 0) {
                EXPECT_EQ(mp_to_ubin(&fast.n, written.data(), count - 1, &count), MP_BUF);
            }
        }
    }
}

// A number read into an integer that held a longer one is that number
// alone: no digit of the old one stays.
TEST(BignumBytesTest, ReadingIntoALargerNumberLeavesNothingOfIt) {
    Number n, expected;
    const std::vector<unsigned char> big(300, 0xFF), small = {0x01, 0x02, 0x03};
    ASSERT_EQ(mp_from_ubin(&n.n, big.data(), big.size()), MP_OKAY);
    ASSERT_EQ(mp_from_ubin(&n.n, small.data(), small.size()), MP_OKAY);
    mp_set_l(&expected.n, 0x010203);
    EXPECT_EQ(mp_cmp(&n.n, &expected.n), MP_EQ);
}

}  // namespace
