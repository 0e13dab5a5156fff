#include "design/penalty_group.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dense_reference.hpp"
#include "design/tensor_design.hpp"

namespace pelun {
namespace {

struct TensorPenalties {
    std::vector<Matrix> block;  // the tensor term's two penalties
    PenaltyGroup group;
};

TensorPenalties tensor_penalties(std::size_t k_a, std::size_t k_b) {
    const Matrix x = reference::uniform_covariates(150, 2, 17);
    auto term = build_tensor_term(x, 0, 1, k_a, k_b);
    EXPECT_TRUE(term.has_value());
    TensorPenalties out{{term->penalty_a, term->penalty_b}, {}};
    auto group = make_penalty_group(out.block, {0, 1});
    EXPECT_TRUE(group.has_value());
    out.group = std::move(*group);
    return out;
}

Matrix weighted_sum(const std::vector<Matrix>& block, const Vector& rho) {
    Matrix total(block[0].rows(), block[0].cols(), 0.0);
    for (std::size_t j = 0; j < block.size(); ++j)
        for (std::size_t i = 0; i < total.size(); ++i) total.data()[i] += std::exp(rho[j]) * block[j].data()[i];
    return total;
}

TEST(PenaltyGroup, RankIsThatOfTheSummedTensorPenalties) {
    // Each margin's cr penalty leaves 2 of its k functions unpenalized; centring removes the constant from the
    // 4 the two margins leave together.
    for (const auto& [k_a, k_b] : std::vector<std::pair<std::size_t, std::size_t>>{{5, 5}, {4, 6}, {6, 3}}) {
        const TensorPenalties t = tensor_penalties(k_a, k_b);
        EXPECT_EQ(t.group.rank, k_a * k_b - 4) << k_a << " x " << k_b;
        EXPECT_EQ(t.group.rank, reference::rank_logdet(weighted_sum(t.block, {0.0, 0.0})).rank);
        ASSERT_EQ(t.group.projected.size(), 2u);
        EXPECT_EQ(t.group.projected[0].rows(), t.group.rank);
    }
}

TEST(PenaltyGroup, LogDeterminantMatchesDenseEigenvaluesAndItsSlopesTheirDifferences) {
    const TensorPenalties t = tensor_penalties(5, 4);
    for (const Vector& rho : {Vector{0.0, 0.0}, Vector{3.0, -2.0}, Vector{-4.0, 6.0}, Vector{9.0, 1.0}}) {
        const auto got = group_log_det(t.group, rho);
        ASSERT_TRUE(got.has_value());
        // The reference counts the eigenvalues of the full weighted sum above its rank threshold.
        const auto dense = reference::rank_logdet(weighted_sum(t.block, rho));
        EXPECT_EQ(dense.rank, t.group.rank);
        EXPECT_NEAR(got->log_det, dense.logdet, 1e-9 * (1.0 + std::abs(dense.logdet))) << rho[0] << ", " << rho[1];
        for (std::size_t j = 0; j < 2; ++j) {
            // The log-determinant rounds at about 1e-10 when the λ differ by e¹⁰, so the step is not smaller.
            const double h = 1e-3;
            Vector up = rho, down = rho;
            up[j] += h;
            down[j] -= h;
            const double numeric = (group_log_det(t.group, up)->log_det - group_log_det(t.group, down)->log_det) / (2 * h);
            EXPECT_NEAR(got->slopes[j], numeric, 1e-6 * (1.0 + std::abs(numeric))) << j;
        }
        // The slopes add up to the rank: Σ_j λ_j tr(M⁻¹S_j) = tr(M⁻¹M).
        EXPECT_NEAR(got->slopes[0] + got->slopes[1], static_cast<double>(t.group.rank), 1e-9);
    }
}

// With the λ hundreds of e-folds apart the weighted sum is not numerically
// positive definite and its eigenvalues take over from the factor: the
// log-determinant stays finite and every slope between 0 and the rank (they
// once came out near −10²⁹² and −∞ there).
TEST(PenaltyGroup, StaysFiniteWhenTheSmoothingParametersAreFarApart) {
    const TensorPenalties t = tensor_penalties(5, 4);
    for (const Vector& rho : {Vector{-700.0, 0.0}, Vector{0.0, -700.0}, Vector{300.0, -300.0}}) {
        const auto got = group_log_det(t.group, rho);
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(std::isfinite(got->log_det)) << rho[0] << ", " << rho[1];
        ASSERT_EQ(got->slopes.size(), 2u);
        EXPECT_TRUE(std::isfinite(got->slopes[0]) && std::isfinite(got->slopes[1]));
        const double rank = static_cast<double>(t.group.rank);
        for (const double slope : got->slopes) {
            EXPECT_GE(slope, 0.0);
            EXPECT_LE(slope, rank + 1e-9);
        }
        EXPECT_LE(got->slopes[0] + got->slopes[1], rank + 1e-9);
    }
}

TEST(PenaltyGroup, GrowsLikeTheRankAlongEqualSmoothingParameters) {
    // log|λ(S_a + S_b)|₊ = r·log λ + log|S_a + S_b|₊, so it can never outgrow r·ρ; the sum of the two penalties'
    // own log-determinants would grow like (r_a + r_b)·ρ instead.
    const TensorPenalties t = tensor_penalties(5, 5);
    const double base = group_log_det(t.group, Vector{0.0, 0.0})->log_det;
    for (const double rho : {5.0, 20.0, 35.0}) {
        const auto got = group_log_det(t.group, Vector{rho, rho});
        ASSERT_TRUE(got.has_value());
        EXPECT_NEAR(got->log_det - base, static_cast<double>(t.group.rank) * rho, 1e-8 * (1.0 + rho * t.group.rank));
    }
}

}  // namespace
}  // namespace pelun
