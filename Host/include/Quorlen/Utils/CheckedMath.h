// Integer arithmetic that reports overflow instead of wrapping or invoking undefined behaviour,
// for time stamps, durations and sample counts that come from outside. Every layer (host,
// wrapper, plug-in, tools) uses this one header rather than compiler builtins or 128-bit
// integers, so that the same source compiles with GCC, clang and MSVC: the builtins are used
// where the compiler has them (__has_builtin), portable code computes the same results
// everywhere else.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

#if defined(__has_builtin)
#if __has_builtin(__builtin_add_overflow) && __has_builtin(__builtin_sub_overflow) && \
    __has_builtin(__builtin_mul_overflow)
#define QUORLEN_HAS_OVERFLOW_BUILTINS 1
#endif
#endif
#if defined(__SIZEOF_INT128__)
#define QUORLEN_HAS_INT128 1
#endif

namespace Quorlen::Utils {

// Operand types: int, long, long long and their unsigned forms (narrower types would be promoted
// to int and lose the point of the check).
template <class T>
concept CheckedInteger =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) >= sizeof(int);

namespace Detail {

template <CheckedInteger T>
constexpr T Wrap(std::make_unsigned_t<T> value) {
    return static_cast<T>(value);  // modular since C++20
}

template <CheckedInteger T>
constexpr bool AddOverflowsPortable(T a, T b, T* result) {
    using U = std::make_unsigned_t<T>;
    *result = Wrap<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
    if constexpr (std::is_signed_v<T>) {
        return (b > 0 && a > std::numeric_limits<T>::max() - b) ||
               (b < 0 && a < std::numeric_limits<T>::min() - b);
    } else {
        return *result < a;
    }
}

template <CheckedInteger T>
constexpr bool SubOverflowsPortable(T a, T b, T* result) {
    using U = std::make_unsigned_t<T>;
    *result = Wrap<T>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b)));
    if constexpr (std::is_signed_v<T>) {
        return (b < 0 && a > std::numeric_limits<T>::max() + b) ||
               (b > 0 && a < std::numeric_limits<T>::min() + b);
    } else {
        return a < b;
    }
}

template <CheckedInteger T>
constexpr bool MulOverflowsPortable(T a, T b, T* result) {
    using U = std::make_unsigned_t<T>;
    *result = Wrap<T>(static_cast<U>(static_cast<U>(a) * static_cast<U>(b)));
    constexpr T kMax = std::numeric_limits<T>::max();
    constexpr T kMin = std::numeric_limits<T>::min();
    if (a == 0 || b == 0) {
        return false;
    }
    if constexpr (std::is_signed_v<T>) {
        if (a > 0) {
            return b > 0 ? a > kMax / b : b < kMin / a;
        }
        return b > 0 ? a < kMin / b : b < kMax / a;
    } else {
        return a > kMax / b;
    }
}

// An unsigned 128-bit value as two halves, enough for one product and one quotient.
struct U128 {
    uint64_t high = 0;
    uint64_t low = 0;
};

constexpr U128 MultiplyWide(uint64_t a, uint64_t b) {
    const uint64_t aLow = a & 0xFFFFFFFFu, aHigh = a >> 32;
    const uint64_t bLow = b & 0xFFFFFFFFu, bHigh = b >> 32;
    const uint64_t lowLow = aLow * bLow;
    const uint64_t lowHigh = aLow * bHigh;
    const uint64_t highLow = aHigh * bLow;
    const uint64_t middle = (lowLow >> 32) + (lowHigh & 0xFFFFFFFFu) + (highLow & 0xFFFFFFFFu);
    U128 product;
    product.low = (middle << 32) | (lowLow & 0xFFFFFFFFu);
    product.high = aHigh * bHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32);
    return product;
}

// value / divisor and the remainder, by shift and subtract; nothing when the quotient needs more
// than 64 bits (then value.high >= divisor). divisor is 1 to 2^63 (the magnitude of an int64_t),
// so the running remainder, below divisor, still fits when shifted.
constexpr std::optional<uint64_t> DivideWide(U128 value, uint64_t divisor, uint64_t* remainder) {
    if (value.high >= divisor) {
        return std::nullopt;
    }
    uint64_t rest = value.high;
    uint64_t quotient = 0;
    for (int bit = 63; bit >= 0; --bit) {
        rest = (rest << 1) | ((value.low >> bit) & 1u);
        quotient <<= 1;
        if (rest >= divisor) {
            rest -= divisor;
            quotient |= 1u;
        }
    }
    *remainder = rest;
    return quotient;
}

constexpr uint64_t Magnitude(int64_t value) {
    return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

}  // namespace Detail

// How MulDiv rounds a quotient that is not whole.
enum class Rounding {
    TowardZero,
    NearestAwayFromZero,  // halves go away from zero: 5/2 is 3, -5/2 is -3
};

namespace Detail {

// MulDiv without 128-bit integers.
constexpr std::optional<int64_t> MulDivPortable(int64_t a, int64_t b, int64_t divisor,
                                                Rounding rounding) {
    if (divisor == 0) {
        return std::nullopt;
    }
    const bool negative = (a < 0) != (b < 0) && a != 0 && b != 0 ? divisor > 0 : divisor < 0;
    const uint64_t divisorMagnitude = Magnitude(divisor);
    uint64_t remainder = 0;
    const std::optional<uint64_t> quotient =
        DivideWide(MultiplyWide(Magnitude(a), Magnitude(b)), divisorMagnitude, &remainder);
    if (!quotient) {
        return std::nullopt;
    }
    uint64_t magnitude = *quotient;
    // remainder >= divisor - remainder, without the overflow of 2 * remainder.
    if (rounding == Rounding::NearestAwayFromZero && remainder >= divisorMagnitude - remainder) {
        if (magnitude == std::numeric_limits<uint64_t>::max()) {
            return std::nullopt;
        }
        ++magnitude;
    }
    constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (negative) {
        if (magnitude > kMaxPositive + 1) {
            return std::nullopt;
        }
        return Wrap<int64_t>(0 - magnitude);
    }
    if (magnitude > kMaxPositive) {
        return std::nullopt;
    }
    return static_cast<int64_t>(magnitude);
}

#if defined(QUORLEN_HAS_INT128)
// MulDiv on the compiler's 128-bit integers.
constexpr std::optional<int64_t> MulDivInt128(int64_t a, int64_t b, int64_t divisor,
                                              Rounding rounding) {
    if (divisor == 0) {
        return std::nullopt;
    }
    __extension__ typedef __int128 Int128;
    const Int128 product = static_cast<Int128>(a) * b;
    Int128 quotient = product / divisor;
    const Int128 remainder = product % divisor;
    if (rounding == Rounding::NearestAwayFromZero && remainder != 0) {
        const Int128 twice = (remainder < 0 ? -remainder : remainder) * 2;
        if (twice >= (divisor < 0 ? -static_cast<Int128>(divisor) : divisor)) {
            quotient += (product < 0) != (divisor < 0) ? -1 : 1;
        }
    }
    if (quotient < std::numeric_limits<int64_t>::min() ||
        quotient > std::numeric_limits<int64_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int64_t>(quotient);
}
#endif

}  // namespace Detail

// a + b, a - b, a * b into *result; true when the exact result does not fit T (*result then
// holds it wrapped modulo 2^N, as the GCC builtins leave it).
template <CheckedInteger T>
constexpr bool AddOverflows(T a, T b, T* result) {
#if defined(QUORLEN_HAS_OVERFLOW_BUILTINS)
    return __builtin_add_overflow(a, b, result);
#else
    return Detail::AddOverflowsPortable(a, b, result);
#endif
}

template <CheckedInteger T>
constexpr bool SubOverflows(T a, T b, T* result) {
#if defined(QUORLEN_HAS_OVERFLOW_BUILTINS)
    return __builtin_sub_overflow(a, b, result);
#else
    return Detail::SubOverflowsPortable(a, b, result);
#endif
}

template <CheckedInteger T>
constexpr bool MulOverflows(T a, T b, T* result) {
#if defined(QUORLEN_HAS_OVERFLOW_BUILTINS)
    return __builtin_mul_overflow(a, b, result);
#else
    return Detail::MulOverflowsPortable(a, b, result);
#endif
}

// a * b / divisor with the product exact in 128 bits, rounded as asked; nothing when divisor is
// 0 or the quotient does not fit int64_t.
constexpr std::optional<int64_t> MulDiv(int64_t a, int64_t b, int64_t divisor,
                                        Rounding rounding = Rounding::TowardZero) {
#if defined(QUORLEN_HAS_INT128)
    return Detail::MulDivInt128(a, b, divisor, rounding);
#else
    return Detail::MulDivPortable(a, b, divisor, rounding);
#endif
}

}  // namespace Quorlen::Utils
