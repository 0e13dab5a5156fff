// The compact form of the design builders against their dense form: the
// same design to rounding but for the model matrix, which only the compact
// form holds, and the same errors. (The compact form sums a cr basis from
// each row's interval and weights, the dense form from its rows, so the
// centrings and penalty scales agree to rounding rather than to the bit.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "dense_reference.hpp"
#include "design/additive_design.hpp"
#include "design/compact_design.hpp"
#include "design/cr_design.hpp"
#include "design/cr_stable_design.hpp"
#include "design/predictor_evaluate.hpp"
#include "design/re_design.hpp"
#include "design/sliced_basis_sums.hpp"

namespace pelun {
namespace {

using Builder = std::function<Result<Design>(const Matrix&, ModelForm)>;

// The lambda keeps its own copy of the term list, so each Builder still holds its terms after the
// initialiser vector in the case tables is gone.
Builder additive(std::vector<TermSpec> terms) {
    return [terms](const Matrix& x, ModelForm form) { return build_additive_design(terms, x, form); };
}

// One design under test. It is built once in each ModelForm from identical covariates, and its
// name becomes part of the generated test name.
struct Case {
    std::string name;
    Builder build;
    // A single smooth reads column 0: this column is copied there first.
    std::size_t lead_column = 0;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// Overwrites column 0 of every row with column lead_column and leaves the other columns as they
// are. For example, with lead_column 3, x(r, 0) becomes x(r, 3) for each r. With the default 0 the
// matrix comes back unchanged.
Matrix with_lead(Matrix x, std::size_t lead_column) {
    for (std::size_t r = 0; r < x.rows(); ++r) x(r, 0) = x(r, lead_column);
    return x;
}

// Each entry runs against each entry of row_counts, giving 15 instances. The re case sets
// lead_column 3, so the single-column builder reads column 3's values through column 0.
const std::vector<Case> designs = {
    {"cr k = 20", [](const Matrix& x, ModelForm form) { return build_cr_design(x, 20, form); }},
    {"cr_stable k = 8", [](const Matrix& x, ModelForm form) { return build_cr_stable_design(x, 8, form); }},
    {"re of 7 levels", [](const Matrix& x, ModelForm form) { return build_re_design(x, form); }, 3},
    {"cr + cr_stable + re + te + linear + factor",
     additive({CrTermSpec{0, 8}, CrStableTermSpec{6, 6}, ReTermSpec{3}, TensorTermSpec{1, 2, 4, 5},
               LinearTermSpec{4}, FactorTermSpec{5}})},
    {"te 6 x 5 alone", additive({TensorTermSpec{1, 2, 6, 5}})},
};

// Row counts: several slices with a ragged last one, exactly two slices,
// and less than one.
constexpr std::size_t ragged_rows = 10'007;
// Compilation fails unless ragged_rows covers more than two full slices and leaves a partial slice
// at the end. The ragged path therefore cannot silently become an exact multiple if
// basis_slice_rows changes.
static_assert(ragged_rows > 2 * basis_slice_rows && ragged_rows % basis_slice_rows != 0);
const std::vector<std::size_t> row_counts = {ragged_rows, 2 * basis_slice_rows, 37};

class ModelForms : public ::testing::TestWithParam<std::tuple<Case, std::size_t>> {
protected:
    // The seed is fixed at 17, so repeated calls for one parameter give the same covariates, and
    // the dense and compact builds see identical input.
    Matrix x() const {
        const auto& [c, n] = GetParam();
        return with_lead(reference::term_covariates(n, 17), c.lead_column);
    }
};

// Both forms must succeed before anything is compared. Most comparisons use relative tolerances
// because the two forms sum their bases differently.
TEST_P(ModelForms, CompactFormIsTheDenseDesignButForTheMatrix) {
    const Case& c = std::get<0>(GetParam());
    const Matrix covariates = x();
    const auto dense = c.build(covariates, ModelForm::Dense);
    const auto compact = c.build(covariates, ModelForm::Compact);
    ASSERT_TRUE(dense) << dense.error().text;
    ASSERT_TRUE(compact) << compact.error().text;

    // The predictors rebuild the same matrix from the covariates.
    const auto rebuilt_dense = evaluate(dense->predictor, covariates);
    // Rebuilding from the covariates checks that the compact form's predictor is usable on its
    // own, without the stored matrix.
    const auto rebuilt_compact = evaluate(compact->predictor, covariates);
    ASSERT_TRUE(rebuilt_dense && rebuilt_compact);
    // The bound is relative to the largest entry but never below 1e-13 absolute, so a matrix of
    // small values is not held to a tolerance near zero.
    EXPECT_LE(reference::max_abs_diff(*rebuilt_compact, *rebuilt_dense),
              1e-13 * std::max(1.0, reference::max_abs(*rebuilt_dense)));
    // An equal variant index means both forms store the same kind of predictor, not only
    // predictors that evaluate alike.
    EXPECT_EQ(compact->predictor.value.index(), dense->predictor.value.index());

    // The tolerance is relative to the largest entry of want with no floor. An all-zero expected
    // matrix must therefore be matched exactly.
    const auto expect_close = [](const Matrix& got, const Matrix& want, const std::string& what) {
        ASSERT_EQ(got.rows(), want.rows()) << what;
        ASSERT_EQ(got.cols(), want.cols()) << what;
        EXPECT_LE(reference::max_abs_diff(got, want), 1e-12 * reference::max_abs(want)) << what;
    };
    // The penalty counts must match first, so the indexed loop below cannot run past the end of
    // the compact list.
    ASSERT_EQ(compact->penalties.size(), dense->penalties.size());
    for (std::size_t i = 0; i < dense->penalties.size(); ++i)
        expect_close(compact->penalties[i], dense->penalties[i], "penalty " + std::to_string(i));
    // Ranks are integers and must agree exactly, even though the matrices they come from agree
    // only to rounding.
    EXPECT_EQ(compact->penalty_ranks, dense->penalty_ranks);
    ASSERT_EQ(compact->penalty_logdets.size(), dense->penalty_logdets.size());
    // Log-determinants get 1e-10 relative plus 1e-10 absolute, looser than the matrices, because
    // they accumulate rounding over every eigenvalue.
    for (std::size_t i = 0; i < dense->penalty_logdets.size(); ++i)
        EXPECT_NEAR(compact->penalty_logdets[i], dense->penalty_logdets[i],
                    1e-10 * (1.0 + std::abs(dense->penalty_logdets[i])));
    EXPECT_EQ(compact->null_space_dim, dense->null_space_dim);
    ASSERT_EQ(compact->penalty_groups.size(), dense->penalty_groups.size());
    // Group membership and rank must match exactly. Only the projected matrices are allowed
    // rounding differences.
    for (std::size_t g = 0; g < dense->penalty_groups.size(); ++g) {
        const PenaltyGroup &got = compact->penalty_groups[g], &want = dense->penalty_groups[g];
        EXPECT_EQ(got.members, want.members) << "group " << g;
        EXPECT_EQ(got.rank, want.rank) << "group " << g;
        ASSERT_EQ(got.projected.size(), want.projected.size()) << "group " << g;
        for (std::size_t j = 0; j < want.projected.size(); ++j)
            expect_close(got.projected[j], want.projected[j], "group " + std::to_string(g) + " member " + std::to_string(j));
    }

    // The compact form leaves x as 0 × 0 and keeps the model matrix only in its compact member.
    // The dense form has no compact member at all.
    EXPECT_EQ(compact->x.rows(), 0u);
    EXPECT_EQ(compact->x.cols(), 0u);
    EXPECT_FALSE(dense->compact.has_value());
    ASSERT_TRUE(compact->compact.has_value());
    ASSERT_EQ(compact->compact->rows(), dense->x.rows());
    ASSERT_EQ(compact->compact->cols(), dense->x.cols());
    // dense() expands the compact matrix so it can be compared entry by entry with the dense
    // form's x.
    EXPECT_LE(reference::max_abs_diff(compact->compact->dense(), dense->x),
              1e-13 * std::max(1.0, reference::max_abs(dense->x)));
}

// Combine takes the cross product of designs and row counts. The generator turns every character
// that is not a letter or digit into '_', so "cr k = 20" with 37 rows becomes cr_k___20_n_37.
INSTANTIATE_TEST_SUITE_P(Designs, ModelForms, ::testing::Combine(::testing::ValuesIn(designs),
                                                                 ::testing::ValuesIn(row_counts)),
                         [](const auto& info) {
                             std::string name = std::get<0>(info.param).name + " n " +
                                                std::to_string(std::get<1>(info.param));
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// One failing build. spoil alters the covariates before both forms are built, and expected is the
// exact error text the dense form must give.
struct ErrorCase {
    std::string name;
    Builder build;
    // Spoils the covariates before the build.
    std::function<void(Matrix&)> spoil;
    std::string expected;
};

std::ostream& operator<<(std::ostream& os, const ErrorCase& c) { return os << c.name; }

void nan_at(Matrix& x, std::size_t r, std::size_t c) { x(r, c) = std::numeric_limits<double>::quiet_NaN(); }

// The row and column in each non-finite case must be echoed in the message. The expected texts are
// compared in full, including the value printed.
const std::vector<ErrorCase> errors = {
    {"cr non-finite", [](const Matrix& x, ModelForm f) { return build_cr_design(x, 10, f); },
     [](Matrix& x) { nan_at(x, 5000, 0); }, "x must be finite (got x[5000, 0] = NaN)"},
    {"cr k = 2", [](const Matrix& x, ModelForm f) { return build_cr_design(x, 2, f); }, [](Matrix&) {},
     "CR spline needs k ≥ 3 (got 2)"},
    {"cr_stable k = 1", [](const Matrix& x, ModelForm f) { return build_cr_stable_design(x, 1, f); },
     [](Matrix&) {}, "CR spline needs k ≥ 3 (got 1)"},
    {"re infinite", [](const Matrix& x, ModelForm f) { return build_re_design(x, f); },
     [](Matrix& x) { x(9000, 0) = -std::numeric_limits<double>::infinity(); },
     "x must be finite (got x[9000, 0] = -inf)"},
    {"additive te non-finite", additive({CrTermSpec{0, 8}, TensorTermSpec{1, 2, 4, 5}}),
     [](Matrix& x) { nan_at(x, 4096, 2); }, "x must be finite (got x[4096, 2] = NaN)"},
    {"additive cr_stable k = 2", additive({CrStableTermSpec{6, 2}}), [](Matrix&) {},
     "CR spline needs k ≥ 3 (got 2)"},
    {"additive linear constant", additive({CrTermSpec{0, 8}, LinearTermSpec{4}}),
     [](Matrix& x) {
         // Every row gets the same value, so column 4 has no variation apart from the intercept.
         // The message quotes that value, 2.5.
         for (std::size_t r = 0; r < x.rows(); ++r) x(r, 4) = 2.5;
     },
     "linear term on column 4 is constant (2.5); it cannot be told from the intercept"},
    {"additive linear non-finite", additive({LinearTermSpec{4}}), [](Matrix& x) { nan_at(x, 3, 4); },
     "x must be finite (got x[3, 4] = NaN)"},
    {"additive factor of one level", additive({FactorTermSpec{5}}),
     [](Matrix& x) {
         // Setting every row to 1.0 leaves column 5 with a single level, which the message reports
         // as 1.
         for (std::size_t r = 0; r < x.rows(); ++r) x(r, 5) = 1.0;
     },
     "factor term on column 5 has a single level (1); a factor needs at least two"},
};

class ModelFormErrors : public ::testing::TestWithParam<ErrorCase> {};

// The dense error must equal the table's text. The compact error must then match the dense one in
// both text and kind, so the two forms cannot diverge in either.
TEST_P(ModelFormErrors, BothFormsFailAlike) {
    const ErrorCase& c = GetParam();
    // The ragged row count guarantees that rows 9000 and 5000, used by the spoilers, exist. Seed
    // 23 differs from the one used in the shape tests.
    Matrix x = reference::term_covariates(ragged_rows, 23);
    c.spoil(x);
    const auto dense = c.build(x, ModelForm::Dense);
    const auto compact = c.build(x, ModelForm::Compact);
    ASSERT_FALSE(dense);
    ASSERT_FALSE(compact);
    EXPECT_EQ(dense.error().text, c.expected);
    EXPECT_EQ(compact.error().text, dense.error().text);
    EXPECT_EQ(compact.error().kind, dense.error().kind);
}

// Uses the same name sanitising as the design suite, since gtest names allow only letters, digits
// and '_'.
INSTANTIATE_TEST_SUITE_P(Errors, ModelFormErrors, ::testing::ValuesIn(errors), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

}  // namespace
}  // namespace pelun
