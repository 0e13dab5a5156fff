#include "math/radix_sort.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <utility>

namespace pelun {

namespace {

constexpr std::uint64_t sign_bit = 0x8000'0000'0000'0000;
constexpr std::uint64_t infinity_bits = 0x7FF0'0000'0000'0000;

constexpr unsigned digit_bits = 8;
constexpr std::size_t digit_count = 64 / digit_bits;
constexpr std::size_t bucket_count = std::size_t{1} << digit_bits;
constexpr std::uint64_t digit_mask = bucket_count - 1;

// A key whose unsigned order is the numeric order of the value: a negative
// number has all its bits flipped, a non-negative one its sign bit set. Both
// zeros take the key of +0.0, so the sort keeps their input order as a
// comparison sort that is stable would; every NaN takes the largest key.
inline std::uint64_t sort_key(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const std::uint64_t magnitude = bits & ~sign_bit;
    std::uint64_t key = (bits & sign_bit) != 0 ? ~bits : bits | sign_bit;
    if (magnitude == 0) key = sign_bit;
    if (magnitude > infinity_bits) key = ~std::uint64_t{0};
    return key;
}

inline std::size_t digit(std::uint64_t key, std::size_t d) {
    return static_cast<std::size_t>((key >> (d * digit_bits)) & digit_mask);
}

}  // namespace

void radix_sort(std::span<double> values) {
    const std::size_t n = values.size();
    if (n < 2) return;

    // Every digit's histogram in one pass, so a digit that all keys share is
    // known before any pass moves data.
    std::array<std::array<std::size_t, bucket_count>, digit_count> counts{};
    for (const double v : values) {
        const std::uint64_t key = sort_key(v);
        for (std::size_t d = 0; d < digit_count; ++d) ++counts[d][digit(key, d)];
    }

    const auto scratch = std::make_unique_for_overwrite<double[]>(n);
    std::span<double> from = values, to(scratch.get(), n);
    for (std::size_t d = 0; d < digit_count; ++d) {
        auto& next = counts[d];
        if (next[digit(sort_key(from[0]), d)] == n) continue;
        std::size_t offset = 0;
        for (std::size_t& c : next) offset += std::exchange(c, offset);
        for (const double v : from) to[next[digit(sort_key(v), d)]++] = v;
        std::swap(from, to);
    }
    if (from.data() != values.data()) std::copy(from.begin(), from.end(), values.begin());
}

}  // namespace pelun
