// PIRLS from the compact model matrix against PIRLS from the dense rows: the
// same fit to rounding, for every standard family that runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "design/additive_design.hpp"
#include "design/compact_design.hpp"
#include "inner/pirls.hpp"

namespace pelun {
namespace {

struct Data {
    Matrix x;  // covariates: three continuous columns and one of 6 levels (column 2)
    Vector y_counts, y_binary, y_positive, weights, offset;
};

Data simulated(std::size_t n) {
    std::mt19937 rng(2026);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Data d{Matrix(n, 4), Vector(n), Vector(n), Vector(n), Vector(n), Vector(n)};
    for (std::size_t r = 0; r < n; ++r) {
        d.x(r, 0) = unit(rng);
        d.x(r, 1) = unit(rng);
        d.x(r, 2) = static_cast<double>(r % 6);
        d.x(r, 3) = unit(rng);
        const double eta = std::sin(5 * d.x(r, 0)) + d.x(r, 1) * d.x(r, 3) + 0.2 * d.x(r, 2) - 0.5;
        d.y_counts[r] = static_cast<double>(std::poisson_distribution<int>(std::exp(eta + 1.0))(rng));
        d.y_binary[r] = unit(rng) < 1.0 / (1.0 + std::exp(-eta)) ? 1.0 : 0.0;
        d.y_positive[r] = std::gamma_distribution<double>(3.0, std::exp(eta) / 3.0)(rng);
        d.weights[r] = r % 7 == 0 ? 0.0 : 0.5 + unit(rng);
        d.offset[r] = 0.3 * std::cos(7.0 * static_cast<double>(r) / static_cast<double>(n));
    }
    return d;
}

template <class F>
void expect_same_fit(const F& family, const Design& design, std::span<const double> y, const Data& d,
                     std::span<const double> rho) {
    const std::span<const double> w = d.weights, offset = d.offset;
    const PirlsProblem dense{design.penalties, design.x, y, w, std::nullopt, 50, 1e-9, offset};
    PirlsProblem compact = dense;
    compact.compact = &*design.compact;
    const auto a = pirls(family, dense, rho);
    const auto b = pirls(family, compact, rho);
    ASSERT_TRUE(a.has_value()) << a.error().text;
    ASSERT_TRUE(b.has_value()) << b.error().text;
    EXPECT_EQ(a->iterations, b->iterations);
    EXPECT_EQ(a->converged, b->converged);
    EXPECT_NEAR(a->deviance, b->deviance, 1e-11 * a->deviance);
    double largest = 0.0, moved = 0.0;
    for (std::size_t j = 0; j < a->beta.size(); ++j) {
        largest = std::max(largest, std::abs(a->beta[j]));
        moved = std::max(moved, std::abs(a->beta[j] - b->beta[j]));
    }
    EXPECT_LE(moved, 1e-10 * largest);
}

TEST(CompactPirls, FitsAsTheDenseRowsDo) {
    const Data d = simulated(3000);
    const std::vector<TermSpec> terms{CrTermSpec{0, 12}, TensorTermSpec{1, 3, 4, 5}, ReTermSpec{2}};
    auto design = build_additive_design(terms, d.x);
    ASSERT_TRUE(design.has_value());
    attach_compact_form(*design, d.x);
    ASSERT_TRUE(design->compact.has_value());
    for (const Vector& rho : {Vector{0.0, 1.0, 2.0, -1.0}, Vector{6.0, -2.0, 4.0, 1.0}}) {
        expect_same_fit(PoissonTraits{}, *design, d.y_counts, d, rho);
        expect_same_fit(BernoulliTraits{}, *design, d.y_binary, d, rho);
        expect_same_fit(GammaTraits{}, *design, d.y_positive, d, rho);
        expect_same_fit(InverseGaussianTraits{}, *design, d.y_positive, d, rho);
    }
}

}  // namespace
}  // namespace pelun
