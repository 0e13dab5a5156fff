/*
 * Tests the fitting path for Gaussian, Poisson and Bernoulli families on simulated one-covariate
 * data passed through build_cr_design. The tests check four things. The gradient in ρ must match a
 * central difference of the criterion value. fit_standard_family must land on the grid minimum of
 * the criterion reported by a problem that make_standard_problem builds from the same inputs. A
 * Gaussian problem carrying an RSS expansion must search to the same ρ and β as one that sums over
 * the rows. Input errors must be reported in a fixed order with exact texts.
 */
#include "fit/standard_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <string>

#include "design/cr_design.hpp"
#include "fit/standard_problem.hpp"

namespace pelun {
namespace {

struct Data {
    Matrix x;
    Vector y;
};

// y = f(x) + noise (Gaussian), a Poisson count with log-mean f(x), or a
// binary response with logit f(x).
Data simulate(FamilyKind family, std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.4);
    Data d{Matrix(n, 1), Vector(n)};
    for (std::size_t i = 0; i < n; ++i) {
        const double x = u(rng);
        // Worked example: at x = 0.25, f = 1 + 0.125 = 1.125, so the Poisson mean is exp(2.125) ≈
        // 8.37 and the Bernoulli probability is 1/(1 + e^−2.25) ≈ 0.905, since the logistic is
        // taken of 2f.
        const double f = std::sin(2 * M_PI * x) + 0.5 * x;
        d.x(i, 0) = x;
        // Any family other than Poisson or Bernoulli gets the Gaussian response.
        if (family == FamilyKind::Poisson)
            d.y[i] = static_cast<double>(std::poisson_distribution<int>(std::exp(1.0 + f))(rng));
        else if (family == FamilyKind::Bernoulli)
            d.y[i] = std::bernoulli_distribution(1.0 / (1.0 + std::exp(-2.0 * f)))(rng) ? 1.0 : 0.0;
        else
            d.y[i] = f + noise(rng);
    }
    return d;
}

TEST(StandardProblem, GaussianGradientIsTheDerivativeOfTheCriterion) {
    const Data d = simulate(FamilyKind::Gaussian, 300, 1);
    const auto design = build_cr_design(d.x, 10);
    ASSERT_TRUE(design.has_value());
    const auto problem = make_standard_problem(gaussian_identity(), *design, d.y, std::nullopt);
    ASSERT_TRUE(problem.has_value());
    // Each ρ is compared with a central difference of step 1e-4 on either side. The tolerance is
    // 1e-5, relative once |numeric| exceeds 1.
    for (const double rho : {-3.0, 0.0, 2.5, 6.0}) {
        const auto at = (*problem)->criterion(Vector{rho});
        const auto up = (*problem)->criterion(Vector{rho + 1e-4});
        const auto down = (*problem)->criterion(Vector{rho - 1e-4});
        ASSERT_TRUE(at && up && down);
        const double numeric = (up->value - down->value) / 2e-4;
        EXPECT_NEAR(at->gradient[0], numeric, 1e-5 * (1 + std::abs(numeric))) << rho;
    }
}

// Returns the criterion value at the one-element vector {rho}. The grid search and the
// neighbourhood checks below both use it.
double criterion(const FitProblem& problem, double rho) { return problem.criterion(Vector{rho})->value; }

class StandardFitOptimum : public ::testing::TestWithParam<FamilyKind> {};

TEST_P(StandardFitOptimum, ReturnsTheMinimumOfTheCriterion) {
    const FamilyKind kind = GetParam();
    // Every kind but Poisson and Bernoulli maps to gaussian_identity, matching the branches in
    // simulate.
    const Family family = kind == FamilyKind::Poisson     ? poisson_log()
                          : kind == FamilyKind::Bernoulli ? bernoulli_logit()
                                                          : gaussian_identity();
    const Data d = simulate(kind, 250, 2);
    auto design = build_cr_design(d.x, 12);
    ASSERT_TRUE(design.has_value());
    const auto problem = make_standard_problem(family, *design, d.y, std::nullopt);
    ASSERT_TRUE(problem.has_value());

    // Brute-force minimum over a fine grid of ρ.
    double best_rho = 0.0, best_value = INFINITY;
    // Steps of 0.01 give about 1800 evaluations. Because ρ is accumulated by repeated addition,
    // the last point may fall just short of 12.
    for (double rho = -6.0; rho <= 12.0; rho += 0.01) {
        const double v = criterion(**problem, rho);
        if (v < best_value) {
            best_value = v;
            best_rho = rho;
        }
    }
    const auto fit = fit_standard_family(family, *design, d.y, std::nullopt);  // a copy: problem borrows it
    ASSERT_TRUE(fit.has_value());
    EXPECT_TRUE(fit->converged);
    ASSERT_EQ(fit->rho.size(), 1u);
    // A tolerance of 0.02 allows two grid steps between ρ̂ and the best grid point.
    EXPECT_NEAR(fit->rho[0], best_rho, 0.02);
    // The gradient is the derivative of the value, so the search stops at
    // the minimum: nothing on the grid, nor either side of ρ̂, is lower.
    const double slack = 1e-9 * (1.0 + std::abs(best_value));
    EXPECT_LE(fit->reml_value, best_value + slack);
    EXPECT_GE(criterion(**problem, fit->rho[0] + 0.05), fit->reml_value - slack);
    EXPECT_GE(criterion(**problem, fit->rho[0] - 0.05), fit->reml_value - slack);
    // Exact equality requires the reported reml_value to be, bit for bit, the criterion a fresh
    // evaluation gives at the final ρ̂.
    EXPECT_EQ(fit->reml_value, criterion(**problem, fit->rho[0]));
}

// Each instance is named by the family's display_name, so failures read by family rather than by
// index.
INSTANTIATE_TEST_SUITE_P(Families, StandardFitOptimum,
                         ::testing::Values(FamilyKind::Gaussian, FamilyKind::Poisson, FamilyKind::Bernoulli),
                         [](const auto& info) { return std::string(family_row(info.param).display_name); });

// One search variant: whether prior weights are used, and a constant added to every response.
struct ExpansionSearchCase {
    const char* name;
    bool weighted;
    double mean_shift;  // added to y: residuals far below the response
};
// GoogleTest calls this to print the parameter in failure messages, so only the case name appears.
void PrintTo(const ExpansionSearchCase& c, std::ostream* os) { *os << c.name; }

class GaussianSearchWithTheExpansion : public ::testing::TestWithParam<ExpansionSearchCase> {};

// Large enough for the criterion evaluations to take the RSS from the
// expansion: the search ends where summing over the rows takes it, to
// rounding (ρ̂ within 1e-7, β within 1e-9 relatively).
TEST_P(GaussianSearchWithTheExpansion, AgreesWithSummingOverTheRows) {
    const ExpansionSearchCase& c = GetParam();
    Data d = simulate(FamilyKind::Gaussian, 40'000, 5);
    for (double& v : d.y) v += c.mean_shift;
    Vector w(d.y.size());
    // The weights use their own generator (seed 6), uniform on [0.5, 2). They are always drawn but
    // only passed when c.weighted is set.
    std::mt19937 rng(6);
    std::uniform_real_distribution<double> u(0.5, 2.0);
    for (double& v : w) v = u(rng);
    const std::optional<std::span<const double>> weights =
        c.weighted ? std::optional<std::span<const double>>(w) : std::nullopt;
    const auto design = build_cr_design(d.x, 20);
    ASSERT_TRUE(design.has_value());

    auto expanded = make_gaussian_problem(design->penalties, design->x, d.y, weights);
    // The test stops unless the problem was built with an RSS expansion, since otherwise both
    // searches would take the same path.
    ASSERT_TRUE(expanded.has_value() && expanded->rss_expansion.has_value());
    // The same problem without the expansion: every RSS summed over the rows.
    GaussianProblem over_rows{expanded->penalties, expanded->x, expanded->y, expanded->xtwx, expanded->xtwy,
                              expanded->prior_weights};
    // The expansion and XᵀWX are saved here because expanded is moved into now on the next lines
    // and is not read after that.
    const RssExpansion expansion = *expanded->rss_expansion;
    const Matrix xtwx = expanded->xtwx;
    const StandardProblem<GaussianTraits> now(GaussianTraits{}, *design, d.y, std::move(*expanded));
    const StandardProblem<GaussianTraits> before(GaussianTraits{}, *design, d.y, std::move(over_rows));

    // Both searches start from ρ = 0, so any difference in their end points comes from how the RSS
    // is computed.
    const auto now_search = minimise_criterion(now, Vector{0.0});
    const auto before_search = minimise_criterion(before, Vector{0.0});
    ASSERT_TRUE(now_search && before_search);
    ASSERT_TRUE(now_search->converged && before_search->converged);
    EXPECT_NEAR(now_search->rho[0], before_search->rho[0], 1e-7);

    const auto now_fit = now.inner_fit(now_search->rho);
    const auto before_fit = before.inner_fit(before_search->rho);
    ASSERT_TRUE(now_fit && before_fit);
    // The expansion must still yield an RSS at the final β of the expanded search.
    EXPECT_TRUE(expanded_rss(expansion, xtwx, now_fit->beta).has_value());
    double largest = 0.0;
    // The β tolerance scales with the largest |β| of the row-summed fit, not with each
    // coefficient.
    for (const double b : before_fit->beta) largest = std::max(largest, std::abs(b));
    for (std::size_t j = 0; j < now_fit->beta.size(); ++j)
        EXPECT_NEAR(now_fit->beta[j], before_fit->beta[j], 1e-9 * largest) << j;
}

INSTANTIATE_TEST_SUITE_P(Cases, GaussianSearchWithTheExpansion,
                         ::testing::Values(ExpansionSearchCase{"unweighted", false, 0.0},
                                           ExpansionSearchCase{"weighted", true, 0.0},
                                           ExpansionSearchCase{"large_mean", false, 1000.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each call is built so that only the first failed rule may be reported. The first call has y one
// row short and also only 3 weights. The second has matching rows but 3 weights and a negative y
// at row 7. The third drops the weights. The expected texts therefore fix the order as rows, then
// weights length, then the Poisson y ≥ 0 rule.
TEST(StandardDriver, ChecksRowsWeightsAndResponseInOrder) {
    const Data d = simulate(FamilyKind::Gaussian, 20, 3);
    const auto design = build_cr_design(d.x, 5);
    ASSERT_TRUE(design.has_value());
    const Vector short_y(19, 1.0);
    EXPECT_EQ(fit_standard_family(poisson_log(), *design, short_y, Vector(3, 1.0)).error().text,
              "x and y must have the same number of rows; got x.nrows()=20, y.len()=19");
    Vector negative(20, 1.0);
    negative[7] = -2.5;
    EXPECT_EQ(fit_standard_family(poisson_log(), *design, negative, Vector(3, 1.0)).error().text,
              "prior_weights length must match x rows; got weights.len()=3, x.nrows()=20");
    EXPECT_EQ(fit_standard_family(poisson_log(), *design, negative, std::nullopt).error().text,
              "Poisson requires y ≥ 0; got y=-2.5 at row 7");
}

}  // namespace
}  // namespace pelun
