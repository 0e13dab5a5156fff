#include "inner/rss_expansion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "inner/closed_form.hpp"
#include "inner_test_data.hpp"

namespace pelun {
namespace {

using namespace pelun::testing;

constexpr double minus_inf = -std::numeric_limits<double>::infinity();

// Piecewise-linear hats on k equally spaced knots over [0, 1] at uniform
// covariates: a local basis whose rows sum to one (the intercept is in its
// span), well conditioned like the constrained spline bases of the designs;
// one penalty on the second differences of the coefficients.
SmoothProblem hat_problem(std::size_t n, std::size_t k, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    SmoothProblem out{Vector(n), Matrix(n, k), {Matrix(k, k)}};
    const double spacing = 1.0 / static_cast<double>(k - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = uniform(rng);
        const auto left = std::min(k - 2, static_cast<std::size_t>(t / spacing));
        const double f = t / spacing - static_cast<double>(left);
        out.t[i] = t;
        out.x(i, left) = 1.0 - f;
        out.x(i, left + 1) = f;
    }
    const double second_difference[3] = {1.0, -2.0, 1.0};
    for (std::size_t r = 0; r + 2 < k; ++r)
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t b = 0; b < 3; ++b) out.penalties[0](r + a, r + b) += second_difference[a] * second_difference[b];
    return out;
}

// y = offset + Xβ* + noise with β* the coefficients of a smooth curve
// (alternating and decaying for the cosine basis), so that the model holds
// up to the noise.
Vector response_in_span(const SmoothProblem& sp, bool hats, double offset, double noise_sd, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, noise_sd);
    const std::size_t p = sp.x.cols();
    Vector beta(p);
    for (std::size_t j = 0; j < p; ++j) {
        if (hats)
            beta[j] = smooth_curve(static_cast<double>(j) / static_cast<double>(p - 1));
        else if (j >= 2)
            beta[j] = (j % 2 == 0 ? 1.0 : -1.0) / static_cast<double>((j - 1) * (j - 1));
    }
    if (!hats) beta[1] = 0.8;
    Vector y(sp.x.rows());
    for (std::size_t i = 0; i < y.size(); ++i) {
        double signal = 0.0;
        for (std::size_t j = 0; j < p; ++j) signal += sp.x(i, j) * beta[j];
        y[i] = offset + signal + noise(rng);
    }
    return y;
}

std::optional<std::span<const double>> weights_of(const std::optional<Vector>& w) {
    return w ? std::optional<std::span<const double>>(*w) : std::nullopt;
}

// The criterion evaluation as it was: the same problem without the
// expansion, so the RSS is summed over the rows.
Result<InnerFitResult> evaluation_over_rows(const GaussianProblem& problem, std::span<const double> rho) {
    GaussianProblem over_rows = problem;
    over_rows.rss_expansion.reset();
    return gaussian_closed_form(over_rows, rho, ClosedFormOutput::CoefficientsOnly);
}

// ------------------------------------------------ where summing over rows cancels

enum class Basis { Hats, CosinesAndLine };

struct CancellationCase {
    const char* name;
    Basis basis;
    std::size_t n;
    std::size_t k;
    double offset;
    double noise_sd;
    std::vector<double> rho;
    bool weighted;
    bool uses_expansion;
};
void PrintTo(const CancellationCase& c, std::ostream* os) { *os << c.name; }

class RssExpansionCancellation : public ::testing::TestWithParam<CancellationCase> {};

// Residuals far below the response, at large n: a criterion evaluation's
// RSS is at least as close to the compensated reference as the row-order
// sum that evaluations used before. With the nearly collinear cosines and
// line, the fit at small λ sits far from β₀ along a direction X hardly sees,
// the expansion would be no better than the rows, and the rows are summed.
TEST_P(RssExpansionCancellation, IsNoLessAccurateThanTheRowOrderSum) {
    const CancellationCase& c = GetParam();
    const bool hats = c.basis == Basis::Hats;
    const SmoothProblem sp = hats ? hat_problem(c.n, c.k, 41) : smooth_problem(c.n, c.k, 41);
    const Vector y = response_in_span(sp, hats, c.offset, c.noise_sd, 42);
    const std::optional<Vector> w = c.weighted ? std::optional<Vector>(positive_weights(c.n, 43)) : std::nullopt;

    auto problem = make_gaussian_problem(sp.penalties, sp.x, y, weights_of(w));
    ASSERT_TRUE(problem.has_value());
    ASSERT_TRUE(problem->rss_expansion.has_value());
    auto now = gaussian_closed_form(*problem, c.rho, ClosedFormOutput::CoefficientsOnly);
    auto before = evaluation_over_rows(*problem, c.rho);
    ASSERT_TRUE(now && before);
    ASSERT_EQ(now->beta, before->beta);
    const auto expanded = expanded_rss(*problem->rss_expansion, problem->xtwx, now->beta);
    ASSERT_EQ(expanded.has_value(), c.uses_expansion);
    if (expanded) {
        EXPECT_EQ(now->deviance, *expanded);
    }

    const long double reference = reference_rss(sp.x, y, w, now->beta);
    const double now_error = relative_error(now->deviance, reference);
    const double before_error = relative_error(before->deviance, reference);
    RecordProperty("relative_error_now", std::to_string(now_error));
    RecordProperty("relative_error_before", std::to_string(before_error));
    std::printf("%s: RSS %.6Lg, relative error %.3g (expansion used: %s), summed over the rows %.3g\n", c.name,
                reference, now_error, expanded ? "yes" : "no", before_error);
    EXPECT_LE(now_error, before_error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RssExpansionCancellation,
    ::testing::Values(
        CancellationCase{"nearly_interpolating", Basis::Hats, 500'000, 40, 0.0, 1e-8, {-15.0}, false, true},
        CancellationCase{"nearly_interpolating_weighted", Basis::Hats, 500'000, 40, 0.0, 1e-8, {-15.0}, true, true},
        CancellationCase{"large_offset", Basis::Hats, 1'000'000, 20, 1000.0, 1e-9, {-15.0}, false, true},
        CancellationCase{"large_offset_weighted", Basis::Hats, 1'000'000, 20, 1000.0, 1e-9, {-15.0}, true, true},
        CancellationCase{"large_offset_cosines", Basis::CosinesAndLine, 200'000, 12, 1000.0, 1e-9, {-20.0, -20.0},
                         false, true},
        CancellationCase{"nearly_interpolating_cosines", Basis::CosinesAndLine, 200'000, 40, 0.0, 1e-8,
                         {-15.0, -15.0}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------ agreement across λ

struct AgreementCase {
    const char* name;
    std::vector<double> rho;
    bool weighted;
};
void PrintTo(const AgreementCase& c, std::ostream* os) { *os << c.name; }

class RssExpansionAcrossLambda : public ::testing::TestWithParam<AgreementCase> {};

// From least squares to a straight line, on a noisy problem large enough
// for the expansion to be used, it agrees with the reference to rounding.
TEST_P(RssExpansionAcrossLambda, AgreesWithTheReference) {
    const AgreementCase& c = GetParam();
    const SmoothProblem sp = hat_problem(50'000, 25, 44);
    Vector y(sp.t.size());
    std::mt19937 rng(45);
    std::normal_distribution<double> noise(0.0, 0.2);
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = 3.0 + smooth_curve(sp.t[i]) + noise(rng);
    const std::optional<Vector> w = c.weighted ? std::optional<Vector>(positive_weights(y.size(), 46)) : std::nullopt;

    auto problem = make_gaussian_problem(sp.penalties, sp.x, y, weights_of(w));
    ASSERT_TRUE(problem.has_value() && problem->rss_expansion.has_value());
    auto fit = gaussian_closed_form(*problem, c.rho, ClosedFormOutput::CoefficientsOnly);
    ASSERT_TRUE(fit.has_value());
    ASSERT_TRUE(expanded_rss(*problem->rss_expansion, problem->xtwx, fit->beta).has_value());
    EXPECT_LT(relative_error(fit->deviance, reference_rss(sp.x, y, w, fit->beta)), 1e-14);
}

INSTANTIATE_TEST_SUITE_P(Cases, RssExpansionAcrossLambda,
                         ::testing::Values(AgreementCase{"least_squares", {minus_inf}, false},
                                           AgreementCase{"small_lambda", {-8.0}, true},
                                           AgreementCase{"moderate_lambda", {0.0}, false},
                                           AgreementCase{"large_lambda", {6.0}, true},
                                           AgreementCase{"nearly_linear", {16.0}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------ pilot and refusals

// β₀ is the (barely ridged) least-squares fit: its RSS is below that of
// every penalized fit, and β₀ is the fit at ρ = −∞ to the bit.
TEST(RssExpansion, ThePilotIsTheLeastSquaresFit) {
    const SmoothProblem sp = smooth_problem(3000, 8, 47);
    const Vector y = response_in_span(sp, false, 2.0, 0.1, 48);
    auto problem = make_gaussian_problem(sp.penalties, sp.x, y);
    ASSERT_TRUE(problem.has_value() && problem->rss_expansion.has_value());
    const RssExpansion& expansion = *problem->rss_expansion;

    const std::vector<double> least_squares = {minus_inf, minus_inf};
    auto fit = gaussian_closed_form(*problem, least_squares);
    ASSERT_TRUE(fit.has_value());
    EXPECT_EQ(expansion.pilot, fit->beta);
    EXPECT_LT(relative_error(expansion.pilot_rss, reference_rss(sp.x, y, std::nullopt, expansion.pilot)), 1e-14);
    for (const double rho : {-5.0, 0.0, 5.0}) {
        const std::vector<double> rhos = {rho, rho};
        auto other = gaussian_closed_form(*problem, rhos);
        ASSERT_TRUE(other.has_value());
        EXPECT_GT(other->deviance, expansion.pilot_rss) << rho;
    }
}

// A small noisy problem: its pass over the rows is cheap and no less
// accurate, so criterion evaluations sum over the rows exactly as before.
TEST(RssExpansion, SmallNoisyProblemsSumOverTheRows) {
    const SmoothProblem sp = hat_problem(2000, 10, 53);
    const Vector y = response_in_span(sp, true, 1.0, 0.3, 54);
    auto problem = make_gaussian_problem(sp.penalties, sp.x, y);
    ASSERT_TRUE(problem.has_value() && problem->rss_expansion.has_value());
    for (const double rho : {-4.0, 0.0, 4.0}) {
        const std::vector<double> rhos = {rho};
        auto now = gaussian_closed_form(*problem, rhos, ClosedFormOutput::CoefficientsOnly);
        auto before = evaluation_over_rows(*problem, rhos);
        ASSERT_TRUE(now && before);
        EXPECT_FALSE(expanded_rss(*problem->rss_expansion, problem->xtwx, now->beta).has_value()) << rho;
        EXPECT_EQ(now->deviance, before->deviance) << rho;
    }
}

// Two equal columns: moving β along their difference changes nothing X
// sees, but the terms of the expansion grow with the step's square. A small
// step is still summed from the expansion; a large one is declined.
TEST(RssExpansion, DeclinesAStepWhoseTermsDwarfTheSum) {
    const SmoothProblem sp = hat_problem(40'000, 8, 49);
    const std::size_t p = sp.x.cols();
    Matrix x(sp.x.rows(), p + 1);
    for (std::size_t i = 0; i < x.rows(); ++i) {
        for (std::size_t j = 0; j < p; ++j) x(i, j) = sp.x(i, j);
        x(i, p) = sp.x(i, p - 1);
    }
    const Vector y = response_in_span(sp, true, 0.0, 0.1, 50);
    const std::vector<Matrix> no_penalties;
    auto problem = make_gaussian_problem(no_penalties, x, y);
    ASSERT_TRUE(problem.has_value() && problem->rss_expansion.has_value());
    const RssExpansion& expansion = *problem->rss_expansion;
    const long double at_pilot = reference_rss(x, y, std::nullopt, expansion.pilot);

    for (const double step : {1e-6, 1e12}) {
        Vector beta = expansion.pilot;
        beta[p - 1] += step;
        beta[p] -= step;
        const auto rss = expanded_rss(expansion, problem->xtwx, beta);
        if (step < 1.0) {
            ASSERT_TRUE(rss.has_value());
            EXPECT_LT(relative_error(*rss, at_pilot), 1e-14);
        } else {
            EXPECT_FALSE(rss.has_value());
        }
    }
}

TEST(RssExpansion, IsNotFormedForNegativeWeights) {
    const SmoothProblem sp = smooth_problem(200, 3, 51);
    const Vector y = response_in_span(sp, false, 0.0, 0.1, 52);
    Vector w(y.size(), 1.0);
    w[17] = -0.5;
    const auto problem = make_gaussian_problem(sp.penalties, sp.x, y, w);
    ASSERT_TRUE(problem.has_value());
    EXPECT_FALSE(problem->rss_expansion.has_value());

    // Summed over the rows instead, as the full record is.
    const std::vector<double> rho = {0.0, 0.0};
    auto lean = gaussian_closed_form(*problem, rho, ClosedFormOutput::CoefficientsOnly);
    auto full = gaussian_closed_form(*problem, rho);
    ASSERT_TRUE(lean && full);
    EXPECT_NEAR(lean->deviance, full->deviance, 1e-12 * std::abs(full->deviance));
}

}  // namespace
}  // namespace pelun
