/*
 * Checks that cr_basis_sums, which returns column sums and an infinity norm of the cubic
 * regression spline basis, matches the same figures taken from the dense matrix that cr_basis
 * builds. Each case draws skewed data, places k knots with place_knots, and may add a point below
 * the first knot and one above the last. Row counts are 7 and three more than basis_slice_rows.
 */
#include "design/cr_local_sums.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <tuple>

#include "basis/cr_spline.hpp"
#include "design/penalty.hpp"
#include "design/sliced_basis_sums.hpp"
#include "transform/centring.hpp"

namespace pelun {
namespace {

// Knots at quantiles of skewed data, the points themselves, and a few points
// beyond both ends, where the basis follows its tangent lines.
struct Points {
    Vector knots;
    Vector x;
};

Points skewed_points(std::size_t n, std::size_t k, bool beyond_the_ends) {
    // The seed depends on n and k, so each case draws the same data on every run.
    std::mt19937 rng(static_cast<unsigned>(n * 31 + k));
    std::exponential_distribution<double> e(2.0);
    Points p;
    p.x.resize(n);
    for (double& v : p.x) v = e(rng);
    p.knots = place_knots(std::span<const double>(p.x), k).value();
    if (beyond_the_ends) {
        p.x.push_back(p.knots.front() - 0.7);
        p.x.push_back(p.knots.back() + 1.3);
    }
    return p;
}

class CrLocalSums : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t, bool>> {};

// Against the sums of the dense rows.
TEST_P(CrLocalSums, AreTheDenseBasisSums) {
    const auto [n, k, beyond] = GetParam();
    const Points p = skewed_points(n, k, beyond);
    const Matrix basis = cr_basis(p.knots, std::span<const double>(p.x));
    const Vector want = column_sums(basis);
    const CrBasisSums got = cr_basis_sums(p.knots, std::span<const double>(p.x));
    ASSERT_EQ(got.column_sums.size(), k);
    // The tolerance scales with the largest absolute column sum: if that sum is 40, each column
    // may be off by 4e-11.
    double scale = 0.0;
    for (const double v : want) scale = std::max(scale, std::abs(v));
    for (std::size_t i = 0; i < k; ++i) EXPECT_NEAR(got.column_sums[i], want[i], 1e-12 * scale) << "column " << i;
    const double norm = infinity_norm(basis);
    EXPECT_NEAR(got.infinity_norm, norm, 1e-13 * norm);
}

// Two row counts, three knot counts and two end settings give twelve cases, named like
// n7_k3_inside.
INSTANTIATE_TEST_SUITE_P(Sizes, CrLocalSums,
                         ::testing::Combine(::testing::Values(std::size_t{7}, basis_slice_rows + 3),
                                            ::testing::Values(std::size_t{3}, std::size_t{5}, std::size_t{20}),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return "n" + std::to_string(std::get<0>(info.param)) + "_k" +
                                    std::to_string(std::get<1>(info.param)) +
                                    (std::get<2>(info.param) ? "_beyond_the_ends" : "_inside");
                         });

}  // namespace
}  // namespace pelun
