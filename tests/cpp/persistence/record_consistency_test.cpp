/*
 * Tests find_record_problem on a FittedGam as a fit leaves it, then on copies damaged one field at
 * a time. consistent_record builds the passing record, rebuild swaps in another predictor with a
 * matching coefficient count, and each RecordCase pairs a damage function with the "field:
 * message" text that describe should produce. Only the first failing field is reported, so the
 * cases fix the order of checks: beta length, beta finiteness, lambda length, lambda against
 * exp(rho), edf_per_term length, vcov shape, then vcov symmetry. A second suite varies only rho[1]
 * and lambda[1] to show how closely lambda must match exp(rho).
 */
#include "persistence/record_consistency.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <utility>

#include "util/format.hpp"

namespace pelun {
namespace {

// Quiet NaN and infinity feed the non-finite cases; the expected messages spell them "NaN" and
// "-inf".
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// k knots at 0, 0.25, 0.5, …, (k − 1) / 4, so knots(5) ends at 1.0.
Vector knots(std::size_t k) {
    Vector t(k);
    for (std::size_t j = 0; j < k; ++j) t[j] = 0.25 * static_cast<double>(j);
    return t;
}

// p × p with distinct entries, the upper triangle mirrored into the lower.
Matrix symmetric_matrix(std::size_t p) {
    // Entry (i, j) for i ≤ j is 1 / (1 + i + 2j), so v(1, 3) = 1/8 and v(0, 4) = 1/9, the values
    // the symmetry messages below print. Writing both halves from one expression makes the matrix
    // symmetric bit for bit.
    Matrix v(p, p);
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t j = i; j < p; ++j) v(i, j) = v(j, i) = 1.0 / static_cast<double>(1 + i + 2 * j);
    return v;
}

// A record as a fit leaves it: a cr predictor of 5 knots (p = 5), two
// smoothing parameters, vcov symmetric.
FittedGam consistent_record(Predictor predictor = Predictor{CrPredictor{knots(5), Matrix(5, 4)}}, std::size_t p = 5) {
    // Members not set here keep their defaults, and the "consistent" case expects those defaults
    // to pass.
    FittedGam fit;
    fit.beta = Vector(p);
    for (std::size_t i = 0; i < p; ++i) fit.beta[i] = 0.5 - 0.3 * static_cast<double>(i);
    fit.rho = {-1.25, 3.0};
    // lambda is computed from the very same rho values, so it equals exp(rho) exactly and the
    // record needs no tolerance to pass.
    fit.lambda = {std::exp(-1.25), std::exp(3.0)};
    fit.edf_per_term = {1.1, 1.5};
    fit.predictor = std::move(predictor);
    fit.vcov = symmetric_matrix(p);
    return fit;
}

// A tensor of two bases with k_a and k_b knots; the cases expect k_a × k_b coefficients, 12 for
// tensor(3, 4), not one more for a separate intercept.
TensorPredictor tensor(std::size_t k_a, std::size_t k_b) {
    TensorPredictor t;
    t.col_b = 1;
    t.knots_a = knots(k_a);
    t.knots_b = knots(k_b);
    t.xp_a = Matrix::identity(k_a);
    t.xp_b = Matrix::identity(k_b);
    // One column fewer than rows: 12 × 11 for tensor(3, 4).
    t.centring = Matrix(k_a * k_b, k_a * k_b - 1);
    return t;
}

// cr of 4 knots (3 columns), re of 2 levels (2), tensor 3 × 3 (8): p = 14.
AdditivePredictor additive() {
    // The three terms take 3, 2 and 8 columns; with column 0 ahead of the first range, p = 1 + 3 +
    // 2 + 8 = 14.
    AdditivePredictor a;
    a.term_predictors = {Predictor{CrPredictor{knots(4), Matrix(4, 3)}}, Predictor{RePredictor{{0.0, 1.0}}},
                         Predictor{tensor(3, 3)}};
    a.cols_used = {{0}, {2}, {0, 1}};
    // Half-open ranges [1, 4), [4, 6) and [6, 14) follow column 0 back to back; the last end, 14,
    // is the p the additive cases expect.
    a.term_col_ranges = {{1, 4}, {4, 6}, {6, 14}};
    return a;
}

// `fit` holding `predictor` and p coefficients, with a vcov to match.
void rebuild(FittedGam& fit, Predictor predictor, std::size_t p) {
    // predictor is taken by value, so passing fit.predictor copies it before fit is overwritten;
    // the whole record is rebuilt, keeping beta and vcov in step with the new p.
    fit = consistent_record(std::move(predictor), p);
}

std::string describe(const std::optional<RecordProblem>& problem) {
    // An empty optional reads as "none", the text every passing case expects.
    return problem ? std::string(problem->field) + ": " + problem->message : "none";
}

// One way to damage a fresh consistent_record() and the description find_record_problem should
// then give.
struct RecordCase {
    const char* name;
    void (*damage)(FittedGam&);  // applied to consistent_record()
    std::string problem;         // "{field}: {message}", or "none"
};
// gtest prints the case by its name instead of dumping the function pointer.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class FindRecordProblem : public ::testing::TestWithParam<RecordCase> {};

TEST_P(FindRecordProblem, NamesTheFirstFieldThatDisagrees) {
    FittedGam fit = consistent_record();
    // Each case starts from its own fresh record, so damage from one case never reaches another.
    GetParam().damage(fit);
    EXPECT_EQ(describe(find_record_problem(fit)), GetParam().problem);
}

// Shared start of the beta-length message; each case appends the count the predictor needs and the
// count beta has.
const std::string too_few = "beta: beta must have one coefficient per model-matrix column, ";

INSTANTIATE_TEST_SUITE_P(
    Cases, FindRecordProblem,
    ::testing::Values(
        RecordCase{"consistent", [](FittedGam&) {}, "none"},
        RecordCase{"non_finite_summaries_and_no_smoothing_parameters",
                   [](FittedGam& f) {
                       // NaN summaries are not rejected, so this record still yields "none".
                       f.scale = f.edf_total = f.reml_value = nan;
                       // Empty rho, lambda and edf_per_term agree in length (zero), so a record
                       // with no smoothing parameters is accepted.
                       f.rho = f.lambda = f.edf_per_term = {};
                   },
                   "none"},
        // beta against the predictor
        RecordCase{"cr_beta_one_short", [](FittedGam& f) { rebuild(f, f.predictor, 4); },
                   too_few + "5 for the stored predictor; got 4"},
        RecordCase{"cr_beta_one_long", [](FittedGam& f) { rebuild(f, f.predictor, 6); },
                   too_few + "5 for the stored predictor; got 6"},
        RecordCase{"re_one_column_per_level", [](FittedGam& f) { rebuild(f, Predictor{RePredictor{{0.0, 1.0, 2.5}}}, 4); },
                   "none"},
        RecordCase{"re_beta_short", [](FittedGam& f) { rebuild(f, Predictor{RePredictor{{0.0, 1.0, 2.5}}}, 3); },
                   too_few + "4 for the stored predictor; got 3"},
        RecordCase{"cr_stable_one_column_per_knot",
                   [](FittedGam& f) { rebuild(f, Predictor{CrStablePredictor{knots(4), Matrix(4, 3), Matrix(3, 3)}}, 4); },
                   "none"},
        RecordCase{"cr_stable_beta_long",
                   [](FittedGam& f) { rebuild(f, Predictor{CrStablePredictor{knots(4), Matrix(4, 3), Matrix(3, 3)}}, 5); },
                   too_few + "4 for the stored predictor; got 5"},
        RecordCase{"tensor_k_a_times_k_b_columns", [](FittedGam& f) { rebuild(f, Predictor{tensor(3, 4)}, 12); }, "none"},
        RecordCase{"tensor_beta_counts_the_intercept_once", [](FittedGam& f) { rebuild(f, Predictor{tensor(3, 4)}, 13); },
                   too_few + "12 for the stored predictor; got 13"},
        RecordCase{"additive_one_intercept_and_the_blocks", [](FittedGam& f) { rebuild(f, Predictor{additive()}, 14); },
                   "none"},
        RecordCase{"additive_beta_short_of_the_last_range", [](FittedGam& f) { rebuild(f, Predictor{additive()}, 13); },
                   too_few + "14 for the stored predictor; got 13"},
        // beta values
        RecordCase{"beta_nan", [](FittedGam& f) { f.beta[2] = nan; }, "beta: beta must be finite; got beta[2]=NaN"},
        RecordCase{"beta_inf", [](FittedGam& f) { f.beta[0] = -inf; }, "beta: beta must be finite; got beta[0]=-inf"},
        // lengths of rho, lambda and edf_per_term
        RecordCase{"lambda_shorter_than_rho", [](FittedGam& f) { f.lambda.pop_back(); },
                   "lambda: lambda must have one entry per rho, 2; got 1"},
        RecordCase{"rho_shorter_than_lambda", [](FittedGam& f) { f.rho.pop_back(); },
                   "lambda: lambda must have one entry per rho, 1; got 2"},
        RecordCase{"edf_per_term_longer_than_rho", [](FittedGam& f) { f.edf_per_term.push_back(0.5); },
                   "edf_per_term: edf_per_term must have one entry per rho, 2; got 3"},
        RecordCase{"edf_per_term_empty", [](FittedGam& f) { f.edf_per_term.clear(); },
                   "edf_per_term: edf_per_term must have one entry per rho, 2; got 0"},
        // vcov
        RecordCase{"vcov_smaller_than_p", [](FittedGam& f) { f.vcov = symmetric_matrix(4); },
                   "vcov: vcov must be p × p for p = 5 coefficients; got 4 × 4"},
        RecordCase{"vcov_not_square", [](FittedGam& f) { f.vcov = Matrix(5, 6); },
                   "vcov: vcov must be p × p for p = 5 coefficients; got 5 × 6"},
        RecordCase{"vcov_one_ulp_off_symmetric", [](FittedGam& f) { f.vcov(3, 1) = std::nextafter(f.vcov(1, 3), 0.0); },
                   "vcov: vcov must be symmetric; got vcov[1, 3]=" + format_double(1.0 / 8.0) + ", vcov[3, 1]=" +
                       format_double(std::nextafter(1.0 / 8.0, 0.0))},
        RecordCase{"vcov_nan_mirrored_by_nan",
                   [](FittedGam& f) { f.vcov(0, 4) = f.vcov(4, 0) = f.vcov(2, 2) = nan; }, "none"},
        RecordCase{"vcov_lone_nan", [](FittedGam& f) { f.vcov(4, 0) = nan; },
                   "vcov: vcov must be symmetric; got vcov[0, 4]=" + format_double(1.0 / 9.0) + ", vcov[4, 0]=NaN"},
        // Several fields wrong: the first in field order is named.
        RecordCase{"beta_before_lambda",
                   [](FittedGam& f) {
                       // beta finiteness is checked before lambda length, so only the NaN in
                       // beta[4] is reported.
                       f.beta[4] = nan;
                       f.lambda.clear();
                   },
                   "beta: beta must be finite; got beta[4]=NaN"},
        RecordCase{"lambda_before_edf_per_term_and_vcov",
                   [](FittedGam& f) {
                       // lambda[0] = 1 breaks lambda = exp(rho) while keeping the lengths equal;
                       // this check comes before edf_per_term length and vcov shape, so it is the
                       // one named.
                       f.lambda[0] = 1.0;
                       f.edf_per_term.clear();
                       // A default Matrix fails the p × p shape for p = 5, but that is never
                       // reached here.
                       f.vcov = Matrix();
                   },
                   "lambda: lambda must equal exp(rho); got lambda[0]=1, rho[0]=-1.25"}),
    [](const auto& info) { return std::string(info.param.name); });

// lambda[1] against rho[1], as a frame stores them: NaN and ±inf read back as NaN.
struct LambdaCase {
    const char* name;
    // Stored into rho[1]; rho[0] keeps its consistent value.
    double rho;
    double lambda;
    // Whether find_record_problem should accept this pair.
    bool agree;
};
void PrintTo(const LambdaCase& c, std::ostream* os) { *os << c.name; }

class LambdaAgainstRho : public ::testing::TestWithParam<LambdaCase> {};

TEST_P(LambdaAgainstRho, AgreesOnlyWithExpOfRhoBitForBit) {
    const LambdaCase& c = GetParam();
    FittedGam fit = consistent_record();
    // Only index 1 changes; index 0 keeps the exact exp from consistent_record, so any problem
    // reported names lambda[1].
    fit.rho[1] = c.rho;
    fit.lambda[1] = c.lambda;
    // Built with format_double so the numbers render as the checker renders them, e.g. NaN as
    // "NaN".
    const std::string problem = "lambda: lambda must equal exp(rho); got lambda[1]=" + format_double(c.lambda) +
                                ", rho[1]=" + format_double(c.rho);
    EXPECT_EQ(describe(find_record_problem(fit)), c.agree ? "none" : problem);
}

// The accepted cases show the tolerance: one ulp either side of exp(rho) passes, a relative error
// of 1e-12 fails. A NaN rho matches only NaN or +0.0, not −0.0 or a finite value; an infinite rho
// matches its exp; and an exp that overflows matches NaN but not the largest finite double.
INSTANTIATE_TEST_SUITE_P(
    Cases, LambdaAgainstRho,
    ::testing::Values(LambdaCase{"exp_of_rho", 3.0, std::exp(3.0), true},
                      LambdaCase{"exp_of_another_rho", 1.0, 2.0, false},
                      // Another C library's exp may differ in the last bits.
                      LambdaCase{"one_ulp_above", 3.0, std::nextafter(std::exp(3.0), inf), true},
                      LambdaCase{"one_ulp_below", -1.25, std::nextafter(std::exp(-1.25), 0.0), true},
                      LambdaCase{"relative_1e_minus_12_above", 3.0, std::exp(3.0) * (1.0 + 1e-12), false},
                      LambdaCase{"relative_1e_minus_12_below", -1.25, std::exp(-1.25) * (1.0 - 1e-12), false},
                      LambdaCase{"nan_for_a_finite_rho", 3.0, nan, false},
                      LambdaCase{"nan_rho_with_nan_lambda", nan, nan, true},
                      // A NaN rho may have been −inf, whose exp is 0.
                      LambdaCase{"nan_rho_with_zero", nan, 0.0, true},
                      LambdaCase{"nan_rho_with_minus_zero", nan, -0.0, false},
                      LambdaCase{"nan_rho_with_a_finite_lambda", nan, 1.0, false},
                      LambdaCase{"minus_inf_rho_with_zero", -inf, 0.0, true},
                      LambdaCase{"inf_rho_with_inf", inf, inf, true},
                      // exp(710) overflows to inf, which a frame stores as NaN.
                      LambdaCase{"overflowing_exp_with_nan", 710.0, nan, true},
                      LambdaCase{"overflowing_exp_with_the_largest_double", 710.0,
                                 std::numeric_limits<double>::max(), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelun
