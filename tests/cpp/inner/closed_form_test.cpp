/*
 * Tests gaussian_closed_form, the one-step penalized Gaussian fit of a problem from
 * make_gaussian_problem, against a dense LU solve of the normal equations assembled by test
 * helpers. Cases cover prior weights, ρ vectors longer than the penalty list, and ρ = −∞. They
 * also check that repeated calls on one problem stay independent, and that the CoefficientsOnly
 * and FinalFit outputs keep only parts of the full record while agreeing with it. An indefinite
 * penalty and a ρ vector shorter than the penalty list must fail with the stated error kinds and
 * texts.
 */
#include "inner/closed_form.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "inner_test_data.hpp"
#include "linalg/lapack.hpp"

namespace pelun {
namespace {

using namespace pelun::testing;

// With ρ = −∞, exp(ρ) is 0 for every penalty, so S_λ vanishes and the fit is unpenalized.
constexpr double minus_inf = -std::numeric_limits<double>::infinity();

// Each response is 2 + smooth_curve(t) plus seeded normal noise with standard deviation 0.3.
Vector gaussian_response(const Vector& t, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.3);
    Vector y(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) y[i] = 2.0 + smooth_curve(t[i]) + noise(rng);
    return y;
}

// rho normally has one entry per penalty, but a case may carry more.
struct ClosedFormCase {
    const char* name;
    bool weighted;
    std::vector<double> rho;
};

// β from the normal equations (XᵀWX + S_λ) β = XᵀWy assembled entry by entry
// and solved by LU, against the closed form; ρ = −∞ everywhere is weighted
// least squares.
TEST(GaussianClosedForm, MatchesTheDenseNormalEquations) {
    // The "extra rho entries ignored" case passes three entries for two penalties, and the dense
    // reference receives the same three-entry vector.
    const ClosedFormCase cases[] = {
        {"unit weights", false, {0.0, 0.0}},
        {"prior weights", true, {0.0, 0.0}},
        {"strong and weak penalties", true, {4.0, -3.0}},
        {"extra rho entries ignored", false, {1.0, 2.0, 99.0}},
        {"weighted least squares", true, {minus_inf, minus_inf}},
        {"least squares", false, {minus_inf, minus_inf}},
    };
    const SmoothProblem sp = smooth_problem(150, 6, 3);
    const Vector y = gaussian_response(sp.t, 4);
    const Vector prior = positive_weights(y.size(), 5);
    for (const ClosedFormCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::span<const double>> weights =
            c.weighted ? std::optional<std::span<const double>>(prior) : std::nullopt;
        // Unit weights in the unweighted cases let one reference formula, XᵀWX and XᵀWy, serve
        // every case.
        const Vector w = c.weighted ? prior : Vector(y.size(), 1.0);

        auto problem = make_gaussian_problem(sp.penalties, sp.x, y, weights);
        ASSERT_TRUE(problem.has_value());
        auto fit = gaussian_closed_form(*problem, c.rho);
        ASSERT_TRUE(fit.has_value()) << fit.error().text;

        const Matrix h = dense_hessian(sp.x, w, dense_total_penalty(sp.penalties, c.rho));
        Vector wy(y.size());
        for (std::size_t i = 0; i < y.size(); ++i) wy[i] = w[i] * y[i];
        auto expected = lu_solve(h, dense_xtv(sp.x, wy));
        ASSERT_TRUE(expected.has_value());

        // The solve's relative ridge r = 1e-12·max(1, max H_ii) moves β by at
        // most r·‖β‖/λ_min(H), to first order.
        auto eigen = symmetric_eigen(h);
        ASSERT_TRUE(eigen.has_value());
        double largest_diagonal = 1.0, largest_beta = 0.0;
        for (std::size_t j = 0; j < h.rows(); ++j) largest_diagonal = std::max(largest_diagonal, h(j, j));
        for (const double b : *expected) largest_beta = std::max(largest_beta, std::abs(b));
        const double ridge_shift = 2.0 * 1e-12 * largest_diagonal / eigen->values.front() * largest_beta;
        ASSERT_EQ(fit->beta.size(), sp.x.cols());
        for (std::size_t j = 0; j < fit->beta.size(); ++j)
            EXPECT_NEAR(fit->beta[j], (*expected)[j], ridge_shift + 1e-10 * (1.0 + std::abs((*expected)[j])))
                << j;

        // μ is recomputed as Xβ from the fit's own β, so the fitted means and the weighted RSS are
        // checked apart from the β comparison.
        const Vector mu = dense_xb(sp.x, fit->beta);
        double rss = 0.0;
        for (std::size_t i = 0; i < y.size(); ++i) {
            EXPECT_NEAR(fit->mu[i], mu[i], 1e-12);
            rss += w[i] * (y[i] - mu[i]) * (y[i] - mu[i]);
        }
        // With the identity link, η equals μ exactly, the deviance is the prior-weighted RSS, the
        // working weights are the prior weights and the working response is y.
        EXPECT_EQ(fit->eta, fit->mu);
        EXPECT_NEAR(fit->deviance, rss, 1e-10 * rss);
        EXPECT_EQ(fit->wrss, fit->deviance);
        EXPECT_EQ(fit->working_weights, w);
        EXPECT_EQ(fit->working_response, y);

        // chol must be the lower factor L with LLᵀ = H to 1e-10·max|H|, with its upper triangle
        // exactly zero.
        const Matrix llt = times_own_transpose(fit->chol);
        for (std::size_t a = 0; a < h.rows(); ++a)
            for (std::size_t b = 0; b < h.cols(); ++b)
                EXPECT_NEAR(llt(a, b), h(a, b), 1e-10 * max_abs(h));
        for (std::size_t a = 0; a < h.rows(); ++a)
            for (std::size_t b = a + 1; b < h.cols(); ++b) EXPECT_EQ(fit->chol(a, b), 0.0);

        // A closed-form fit reports one iteration, converged, with no log-determinant and no
        // gradient correction.
        EXPECT_EQ(fit->n_obs, y.size());
        EXPECT_EQ(fit->n_coef, sp.x.cols());
        EXPECT_EQ(fit->iterations, 1u);
        EXPECT_TRUE(fit->converged);
        EXPECT_FALSE(fit->log_det_h.has_value());
        EXPECT_FALSE(fit->gradient_correction.has_value());
    }
}

// Calling ρ_a, then ρ_b, then ρ_a again must give bitwise-equal β for the two ρ_a calls. The
// inequality with the ρ_b result rules out a fit that ignores ρ.
TEST(GaussianClosedForm, RepeatedCallsOnOneProblemAreIndependent) {
    const SmoothProblem sp = smooth_problem(80, 4, 8);
    const Vector y = gaussian_response(sp.t, 9);
    auto problem = make_gaussian_problem(sp.penalties, sp.x, y);
    ASSERT_TRUE(problem.has_value());
    const std::vector<double> rho_a = {0.5, 0.0}, rho_b = {-2.0, 1.0};
    auto first = gaussian_closed_form(*problem, rho_a);
    auto other = gaussian_closed_form(*problem, rho_b);
    auto again = gaussian_closed_form(*problem, rho_a);
    ASSERT_TRUE(first && other && again);
    EXPECT_EQ(first->beta, again->beta);
    EXPECT_NE(first->beta, other->beta);
}

TEST(GaussianClosedForm, LeanerRecordsAgreeWithTheFullRecord) {
    const SmoothProblem sp = smooth_problem(2500, 4, 13);  // several row blocks, the last partial
    const Vector y = gaussian_response(sp.t, 14);
    Vector w(y.size());
    // Weights cycle through 0.5, 1.5, 2.5, so every block mixes three distinct values.
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = 0.5 + static_cast<double>(i % 3);
    for (const bool weighted : {false, true}) {
        auto problem = make_gaussian_problem(sp.penalties, sp.x, y,
                                             weighted ? std::optional<std::span<const double>>(w) : std::nullopt);
        ASSERT_TRUE(problem.has_value());
        const std::vector<double> rho = {0.3, -1.0};
        auto full = gaussian_closed_form(*problem, rho);
        // CoefficientsOnly keeps β, the factor, the deviance and the counts, and leaves the
        // per-row vectors empty. The deviance is only required to match to 1e-12 relatively.
        auto lean = gaussian_closed_form(*problem, rho, ClosedFormOutput::CoefficientsOnly);
        ASSERT_TRUE(full && lean);
        EXPECT_EQ(lean->beta, full->beta);
        EXPECT_EQ(lean->chol, full->chol);
        EXPECT_NEAR(lean->deviance, full->deviance, 1e-12 * full->deviance);
        EXPECT_EQ(lean->n_obs, full->n_obs);
        EXPECT_EQ(lean->n_coef, full->n_coef);
        EXPECT_TRUE(lean->mu.empty() && lean->working_weights.empty());

        // The record a driver keeps: the full record's deviance, summed over
        // the rows in the same order, and working weights, without the means.
        auto kept = gaussian_closed_form(*problem, rho, ClosedFormOutput::FinalFit);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->beta, full->beta);
        // Exact equality holds here because, per the comment above, FinalFit sums the deviance
        // over the rows in the same order as the full record.
        EXPECT_EQ(kept->deviance, full->deviance);
        EXPECT_EQ(kept->working_weights, full->working_weights);
        EXPECT_TRUE(kept->mu.empty() && kept->eta.empty() && kept->working_response.empty());
    }
}

// The penalty keeps 0 at the first diagonal and −1e4 at the rest. At ρ = 0 this subtracts 1e4 from
// every other diagonal of H, and the test expects the Cholesky factorization to fail. starts_with
// requires the message to begin with the Cholesky text, with nothing placed before it.
TEST(GaussianClosedForm, AnIndefiniteHessianFailsWithoutAPirlsPrefix) {
    const SmoothProblem sp = smooth_problem(60, 3, 10);
    const Vector y = gaussian_response(sp.t, 11);
    const std::size_t p = sp.x.cols();
    std::vector<Matrix> penalties = {Matrix(p, p)};
    for (std::size_t j = 1; j < p; ++j) penalties[0](j, j) = -1e4;
    auto problem = make_gaussian_problem(penalties, sp.x, y);
    ASSERT_TRUE(problem.has_value());
    const std::vector<double> rho = {0.0};
    auto fit = gaussian_closed_form(*problem, rho);
    ASSERT_FALSE(fit.has_value());
    EXPECT_EQ(fit.error().kind, ErrorKind::SingularSystem);
    EXPECT_TRUE(fit.error().text.starts_with(
        "Cholesky failed: Computational failure in LAPACK subroutine: return_code = "))
        << fit.error().text;
}

// y or weights one row short are rejected when the problem is built. A ρ shorter than the penalty
// list is accepted then but fails in the solve as Linalg "Invalid shape", unlike the longer ρ
// accepted above.
TEST(GaussianClosedForm, MismatchedSizesAreRejected) {
    const SmoothProblem sp = smooth_problem(40, 3, 12);
    const Vector y = gaussian_response(sp.t, 13);
    const Vector short_y(y.begin(), y.end() - 1);
    const Vector short_w(y.size() - 1, 1.0);
    EXPECT_FALSE(make_gaussian_problem(sp.penalties, sp.x, short_y).has_value());
    EXPECT_FALSE(make_gaussian_problem(sp.penalties, sp.x, y, short_w).has_value());

    auto problem = make_gaussian_problem(sp.penalties, sp.x, y);
    ASSERT_TRUE(problem.has_value());
    const std::vector<double> one_rho = {0.0};  // two penalties
    auto fit = gaussian_closed_form(*problem, one_rho);
    ASSERT_FALSE(fit.has_value());
    EXPECT_EQ(fit.error().kind, ErrorKind::Linalg);
    EXPECT_EQ(fit.error().text, "Invalid shape");
}

}  // namespace
}  // namespace pelun
