#include "math/vector_exp.hpp"

#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "util/hot_loop.hpp"

namespace pelun {

namespace {

using Quad = double __attribute__((vector_size(32)));
using QuadBits = std::uint64_t __attribute__((vector_size(32)));

// Only inline functions take or return a Quad, so no call has an ABI to change.
#pragma GCC diagnostic ignored "-Wpsabi"

// x = k·ln 2 + r with |r| ≤ ln 2 / 2: ln 2 in two parts, the first with
// enough trailing zeros that k·ln2_high is exact for every k used here.
constexpr double inverse_ln2 = 1.4426950408889634;
constexpr double ln2_high = 6.93147180369123816490e-01;
constexpr double ln2_low = 1.90821492927058770002e-10;
// Adding 1.5·2⁵² rounds to an integer, which then sits in the low bits.
constexpr double round_shift = 6755399441055744.0;
constexpr double safe_bound = 708.0;

// e^r for |r| ≤ 0.35 by its Taylor series to r¹³ (the remainder is below
// 1e-17 relative), by Horner's rule.
PELUN_INLINE Quad exp_of_reduced(Quad r) {
    constexpr double c[] = {1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0,
                            1.0 / 362880.0,     1.0 / 40320.0,     1.0 / 5040.0,     1.0 / 720.0,
                            1.0 / 120.0,        1.0 / 24.0,        1.0 / 6.0,        0.5,
                            1.0,                1.0};
    Quad p = r * c[0] + c[1];
    for (std::size_t i = 2; i < sizeof c / sizeof c[0]; ++i) p = p * r + c[i];
    return p;
}

PELUN_INLINE Quad load(const double* p) {
    Quad v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

PELUN_HOT_LOOP void exp_quads(std::size_t n, const double* x, double* out) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Quad v = load(x + i);
        const Quad shifted = v * inverse_ln2 + round_shift;
        const Quad k = shifted - round_shift;
        const Quad r = (v - k * ln2_high) - k * ln2_low;
        // 2^k from its exponent bits: k is in the low bits of `shifted`.
        const QuadBits k_bits = reinterpret_cast<QuadBits>(shifted) - std::bit_cast<std::uint64_t>(round_shift);
        const Quad scale = reinterpret_cast<Quad>((k_bits + 1023) << 52);
        Quad result = exp_of_reduced(r) * scale;
        // The few values beyond the bounds (and NaN) through std::exp.
        for (std::size_t j = 0; j < 4; ++j)
            if (!(std::abs(v[j]) <= safe_bound)) result[j] = std::exp(v[j]);
        std::memcpy(out + i, &result, sizeof result);
    }
    for (; i < n; ++i) out[i] = std::exp(x[i]);
}

}  // namespace

void exp_into(std::span<const double> x, std::span<double> out) {
    assert(out.size() == x.size());
    exp_quads(x.size(), x.data(), out.data());
}

}  // namespace pelun
