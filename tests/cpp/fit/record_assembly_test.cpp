#include "fit/record_assembly.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "design/additive_design.hpp"
#include "design/cr_design.hpp"
#include "inner/closed_form.hpp"
#include "linalg/lapack.hpp"

namespace pelun {
namespace {

using Long = long double;

struct Data {
    Matrix x;  // covariates
    Vector y;
    Vector w;  // prior weights in [0.5, 2]
};

Data simulate(std::size_t n, std::size_t cols, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.2);
    Data d{Matrix(n, cols), Vector(n), Vector(n)};
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t c = 0; c < cols; ++c) d.x(i, c) = u(rng);
        d.y[i] = std::sin(3.0 * d.x(i, 0)) * std::cos(2.0 * d.x(i, cols - 1)) + noise(rng);
        d.w[i] = 0.5 + 1.5 * u(rng);
    }
    return d;
}

// The diagonal of F = (A + Σ_j λ_j S_j + δI)⁻¹ A, A = Xᵀ diag(w) X, by the
// textbook route in long double: A and H by plain sums, then Gauss–Jordan
// elimination with partial pivoting on [H | A].
std::vector<Long> textbook_f_diagonal(const Matrix& x, const Vector& w, std::span<const Matrix> penalties,
                                      const std::vector<double>& rho, double ridge) {
    const std::size_t n = x.rows(), p = x.cols();
    std::vector<Long> h(p * p, 0.0L), a(p * p, 0.0L);
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t j = 0; j < p; ++j) {
            Long sum = 0.0L;
            for (std::size_t r = 0; r < n; ++r) sum += Long{x(r, i)} * w[r] * x(r, j);
            a[i * p + j] = sum;
            h[i * p + j] = sum + (i == j ? Long{ridge} : 0.0L);
            for (std::size_t k = 0; k < penalties.size(); ++k)
                h[i * p + j] += Long{std::exp(rho[k])} * penalties[k](i, j);
        }
    for (std::size_t c = 0; c < p; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < p; ++r)
            if (std::abs(h[r * p + c]) > std::abs(h[pivot * p + c])) pivot = r;
        for (std::size_t j = 0; j < p; ++j) {
            std::swap(h[c * p + j], h[pivot * p + j]);
            std::swap(a[c * p + j], a[pivot * p + j]);
        }
        for (std::size_t r = 0; r < p; ++r) {
            if (r == c) continue;
            const Long f = h[r * p + c] / h[c * p + c];
            for (std::size_t j = 0; j < p; ++j) {
                h[r * p + j] -= f * h[c * p + j];
                a[r * p + j] -= f * a[c * p + j];
            }
        }
    }
    std::vector<Long> diagonal(p);
    for (std::size_t i = 0; i < p; ++i) diagonal[i] = a[i * p + i] / h[i * p + i];
    return diagonal;
}

struct RidgeCase {
    const char* name;
    std::function<Result<Design>(const Matrix&)> build;
    std::size_t n;
    std::vector<double> rho;
    std::optional<double> ridge;  // a factor of H + δI, recorded as such
};
void PrintTo(const RidgeCase& c, std::ostream* os) { *os << c.name; }

class SummaryAgainstTextbook : public ::testing::TestWithParam<RidgeCase> {};

// edf_total = tr(F) and, for terms with one penalty each, edf of penalty j =
// Σ over its block of F_ii, for the matrix the factor is really of.
TEST_P(SummaryAgainstTextbook, TracesOfTheFactorsOwnMatrix) {
    const RidgeCase& c = GetParam();
    const Data d = simulate(c.n, 2, 21);
    const auto design = c.build(d.x);
    ASSERT_TRUE(design.has_value());
    const auto problem = make_gaussian_problem(design->penalties, design->x, d.y, d.w);
    ASSERT_TRUE(problem.has_value());
    auto fit = gaussian_closed_form(*problem, c.rho);
    ASSERT_TRUE(fit.has_value());
    const double ridge = c.ridge.value_or(0.0);
    if (c.ridge) {
        Matrix h = problem->xtwx;
        for (std::size_t j = 0; j < design->penalties.size(); ++j)
            for (std::size_t i = 0; i < h.size(); ++i)
                h.data()[i] += std::exp(c.rho[j]) * design->penalties[j].data()[i];
        for (std::size_t i = 0; i < h.rows(); ++i) h(i, i) += ridge;
        auto factor = cholesky_lower(h);
        ASSERT_TRUE(factor.has_value());
        fit->chol = std::move(*factor);
        fit->factor_ridge = ridge;
    }

    const FitSummaries summaries = summarise_inner_fit(*fit, design->x, design->penalties, c.rho);
    const std::vector<Long> f = textbook_f_diagonal(design->x, d.w, design->penalties, c.rho, ridge);
    Long total = 0.0L;
    for (const Long v : f) total += v;
    EXPECT_NEAR(summaries.edf_total, static_cast<double>(total), 1e-9 * static_cast<double>(total));
    ASSERT_EQ(summaries.edf_per_term.size(), design->penalties.size());
    for (std::size_t j = 0; j < design->penalties.size(); ++j) {
        Long block = 0.0L;  // over the rows of S_j not entirely zero
        for (std::size_t i = 0; i < f.size(); ++i) {
            bool penalized = false;
            for (const double v : design->penalties[j].row(i)) penalized = penalized || v != 0.0;
            if (penalized) block += f[i];
        }
        EXPECT_NEAR(summaries.edf_per_term[j], static_cast<double>(block), 1e-9 * static_cast<double>(total)) << j;
    }

    if (c.ridge) {
        // Without the record of its ridge the same factor is summarised as if
        // it were of H itself, and the ridge is counted as data.
        fit->factor_ridge.reset();
        const double unaware = summarise_inner_fit(*fit, design->x, design->penalties, c.rho).edf_total;
        EXPECT_GT(unaware - static_cast<double>(total), 1e-3);
    }
}

Result<Design> single_cr(const Matrix& x) { return build_cr_design(x, 10); }

Result<Design> cr_and_re(const Matrix& x) {
    Matrix with_groups = x;
    for (std::size_t r = 0; r < x.rows(); ++r) with_groups(r, 1) = std::floor(6.0 * x(r, 1));
    const std::vector<TermSpec> terms{CrTermSpec{0, 8}, ReTermSpec{1}};
    return build_additive_design(terms, with_groups);
}

Result<Design> two_cr(const Matrix& x) {
    const std::vector<TermSpec> terms{CrTermSpec{0, 8}, CrStableTermSpec{1, 6}};
    return build_additive_design(terms, x);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SummaryAgainstTextbook,
    ::testing::Values(RidgeCase{"cr_unridged", single_cr, 200, {1.0}, std::nullopt},
                      RidgeCase{"cr_ridge_5", single_cr, 200, {1.0}, 5.0},
                      RidgeCase{"cr_and_cr_stable_unridged", two_cr, 150, {0.0, 3.0}, std::nullopt},
                      RidgeCase{"cr_and_cr_stable_ridge_half", two_cr, 150, {0.0, 3.0}, 0.5},
                      RidgeCase{"cr_and_re_ridge_2", cr_and_re, 120, {2.0, -1.0}, 2.0}),
    [](const auto& info) { return std::string(info.param.name); });

struct StiffCase {
    const char* name;
    std::vector<TermSpec> terms;
    std::size_t n;
    std::vector<double> rho;
};
void PrintTo(const StiffCase& c, std::ostream* os) { *os << c.name; }

class StiffSummary : public ::testing::TestWithParam<StiffCase> {};

// More coefficients than rows, smoothed so hard that λS outweighs XᵀX by some
// fifteen orders of magnitude: p − Σ_j λ_j tr(H⁻¹S_j) is then ruled by
// rounding, and the summary must take tr(H⁻¹XᵀX) from the data instead.
TEST_P(StiffSummary, EdfIsTheTraceOfTheReportedInverseTimesTheData) {
    const StiffCase& c = GetParam();
    const Data d = simulate(c.n, 2, 1);
    const auto design = build_additive_design(c.terms, d.x);
    ASSERT_TRUE(design.has_value());
    const std::size_t p = design->x.cols(), n = design->x.rows(), m = design->penalties.size();
    ASSERT_GT(p, n);
    const auto problem = make_gaussian_problem(design->penalties, design->x, d.y);
    ASSERT_TRUE(problem.has_value());
    const auto fit = gaussian_closed_form(*problem, c.rho);
    ASSERT_TRUE(fit.has_value());
    const FitSummaries summaries = summarise_inner_fit(*fit, design->x, design->penalties, c.rho);
    const Matrix& h_inverse = summaries.h_inverse;

    // F = H⁻¹XᵀX on the diagonal, and the shortcut, by plain loops over the
    // summary's own H⁻¹.
    Vector f(p, 0.0);
    for (std::size_t a = 0; a < p; ++a)
        for (std::size_t b = 0; b < p; ++b) {
            double xtx = 0.0;
            for (std::size_t r = 0; r < n; ++r) xtx += design->x(r, b) * design->x(r, a);
            f[a] += h_inverse(a, b) * xtx;
        }
    double direct = 0.0;
    for (const double v : f) direct += v;
    double shortcut = static_cast<double>(p);
    for (std::size_t j = 0; j < m; ++j)
        for (std::size_t a = 0; a < p; ++a)
            for (std::size_t b = 0; b < p; ++b)
                shortcut -= std::exp(c.rho[j]) * h_inverse(a, b) * design->penalties[j](b, a);
    ASSERT_GT(std::abs(shortcut - direct), 0.1) << "the case no longer exercises the cancellation";

    EXPECT_GE(summaries.edf_total, 0.0);
    EXPECT_LE(summaries.edf_total, static_cast<double>(p));
    EXPECT_NEAR(summaries.edf_total, direct, 1e-9 * direct);
    // A term with a penalty of its own: the sum of F_ii over its block. (The
    // two penalties of a tensor term share one block, and each one's value
    // holds the other's λ tr(H⁻¹S), as much a prey to rounding here as the
    // shortcut; those are not compared.)
    if (m != c.terms.size()) return;
    ASSERT_EQ(summaries.edf_per_term.size(), m);
    for (std::size_t j = 0; j < m; ++j) {
        double block = 0.0;
        for (std::size_t i = 0; i < p; ++i) {
            bool penalized = false;
            for (const double v : design->penalties[j].row(i)) penalized = penalized || v != 0.0;
            if (penalized) block += f[i];
        }
        EXPECT_NEAR(summaries.edf_per_term[j], block, 1e-9 * direct) << j;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StiffSummary,
    ::testing::Values(StiffCase{"tensor_12_by_12", {TensorTermSpec{0, 1, 12, 12}}, 50, {36.0, 36.0}},
                      StiffCase{"two_cr_terms", {CrTermSpec{0, 40}, CrTermSpec{1, 40}}, 50, {36.0, 36.0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelun
