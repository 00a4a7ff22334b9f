// The portable checked arithmetic must give exactly what the compiler's builtins and 128-bit
// integers give, since a Windows build without them runs the portable code.
#include "Quorlen/Utils/CheckedMath.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace Quorlen::Utils {
namespace {

#if !defined(QUORLEN_HAS_OVERFLOW_BUILTINS) || !defined(QUORLEN_HAS_INT128)
#error "these tests compare the portable code with the builtins and need a compiler that has them"
#endif

// The range is lopsided: negating kMin gives 2^63, one more than kMax. Several cases below turn on
// that single value.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Edge values of T: its ends, one inside each end, around zero, and halfway values.
template <class T>
std::vector<T> EdgeValues() {
    constexpr T lo = std::numeric_limits<T>::min();
    constexpr T hi = std::numeric_limits<T>::max();
    // The halfway values sit on both sides of the doubling limit. For int32_t, 1073741823 * 2 =
    // 2147483646 fits, while 1073741824 * 2 = 2147483648 does not.
    std::vector<T> values = {lo, T(lo + 1), T(hi - 1), hi, T(hi / 2), T(hi / 2 + 1),
                             0,  1,         2,         3,  10};
    if constexpr (std::is_signed_v<T>) {
        // The negative limit lies one further out than the positive one: doubling lo / 2 gives
        // exactly lo and fits, doubling lo / 2 - 1 gives lo - 2 and overflows.
        values.insert(values.end(), {T(-1), T(-2), T(-10), T(lo / 2), T(lo / 2 - 1)});
    }
    return values;
}

// Runs each ordered pair, since a - b and b - a overflow in different places. The stored value is
// compared as well as the flag: the builtins store the wrapped result even when they report
// overflow, and callers may rely on it.
template <class T>
void ExpectPortableMatchesBuiltins() {
    for (const T a : EdgeValues<T>()) {
        for (const T b : EdgeValues<T>()) {
            T builtin{}, portable{};
            const bool builtinAdd = __builtin_add_overflow(a, b, &builtin);
            EXPECT_EQ(Detail::AddOverflowsPortable(a, b, &portable), builtinAdd) << a << " + " << b;
            EXPECT_EQ(portable, builtin) << a << " + " << b;
            const bool builtinSub = __builtin_sub_overflow(a, b, &builtin);
            EXPECT_EQ(Detail::SubOverflowsPortable(a, b, &portable), builtinSub) << a << " - " << b;
            EXPECT_EQ(portable, builtin) << a << " - " << b;
            const bool builtinMul = __builtin_mul_overflow(a, b, &builtin);
            EXPECT_EQ(Detail::MulOverflowsPortable(a, b, &portable), builtinMul) << a << " * " << b;
            EXPECT_EQ(portable, builtin) << a << " * " << b;
        }
    }
}

TEST(CheckedMath, PortableOverflowChecksMatchTheBuiltinsOnEdgeValues) {
    ExpectPortableMatchesBuiltins<int64_t>();
    ExpectPortableMatchesBuiltins<int32_t>();
    ExpectPortableMatchesBuiltins<uint64_t>();
    ExpectPortableMatchesBuiltins<uint32_t>();
}

TEST(CheckedMath, PortableMulDivMatchesInt128OnEdgeValues) {
    std::vector<int64_t> values = EdgeValues<int64_t>();
    // 2^32 and 2^32 - 1 lie on the border between the 32-bit halves of a 64-bit number, where a
    // multiplication done in halves has to carry. 3037000499 is the largest integer whose square
    // fits in int64_t; the square of 3037000500 does not.
    values.insert(values.end(), {7, -7, 1000000, -1000000, 48000, 10000000, 4294967296LL,
                                 -4294967296LL, 4294967295LL, 3037000499LL, 3037000500LL});
    for (const Rounding rounding : {Rounding::TowardZero, Rounding::NearestAwayFromZero}) {
        for (const int64_t a : values) {
            for (const int64_t b : values) {
                // The divisors include 0, kMin and -1, so both versions must also agree on what
                // they refuse. With 27 values this makes 27^3 * 2 = 39366 comparisons.
                for (const int64_t divisor : values) {
                    EXPECT_EQ(Detail::MulDivPortable(a, b, divisor, rounding),
                              Detail::MulDivInt128(a, b, divisor, rounding))
                        << a << " * " << b << " / " << divisor << " rounding "
                        << static_cast<int>(rounding);
                }
            }
        }
    }
}

// The same expectations worked out by hand, so that the two versions cannot agree on a wrong
// answer.
TEST(CheckedMath, MulDivRoundsAndRefusesWhatDoesNotFit) {
    // An empty expected value means refusal, either for a zero divisor or for a quotient outside
    // int64_t. The size of the product alone is no reason to refuse: kMax * 2 / 2 gives kMax,
    // while kMax * 2 / 1 gives nothing.
    struct Case {
        int64_t a, b, divisor;
        Rounding rounding;
        std::optional<int64_t> expected;
    };
    constexpr Rounding zero = Rounding::TowardZero;
    // Halves move away from zero on both sides: 7 / 2 = 3.5 becomes 4 and -7 / 2 = -3.5 becomes
    // -4. Likewise kMax / 2 = 2^62 - 0.5 becomes 2^62, written as kMax / 2 + 1 in the table.
    constexpr Rounding nearest = Rounding::NearestAwayFromZero;
    const Case cases[] = {
        {7, 1, 2, zero, 3},
        {-7, 1, 2, zero, -3},
        {7, -1, -2, zero, 3},
        {7, 1, 2, nearest, 4},
        {-7, 1, 2, nearest, -4},
        {5, 1, 3, nearest, 2},  // 1.67
        {4, 1, 3, nearest, 1},  // 1.33
        {-4, 1, 3, nearest, -1},
        {kMax, kMax, kMax, zero, kMax},
        {kMin, kMax, kMax, zero, kMin},
        {kMin, kMin, kMin, zero, kMin},
        {kMin, 1, -1, zero, std::nullopt},  // 2^63
        {kMin, -1, 1, zero, std::nullopt},
        {kMin, 1, 1, zero, kMin},
        {kMax, 2, 1, zero, std::nullopt},
        {kMax, 2, 2, zero, kMax},
        {kMax, 1, 2, nearest, kMax / 2 + 1},
        {int64_t{1} << 32, int64_t{1} << 32, 1, zero, std::nullopt},  // 2^64
        {1, 1, 0, zero, std::nullopt},
        {0, kMax, 0, zero, std::nullopt},
        // 48 kHz over a second and over the longest time: samples of a hostile duration.
        {48000, 1000000, 1000000, zero, 48000},
        {48000, kMax, 1000000, zero, 442721857769029238},  // 0.048 (2^63 - 1)
        {48000, kMax, 1000, zero, std::nullopt},
        // The product needs 84 bits, the quotient fits.
        {1000000, kMax, 1000000, zero, kMax},
        // 3 (2^63 - 1) / 4 = 3 * 2^61 - 0.75
        {kMax, 3, 4, zero, 3 * (int64_t{1} << 61) - 1},
        {kMax, 3, 4, nearest, 3 * (int64_t{1} << 61) - 1},
        {kMax, -3, 4, zero, -3 * (int64_t{1} << 61) + 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MulDiv(c.a, c.b, c.divisor, c.rounding), c.expected)
            << c.a << " * " << c.b << " / " << c.divisor << " rounding "
            << static_cast<int>(c.rounding);
        // Calling the portable version by name holds it to the same table even where MulDiv does
        // not use it.
        EXPECT_EQ(Detail::MulDivPortable(c.a, c.b, c.divisor, c.rounding), c.expected)
            << "portable: " << c.a << " * " << c.b << " / " << c.divisor;
    }
}

TEST(CheckedMath, OverflowChecksReportAndWrapAsTheBuiltinsDo) {
    int64_t result = 0;
    EXPECT_TRUE(AddOverflows(kMax, int64_t{1}, &result));
    EXPECT_EQ(result, kMin);
    // -1 - kMax is exactly -2^63, so it fits and is no overflow; starting from -2 goes one below
    // the range.
    EXPECT_FALSE(SubOverflows(int64_t{-1}, kMax, &result));
    EXPECT_EQ(result, kMin);
    EXPECT_TRUE(SubOverflows(int64_t{-2}, kMax, &result));
    // The true product is 2^63, which wraps round to kMin itself.
    EXPECT_TRUE(MulOverflows(kMin, int64_t{-1}, &result));
    EXPECT_EQ(result, kMin);
    // The negative product of the largest fitting square still fits, so the result is exact and
    // not wrapped.
    EXPECT_FALSE(MulOverflows(int64_t{-3037000499LL}, int64_t{3037000499LL}, &result));
    EXPECT_EQ(result, -9223372030926249001LL);
}

}  // namespace
}  // namespace Quorlen::Utils
