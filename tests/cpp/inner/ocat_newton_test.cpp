/*
 * Checks the ordered-category Newton fit on responses drawn from a latent logistic variable. At
 * convergence its penalized score must balance the penalty term. With no iterations it must return
 * zero coefficients and each row's category middle as η. A design with two equal columns and a
 * zero penalty must fail in the Cholesky factorization.
 */
#include "inner/ocat_newton.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "family/ocat_probability.hpp"
#include "inner_test_data.hpp"
#include "inner/penalized_solve.hpp"
#include "linalg/blas.hpp"

namespace pelun {
namespace {

// Categories 1 … 4 of a latent logistic variable 0.5 + f(t) with cut-points
// −1, 0.5, 2.
Vector ocat_response(const Vector& t, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(1e-12, 1.0 - 1e-12);
    Vector y(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        // v lies strictly inside (0, 1), so log(v/(1 − v)) is a finite standard logistic draw; the
        // latent value adds twice the smooth curve to 0.5.
        const double v = u(rng);
        const double latent = 0.5 + 2.0 * testing::smooth_curve(t[i]) + std::log(v / (1 - v));
        y[i] = latent < -1.0 ? 1.0 : latent < 0.5 ? 2.0 : latent < 2.0 ? 3.0 : 4.0;
    }
    return y;
}

// At convergence the penalized score vanishes: Xᵀ(−½·D1)·w = S_λ β̂.
TEST(OcatNewton, ConvergesToTheStationaryPointOfThePenalizedDeviance) {
    const auto problem_data = testing::smooth_problem(300, 8, 3);
    const Vector y = ocat_response(problem_data.t, 4);
    const std::vector<double> thresholds = {std::log(1.5), std::log(1.5)};
    const PirlsProblem problem{std::span<const Matrix>(problem_data.penalties).first(1), problem_data.x, y};
    const Vector rho = {0.5};
    const auto fit = ocat_newton(thresholds, problem, rho);
    ASSERT_TRUE(fit);
    EXPECT_TRUE(fit->converged);
    EXPECT_GE(fit->iterations, 2u);
    // mu must equal eta exactly, so the fit reports the linear predictor itself as its mean.
    EXPECT_EQ(fit->mu, fit->eta);

    const std::vector<double> cuts = cut_points(thresholds);
    std::vector<double> d1(y.size()), d2(y.size());
    ocat_eta_derivatives(cuts, VectorView(y), fit->eta, d1, d2);
    // Scaled by −½, the per-row terms mapped through Xᵀ must equal S_λβ̂ once the score vanishes;
    // there are no prior weights here.
    for (double& v : d1) v *= -0.5;
    const Vector score = matvec_t(problem_data.x, d1);
    const Vector penalty = matvec(total_penalty(problem.penalties, rho), fit->beta);
    for (std::size_t j = 0; j < score.size(); ++j) EXPECT_NEAR(score[j], penalty[j], 1e-7) << j;
}

TEST(OcatNewton, NoIterationsLeavesTheCategoryMiddles) {
    const auto problem_data = testing::smooth_problem(40, 4, 5);
    const Vector y = ocat_response(problem_data.t, 6);
    PirlsProblem problem{std::span<const Matrix>(problem_data.penalties).first(1), problem_data.x, y};
    problem.max_iter = 0;
    const std::vector<double> thresholds = {std::log(1.5), std::log(1.5)};  // cut-points −1, 0.5, 2
    const auto fit = ocat_newton(thresholds, problem, Vector{0.0});
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->iterations, 0u);
    EXPECT_FALSE(fit->converged);
    for (const double b : fit->beta) EXPECT_EQ(b, 0.0);
    // With cuts −1, 0.5, 2 the inner categories sit at the midpoints −0.25 and 1.25, and the open
    // end categories half a unit beyond the outer cuts, at −1.5 and 2.5.
    const double middles[] = {-1.5, -0.25, 1.25, 2.5};
    for (std::size_t i = 0; i < y.size(); ++i)
        EXPECT_DOUBLE_EQ(fit->eta[i], middles[static_cast<std::size_t>(y[i]) - 1]) << i;
}

TEST(OcatNewton, AnUnpenalizedSingularDesignFailsTheFactorization) {
    auto problem_data = testing::smooth_problem(30, 3, 7);
    // Column 2 copies column 1, so XᵀWX is singular and the zero penalty cannot restore full rank.
    for (std::size_t i = 0; i < problem_data.x.rows(); ++i) problem_data.x(i, 2) = problem_data.x(i, 1);
    const Vector y = ocat_response(problem_data.t, 8);
    const Matrix zero(problem_data.x.cols(), problem_data.x.cols());
    const std::vector<Matrix> penalties = {zero};
    const PirlsProblem problem{penalties, problem_data.x, y};
    const auto fit = ocat_newton(std::vector<double>{0.0, 0.0}, problem, Vector{0.0});
    ASSERT_FALSE(fit);
    EXPECT_EQ(fit.error().kind, ErrorKind::SingularSystem);
    // rfind from position 0 checks that the text begins with the prefix.
    EXPECT_EQ(fit.error().text.rfind("Cholesky failed: ", 0), 0u) << fit.error().text;
}

}  // namespace
}  // namespace pelun
