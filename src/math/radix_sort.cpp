#include "math/radix_sort.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace pelun {

namespace {

constexpr std::uint64_t sign_bit = 0x8000'0000'0000'0000;
constexpr std::uint64_t infinity_bits = 0x7FF0'0000'0000'0000;

// A key whose unsigned order is the numeric order of the value: a negative
// number has all its bits flipped, a non-negative one its sign bit set.
inline std::uint64_t sort_key(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return bits ^ (static_cast<std::uint64_t>(static_cast<std::int64_t>(bits) >> 63) | sign_bit);
}

inline double from_key(std::uint64_t key) { return std::bit_cast<double>(key ^ (((key >> 63) - 1) | sign_bit)); }

// Keys are kept in buffers of doubles, so that the caller's buffer serves as
// one of the two the passes move them between. They are copied as integers:
// a key may have the bits of a signalling NaN.
inline std::uint64_t key_at(const double* keys, std::size_t i) {
    std::uint64_t key;
    std::memcpy(&key, keys + i, sizeof key);
    return key;
}
inline void put_key(double* keys, std::size_t i, std::uint64_t key) { std::memcpy(keys + i, &key, sizeof key); }

// The zeros and NaNs are kept out of the keys: the two zeros are one key, as
// are all NaNs, and their bits would not come back from it.
inline bool is_zero_or_nan(double value) {
    const std::uint64_t magnitude = std::bit_cast<std::uint64_t>(value) & ~sign_bit;
    return magnitude == 0 || magnitude > infinity_bits;
}

// More keys than cache_keys (64 KiB of them) are split by a digit of up to
// split_bits, sized for buckets of a few hundred keys: the top bits are the
// exponent's, where values crowd, and the crowded buckets still come out
// near the cache's size. Fewer keys are split once more, by a digit of up to
// last_bits, into about two buckets a key. Up to `few` keys are sorted by
// insertion.
constexpr std::size_t cache_keys = std::size_t{1} << 13;
constexpr unsigned split_bits = 11;
constexpr unsigned last_bits = 13;
constexpr std::size_t few = 16;

inline std::size_t digit(std::uint64_t key, unsigned low, unsigned digit_bits) {
    return static_cast<std::size_t>((key >> low) & ((std::uint64_t{1} << digit_bits) - 1));
}

// How many low bits vary among the keys: those above are the same in all.
inline unsigned varying_bits(const double* keys, std::size_t n) {
    std::uint64_t any = 0, all = ~std::uint64_t{0};
    for (std::size_t i = 0; i < n; ++i) {
        any |= key_at(keys, i);
        all &= key_at(keys, i);
    }
    return std::bit_width(any ^ all);
}

// Without zeros and NaNs, `<` on the values is the order of their keys.
inline void insertion_sort(std::span<double> values) {
    for (std::size_t i = 1; i < values.size(); ++i) {
        const double v = values[i];
        std::size_t j = i;
        for (; j > 0 && v < values[j - 1]; --j) values[j] = values[j - 1];
        values[j] = v;
    }
}

// Sorts the keys in `from` (the same places of `out` or of the scratch
// buffer), which differ only in their low `bits` bits, into values in `out`,
// most significant digit first; `to` is the other buffer. Equal keys are
// equal values to the bit, so the order of ties is free. Beyond the cache the
// top digit splits the keys into buckets sorted in turn; within it, one last
// split has a bucket or two a key and writes the values, which one insertion
// sort then puts in order.
void sort_keys(double* from, double* to, unsigned bits, std::span<double> out) {
    const std::size_t n = out.size();
    if (n <= few || bits == 0) {
        for (std::size_t i = 0; i < n; ++i) out[i] = from_key(key_at(from, i));
        return insertion_sort(out);
    }

    const bool last = n <= cache_keys;
    const unsigned digit_bits = std::min<unsigned>(
        bits, last ? std::min<unsigned>(std::bit_width(n) + 1, last_bits)
                   : std::min<unsigned>(std::bit_width(n / cache_keys) + 4, split_bits));
    const unsigned low = bits - digit_bits;
    std::vector<std::size_t> ends(std::size_t{1} << digit_bits);
    for (std::size_t i = 0; i < n; ++i) ++ends[digit(key_at(from, i), low, digit_bits)];
    // All in one bucket: nothing to move, and the keys may share more bits.
    if (ends[digit(key_at(from, 0), low, digit_bits)] == n) return sort_keys(from, to, varying_bits(from, n), out);
    std::size_t offset = 0, largest = 0;
    for (std::size_t& e : ends) {
        largest = std::max(largest, e);
        offset += std::exchange(e, offset);
    }

    if (!last) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t key = key_at(from, i);
            put_key(to, ends[digit(key, low, digit_bits)]++, key);
        }
        std::size_t begin = 0;
        for (const std::size_t end : ends) {
            if (end > begin) sort_keys(to + begin, from + begin, low, out.subspan(begin, end - begin));
            begin = end;
        }
        return;
    }

    // The last split writes into `out`, so keys there move out of the way first.
    if (from == out.data()) {
        std::memcpy(to, from, n * sizeof(double));
        std::swap(from, to);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t key = key_at(from, i);
        out[ends[digit(key, low, digit_bits)]++] = from_key(key);
    }
    // A bucket of more than a few (close values) is split again, from keys
    // made anew in its place.
    if (largest > few) {
        std::size_t begin = 0;
        for (const std::size_t end : ends) {
            if (end - begin > few) {
                const auto bucket = out.subspan(begin, end - begin);
                for (std::size_t i = 0; i < bucket.size(); ++i) put_key(bucket.data(), i, sort_key(bucket[i]));
                sort_keys(bucket.data(), from + begin, low, bucket);
            }
            begin = end;
        }
    }
    insertion_sort(out);
}

}  // namespace

void radix_sort(std::span<double> values) {
    const std::size_t n = values.size();
    if (n < 2) return;

    // The keys go to the front of `values`, the zeros and NaNs to the back of
    // `scratch`, in input order from its end.
    const auto scratch = std::make_unique_for_overwrite<double[]>(n);
    std::size_t m = 0, set_aside = n, zeros = 0, negatives = 0;
    for (const double v : values) {
        if (is_zero_or_nan(v)) {
            scratch[--set_aside] = v;
            zeros += v == 0.0;
            continue;
        }
        negatives += v < 0.0;
        put_key(values.data(), m++, sort_key(v));
    }
    if (m > 0) sort_keys(values.data(), scratch.get(), varying_bits(values.data(), m), values.first(m));

    // Room for the zeros after the negatives; the NaNs go last. Both keep
    // their input order.
    if (zeros > 0) std::copy_backward(values.begin() + negatives, values.begin() + m, values.begin() + m + zeros);
    std::size_t next_zero = negatives, next_nan = m + zeros;
    for (std::size_t j = n; j-- > set_aside;) values[scratch[j] == 0.0 ? next_zero++ : next_nan++] = scratch[j];
}

}  // namespace pelun
