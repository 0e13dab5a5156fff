#include "math/radix_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace pelun {
namespace {

using Values = std::vector<double>;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double smallest_subnormal = std::numeric_limits<double>::denorm_min();
constexpr double smallest_normal = std::numeric_limits<double>::min();

Values normals(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    Values v(n);
    for (double& e : v) e = normal(rng);
    return v;
}

// Draws from a few values only, so that long runs of ties meet.
Values ties(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    const Values levels = {-2.5, -1.0, 0.0, 0.75, 3.0, 1e300};
    std::uniform_int_distribution<std::size_t> pick(0, levels.size() - 1);
    Values v(n);
    for (double& e : v) e = levels[pick(rng)];
    return v;
}

// Negative and positive values with both zeros scattered among them.
Values signed_zeros(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> kind(0, 3);
    Values v(n);
    for (double& e : v) {
        const int k = kind(rng);
        e = k == 0 ? 0.0 : k == 1 ? -0.0 : u(rng);
    }
    return v;
}

Values subnormals(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<std::uint64_t> mantissa(1, (std::uint64_t{1} << 52) - 1);
    std::bernoulli_distribution negative(0.5), normal_too(0.2);
    Values v(n);
    for (double& e : v) {
        const double tiny = std::bit_cast<double>(mantissa(rng));
        e = (normal_too(rng) ? smallest_normal * 3.0 : tiny) * (negative(rng) ? -1.0 : 1.0);
    }
    return v;
}

// Normals with infinities and NaNs of both signs and several payloads.
Values with_specials(std::size_t n, unsigned seed) {
    Values v = normals(n, seed);
    const double negative_nan = -nan_value;
    const double payload_nan = std::bit_cast<double>(std::uint64_t{0x7FF0'0000'0000'0123});
    const Values specials = {inf, -inf, nan_value, negative_nan, payload_nan, 0.0, -0.0};
    for (std::size_t i = 0; i < n; i += 5) v[i] = specials[(i / 5) % specials.size()];
    return v;
}

Values sorted_normals(std::size_t n, unsigned seed) {
    Values v = normals(n, seed);
    std::ranges::sort(v);
    return v;
}

Values reversed_normals(std::size_t n, unsigned seed) {
    Values v = sorted_normals(n, seed);
    std::ranges::reverse(v);
    return v;
}

struct SortCase {
    const char* name;
    Values values;
};
void PrintTo(const SortCase& c, std::ostream* os) { *os << c.name; }

bool numeric_less(double a, double b) { return a < b; }

std::vector<std::uint64_t> bits_of(const Values& v) {
    std::vector<std::uint64_t> out(v.size());
    std::ranges::transform(v, out.begin(), [](double e) { return std::bit_cast<std::uint64_t>(e); });
    return out;
}

class RadixSort : public ::testing::TestWithParam<SortCase> {};

// Against std::sort (numbers first, as the comparison sort needs a strict
// weak order): the same values in the same numeric order, NaNs at the end.
TEST_P(RadixSort, OrdersAsStdSort) {
    Values expected = GetParam().values;
    const auto numbers_end = std::partition(expected.begin(), expected.end(), [](double v) { return !std::isnan(v); });
    std::sort(expected.begin(), numbers_end, numeric_less);

    Values sorted = GetParam().values;
    radix_sort(sorted);
    ASSERT_EQ(sorted.size(), expected.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (std::isnan(expected[i]))
            EXPECT_TRUE(std::isnan(sorted[i])) << i;
        else
            EXPECT_EQ(sorted[i], expected[i]) << i;
    }
}

// Against std::stable_sort after a stable partition: the same bits in the
// same places, so equal keys (the two zeros, the NaNs) keep their input order.
TEST_P(RadixSort, IsStableToTheBit) {
    Values expected = GetParam().values;
    const auto numbers_end =
        std::stable_partition(expected.begin(), expected.end(), [](double v) { return !std::isnan(v); });
    std::stable_sort(expected.begin(), numbers_end, numeric_less);

    Values sorted = GetParam().values;
    radix_sort(sorted);
    EXPECT_EQ(bits_of(sorted), bits_of(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RadixSort,
    ::testing::Values(SortCase{"empty", {}}, SortCase{"one", {-3.5}}, SortCase{"two_in_order", {-1.0, 2.0}},
                      SortCase{"two_reversed", {2.0, -1.0}}, SortCase{"two_zeros", {0.0, -0.0}},
                      SortCase{"one_nan", {nan_value}}, SortCase{"nan_first", {nan_value, 1.0, -inf}},
                      SortCase{"all_equal", Values(300, 4.25)}, SortCase{"normals", normals(1000, 1)},
                      SortCase{"ties", ties(5000, 2)}, SortCase{"negatives_and_zeros", signed_zeros(3000, 3)},
                      SortCase{"subnormals", subnormals(2000, 4)},
                      SortCase{"infinities_and_nans", with_specials(2000, 5)},
                      SortCase{"already_sorted", sorted_normals(2000, 6)},
                      SortCase{"reversed", reversed_normals(2000, 7)},
                      SortCase{"extremes", {std::numeric_limits<double>::max(), -smallest_subnormal,
                                            std::numeric_limits<double>::lowest(), smallest_subnormal, -0.0,
                                            -smallest_normal, smallest_normal, 0.0, inf, -inf}},
                      SortCase{"large", normals(1'000'000, 8)},
                      // Either side of the sizes where the sort changes method
                      // (insertion alone, one last split, splits beyond the
                      // cache), with zeros, NaNs and ties throughout.
                      SortCase{"specials_16", with_specials(16, 10)}, SortCase{"specials_17", with_specials(17, 11)},
                      SortCase{"specials_8192", with_specials(8192, 12)},
                      SortCase{"specials_8193", with_specials(8193, 13)},
                      SortCase{"large_specials", with_specials(200'000, 14)},
                      SortCase{"large_ties", ties(200'000, 15)},
                      SortCase{"large_negatives_and_zeros", signed_zeros(200'000, 16)},
                      SortCase{"large_subnormals", subnormals(200'000, 17)}),
    [](const auto& info) { return std::string(info.param.name); });

// Whole numbers from 0 to 1000 share the low bits of their keys and repeat:
// the sort skips what all keys share and still leaves the result in the
// caller's buffer.
TEST(RadixSort, KeysSharingTheirLowBytesSortInTheCallersBuffer) {
    std::mt19937_64 rng(9);
    std::uniform_int_distribution<int> whole(0, 1000);
    for (const std::size_t n : {2u, 17u, 4096u}) {
        Values v(n);
        for (double& e : v) e = whole(rng);
        Values expected = v;
        std::ranges::stable_sort(expected, numeric_less);
        const double* buffer = v.data();
        radix_sort(v);
        EXPECT_EQ(v.data(), buffer);
        EXPECT_EQ(bits_of(v), bits_of(expected)) << n;
    }
}

}  // namespace
}  // namespace pelun
