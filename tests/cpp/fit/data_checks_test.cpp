/*
 * Each parameterised case runs check_fit_data once on a twelve-row response, with chosen rows
 * overwritten and weights optionally supplied, then compares the returned error text with the
 * expected message. Together the cases fix which problem is reported first: response checks come
 * before weight checks, the lowest bad row wins, a bad weight comes before the all-zero complaint,
 * and length checks come before any value check. Every failure must also carry
 * ErrorKind::InvalidParameter.
 */
#include "fit/data_checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace pelun {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// Twelve rows is why the all-zero cases expect "got 12 zero weights" and the length test expects
// 13 against 12.
constexpr std::size_t rows = 12;

// One call of check_fit_data: y inside (0, 1) (valid for every family) with
// the listed rows replaced, weights (when given) of ones with the listed rows
// replaced, and the message expected ("" for success).
struct DataCase {
    const char* name;
    // A factory called once per test, so each case builds its own family value from names such as
    // gaussian_identity.
    Family (*family)();
    std::vector<std::pair<std::size_t, double>> y_edits;
    // std::nullopt means no weights are passed at all, whereas an empty edit list still passes
    // twelve weights of one, or of zero when all_weights_zero is set.
    std::optional<std::vector<std::pair<std::size_t, double>>> weight_edits;
    std::string expected;
    // Starts every weight at 0 instead of 1, so the edits name the only nonzero rows; with
    // Edits{{4, 0.5}} row 4 alone is positive. It matters only when weight_edits is set.
    bool all_weights_zero = false;
};
// Prints only the case name, so a failing instance is identified without dumping its vectors.
void PrintTo(const DataCase& c, std::ostream* os) { *os << c.name; }

class CheckFitData : public ::testing::TestWithParam<DataCase> {};

TEST_P(CheckFitData, RefusesTheFirstBadValueWithItsMessage) {
    const DataCase& c = GetParam();
    Vector y(rows);
    // The response runs from 0.1 at row 0 to 0.65 at row 11, strictly inside (0, 1), so unedited
    // rows pass every family's domain check.
    for (std::size_t r = 0; r < rows; ++r) y[r] = 0.1 + 0.05 * static_cast<double>(r);
    // Edits are applied in list order, which some cases give out of row order, such as {9, inf}
    // before {4, nan}; the expected messages then show that the lowest row is reported, not the
    // first edit.
    for (const auto& [row, value] : c.y_edits) y[row] = value;
    std::optional<Vector> weights;
    if (c.weight_edits) {
        weights = Vector(rows, c.all_weights_zero ? 0.0 : 1.0);
        for (const auto& [row, value] : *c.weight_edits) (*weights)[row] = value;
    }
    // The row count passed equals y's length, so the length checks pass and the value checks are
    // reached.
    const auto checked = check_fit_data(c.family(), rows, y, weights);
    // An empty expectation is a success.
    EXPECT_EQ(checked ? std::string() : checked.error().text, c.expected);
    // The kind is read only on failure, since a success holds no error.
    if (!checked) {
        EXPECT_EQ(checked.error().kind, ErrorKind::InvalidParameter);
    }
}

using Edits = std::vector<std::pair<std::size_t, double>>;

// The last argument names each instance after its case, so the name strings must stay distinct and
// usable as test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckFitData,
    ::testing::Values(
        DataCase{"valid_without_weights", gaussian_identity, {}, std::nullopt, ""},
        DataCase{"valid_with_some_zero_weights", poisson_log, {}, Edits{{0, 0.0}, {11, 0.0}}, ""},
        DataCase{"one_positive_weight_is_enough", gamma_log, {}, Edits{{4, 0.5}}, "", true},
        // Non-finite responses: the family's domain check speaks first where
        // its domain excludes the value, the finiteness check otherwise.
        DataCase{"gaussian_nan", gaussian_identity, {{5, nan}}, std::nullopt, "y must be finite (got y[5] = NaN)"},
        DataCase{"gaussian_inf", gaussian_identity, {{5, inf}}, std::nullopt, "y must be finite (got y[5] = inf)"},
        DataCase{"gaussian_minus_inf", gaussian_identity, {{5, -inf}}, std::nullopt,
                 "y must be finite (got y[5] = -inf)"},
        DataCase{"poisson_nan", poisson_log, {{5, nan}}, std::nullopt, "y must be finite (got y[5] = NaN)"},
        DataCase{"poisson_inf", poisson_log, {{5, inf}}, std::nullopt, "y must be finite (got y[5] = inf)"},
        DataCase{"poisson_minus_inf", poisson_log, {{5, -inf}}, std::nullopt,
                 "Poisson requires y \u2265 0; got y=-inf at row 5"},
        DataCase{"gamma_nan", gamma_log, {{5, nan}}, std::nullopt, "y must be finite (got y[5] = NaN)"},
        DataCase{"gamma_minus_inf", gamma_log, {{5, -inf}}, std::nullopt, "Gamma requires y > 0; got y=-inf at row 5"},
        DataCase{"inverse_gaussian_inf", inverse_gaussian_log, {{5, inf}}, std::nullopt,
                 "y must be finite (got y[5] = inf)"},
        DataCase{"bernoulli_nan", bernoulli_logit, {{3, nan}}, std::nullopt,
                 "Bernoulli requires y in [0, 1]; got y=NaN at row 3"},
        DataCase{"quasibinomial_inf", quasibinomial_logit, {{3, inf}}, std::nullopt,
                 "QuasiBinomial requires y in [0, 1]; got y=inf at row 3"},
        DataCase{"quasipoisson_nan", quasipoisson_log, {{3, nan}}, std::nullopt, "y must be finite (got y[3] = NaN)"},
        DataCase{"first_non_finite_row_is_reported", gaussian_identity, {{9, inf}, {4, nan}}, std::nullopt,
                 "y must be finite (got y[4] = NaN)"},
        DataCase{"domain_error_after_a_non_finite_row_comes_first", poisson_log, {{2, nan}, {8, -1.5}}, std::nullopt,
                 "Poisson requires y \u2265 0; got y=-1.5 at row 8"},
        // Weights.
        DataCase{"negative_weight", gaussian_identity, {}, Edits{{2, -1.0}},
                 "weights must be finite and non-negative (got weights[2] = -1)"},
        DataCase{"nan_weight", bernoulli_logit, {}, Edits{{7, nan}},
                 "weights must be finite and non-negative (got weights[7] = NaN)"},
        DataCase{"infinite_weight", poisson_log, {}, Edits{{0, inf}},
                 "weights must be finite and non-negative (got weights[0] = inf)"},
        DataCase{"minus_infinite_weight", gamma_log, {}, Edits{{11, -inf}},
                 "weights must be finite and non-negative (got weights[11] = -inf)"},
        DataCase{"tiny_negative_weight", inverse_gaussian_log, {}, Edits{{6, -5e-324}},
                 "weights must be finite and non-negative (got weights[6] = -5e-324)"},
        DataCase{"first_bad_weight_is_reported", gaussian_identity, {}, Edits{{9, nan}, {3, -0.25}},
                 "weights must be finite and non-negative (got weights[3] = -0.25)"},
        DataCase{"all_weights_zero", quasipoisson_log, {}, Edits{}, "weights must not all be zero (got 12 zero weights)",
                 true},
        DataCase{"negative_zero_weights_count_as_zero", gaussian_identity, {}, Edits{{1, -0.0}, {2, -0.0}},
                 "weights must not all be zero (got 12 zero weights)", true},
        DataCase{"a_bad_weight_is_reported_before_all_zero", gaussian_identity, {}, Edits{{8, nan}},
                 "weights must be finite and non-negative (got weights[8] = NaN)", true},
        // The response is checked before the weights.
        DataCase{"bad_y_before_bad_weights", gaussian_identity, {{10, nan}}, Edits{{1, -1.0}},
                 "y must be finite (got y[10] = NaN)"},
        DataCase{"domain_before_bad_weights", bernoulli_logit, {{10, 2.0}}, Edits{{1, nan}},
                 "Bernoulli requires y in [0, 1]; got y=2 at row 10"}),
    [](const auto& info) { return std::string(info.param.name); });

// The length checks keep their place in front of every value check.
TEST(CheckFitData, LengthsAreCheckedBeforeValues) {
    // Every response is NaN and every weight is −1, so any value check would fail; the expected
    // length messages therefore show that lengths are checked first.
    const Vector y(rows, nan);
    EXPECT_EQ(check_fit_data(gaussian_identity(), rows + 1, y, Vector(rows, -1.0)).error().text,
              "x and y must have the same number of rows; got x.nrows()=13, y.len()=12");
    // Here y matches the row count, so the weight-length message is the one reached.
    EXPECT_EQ(check_fit_data(gaussian_identity(), rows, y, Vector(3, -1.0)).error().text,
              "prior_weights length must match x rows; got weights.len()=3, x.nrows()=12");
}

}  // namespace
}  // namespace pelun
