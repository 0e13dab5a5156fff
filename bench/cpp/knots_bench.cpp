// Knot placement of one long covariate column: sorting by comparisons
// (std::sort with the NaNs moved last first, as knots were placed before)
// against the radix sort, the sort alone and the whole of place_knots, at
// n = 10⁶ and 10⁷ normal draws and 10⁶ uniform draws on [0, 1), as the fits'
// covariates are. Both paths copy the column first.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <span>

#include "basis/cr_spline.hpp"
#include "bench_timing.hpp"
#include "math/radix_sort.hpp"

namespace {

using namespace pelun;

void comparison_sort(Vector& values) {
    const auto numbers_end = std::partition(values.begin(), values.end(), [](double v) { return !std::isnan(v); });
    std::sort(values.begin(), numbers_end);
}

bool same_bits(const Vector& a, const Vector& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](double u, double v) {
               return std::bit_cast<std::uint64_t>(u) == std::bit_cast<std::uint64_t>(v);
           });
}

template <class Distribution>
Vector draws(std::size_t n, Distribution distribution) {
    std::mt19937_64 rng(n);
    Vector x(n);
    for (double& v : x) v = distribution(rng);
    return x;
}

bool time_column(const char* name, const Vector& x, int repeats) {
    const std::size_t n = x.size();
    const std::size_t k = 20;

    double checksum = 0.0;
    const auto [old_sort, new_sort] = bench::interleaved_medians(
        repeats,
        [&] {
            Vector values = x;
            comparison_sort(values);
            checksum += values[n / 2];
        },
        [&] {
            Vector values = x;
            radix_sort(values);
            checksum += values[n / 2];
        });
    Vector old_knots, new_knots;
    const auto [old_place, new_place] = bench::interleaved_medians(
        repeats,
        [&] {
            Vector values = x;
            comparison_sort(values);
            old_knots = knots_from_sorted(std::move(values), k).value_or(Vector{});
        },
        [&] { new_knots = place_knots(std::span<const double>(x), k).value_or(Vector{}); });

    const bool same = !new_knots.empty() && same_bits(old_knots, new_knots);
    std::printf("%-7s n = %9zu  sort:  std::sort %8.2f ms, radix %8.2f ms, ratio %.2f\n", name, n, old_sort * 1e3,
                new_sort * 1e3, old_sort / new_sort);
    std::printf("                      knots: before    %8.2f ms, now   %8.2f ms, ratio %.2f (k = %zu, same knots: %s)\n",
                old_place * 1e3, new_place * 1e3, old_place / new_place, k, same ? "yes" : "NO");
    std::printf("                      (medians of %d, in turns; checksum %.6g)\n", repeats, checksum);
    return same;
}

}  // namespace

int main() {
    const std::normal_distribution<double> normal(0.0, 1.0);
    const std::uniform_real_distribution<double> uniform(0.0, 1.0);
    bool ok = time_column("normal", draws(1'000'000, normal), 7);
    ok &= time_column("uniform", draws(1'000'000, uniform), 7);
    ok &= time_column("normal", draws(10'000'000, normal), 3);
    return ok ? 0 : 1;
}
