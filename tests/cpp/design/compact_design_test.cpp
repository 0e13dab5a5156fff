/*
 * Tests compact_model_matrix, which takes a design's stored predictor and a covariate matrix and
 * returns an object offering dense(), times() and crossproducts(). A table of cases builds designs
 * from single smooths, random effects, tensors, parametric terms and additive mixes. Parameterized
 * tests compare each compact form with the design's own matrix, with long-double sums for XᵀWX,
 * XᵀWz and Xβ under three weight sets, and with evaluate() at new points beyond the knot range.
 * Separate tests pin the zero row given by an unseen random-effect level and the internal errors
 * raised for corrupted stored predictors.
 */
#include "design/compact_design.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dense_reference.hpp"
#include "design/additive_design.hpp"
#include "design/cr_design.hpp"
#include "design/cr_stable_design.hpp"
#include "design/predictor_evaluate.hpp"
#include "design/re_design.hpp"

namespace pelun {
namespace {

// The same levels, the continuous columns spread to [-3.5, 4.5): points
// beyond the knots on both sides.
Matrix wider_covariates(std::size_t n, unsigned seed) {
    // Columns 3 and 5 are not rescaled, so their level values are kept.
    Matrix x = reference::term_covariates(n, seed);
    for (std::size_t r = 0; r < n; ++r)
        for (const std::size_t c : {0, 1, 2, 4, 6}) x(r, c) = 1.6 * x(r, c) - 0.3;
    return x;
}

struct Case {
    std::string name;
    // Builds the case's design from a covariate matrix.
    std::function<Result<Design>(const Matrix&)> build;
    // A single smooth reads column 0: the covariate column copied there first.
    std::size_t lead_column = 0;
};

Matrix with_lead(Matrix x, const Case& c) {
    // Overwrites column 0 with the lead column; the default lead of 0 leaves x unchanged.
    for (std::size_t r = 0; r < x.rows(); ++r) x(r, 0) = x(r, c.lead_column);
    return x;
}

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

std::function<Result<Design>(const Matrix&)> additive(std::vector<TermSpec> terms) {
    // The lambda captures its own copy of the term list, so it stays valid after the argument is
    // gone.
    return [terms](const Matrix& x) { return build_additive_design(terms, x); };
}

// Single-smooth builders read column 0, which is why the re case sets lead 3; additive cases name
// their columns directly.
const std::vector<Case> cases = {
    {"cr k = 3", [](const Matrix& x) { return build_cr_design(x, 3); }},
    {"cr k = 5", [](const Matrix& x) { return build_cr_design(x, 5); }},
    {"cr k = 10", [](const Matrix& x) { return build_cr_design(x, 10); }},
    {"cr k = 20", [](const Matrix& x) { return build_cr_design(x, 20); }},
    {"cr_stable k = 8", [](const Matrix& x) { return build_cr_stable_design(x, 8); }},
    {"re of 7 levels", [](const Matrix& x) { return build_re_design(x); }, 3},
    {"te 4 x 5", additive({TensorTermSpec{0, 1, 4, 5}})},
    {"te 10 x 10", additive({TensorTermSpec{1, 2, 10, 10}})},
    {"linear and factor", additive({LinearTermSpec{4}, FactorTermSpec{5}})},
    {"cr + te + re + linear + factor + cr_stable",
     additive({CrTermSpec{0, 8}, TensorTermSpec{1, 2, 4, 5}, ReTermSpec{3}, LinearTermSpec{4}, FactorTermSpec{5},
               CrStableTermSpec{6, 6}})},
    {"two cr and two te", additive({CrTermSpec{0, 6}, TensorTermSpec{1, 2, 3, 4}, CrTermSpec{6, 12},
                                    TensorTermSpec{2, 4, 5, 3}})},
};

// Weights of three kinds: positive, with every third zero, and of both signs.
std::vector<std::pair<std::string, Vector>> weight_sets(std::size_t n) {
    // Fixed seed, so each call returns the same three sets.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.1, 2.0);
    Vector positive(n), zeros(n), signed_w(n);
    for (std::size_t r = 0; r < n; ++r) {
        positive[r] = u(rng);
        // Rows 0, 3, 6, … get weight zero.
        zeros[r] = r % 3 == 0 ? 0.0 : u(rng);
        // Even rows get negative weights, odd rows positive.
        signed_w[r] = r % 2 == 0 ? -u(rng) : u(rng);
    }
    return {{"positive", positive}, {"every third zero", zeros}, {"both signs", signed_w}};
}

Vector uniform_vector(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Vector v(n);
    for (double& e : v) e = u(rng);
    return v;
}

// The case's design on x and the compact form of its matrix.
struct Forms {
    Design design;
    CompactModelMatrix compact;
};

Result<Forms> both_forms(const Case& c, const Matrix& x) {
    auto design = c.build(x);
    // Errors from either step are passed on unchanged.
    if (!design) return fail(design.error());
    // The compact form is built from the stored predictor on the same x the design was fitted to.
    auto compact = compact_model_matrix(design->predictor, x);
    if (!compact) return fail(compact.error());
    return Forms{std::move(*design), std::move(*compact)};
}

class CompactDesign : public ::testing::TestWithParam<Case> {
protected:
    // Rows per test design.
    static constexpr std::size_t n = 700;
    // Rounding of sums over a few hundred rows, relative to the sum of the
    // magnitudes of their terms.
    static constexpr double tolerance = 1e-13;
};

// The design's own matrix, to rounding, entry by entry.
TEST_P(CompactDesign, DenseFormIsTheDesignMatrix) {
    // Each test uses its own seed for the covariates.
    const auto forms = both_forms(GetParam(), with_lead(reference::term_covariates(n, 3), GetParam()));
    ASSERT_TRUE(forms) << forms.error().text;
    const Design* design = &forms->design;
    const CompactModelMatrix* compact = &forms->compact;
    ASSERT_EQ(compact->rows(), design->x.rows());
    ASSERT_EQ(compact->cols(), design->x.cols());
    const Matrix dense = compact->dense();
    // Bound scales with the largest entry but never falls below the tolerance itself.
    EXPECT_LE(reference::max_abs_diff(dense, design->x), tolerance * std::max(1.0, reference::max_abs(design->x)));
}

// XᵀWX and XᵀWz against plain sums over the design's rows, each entry within
// rounding of the sum of its terms' magnitudes.
TEST_P(CompactDesign, CrossproductsMatchPlainSumsOverTheDesignMatrix) {
    const auto forms = both_forms(GetParam(), with_lead(reference::term_covariates(n, 4), GetParam()));
    ASSERT_TRUE(forms) << forms.error().text;
    const Design* design = &forms->design;
    const CompactModelMatrix* compact = &forms->compact;
    const Matrix& xd = design->x;
    const std::size_t p = xd.cols();
    const Vector z = uniform_vector(n, 11);
    for (const auto& [label, w] : weight_sets(n)) {
        const WeightedCrossproducts got = compact->crossproducts(w, z);
        ASSERT_EQ(got.xtwx.rows(), p);
        ASSERT_EQ(got.xtwz.size(), p);
        for (std::size_t i = 0; i < p; ++i) {
            // Sums are built in long double; mz sums the magnitudes of the terms to scale the
            // allowed error.
            long double sz = 0.0L, mz = 0.0L;
            for (std::size_t r = 0; r < n; ++r) {
                sz += static_cast<long double>(w[r]) * xd(r, i) * z[r];
                mz += std::abs(w[r] * xd(r, i) * z[r]);
            }
            // Adding 1e-300 keeps the bound positive when every term is zero.
            EXPECT_NEAR(got.xtwz[i], static_cast<double>(sz), tolerance * static_cast<double>(mz) + 1e-300)
                << label << ", XᵀWz entry " << i;
            for (std::size_t j = 0; j < p; ++j) {
                long double s = 0.0L, m = 0.0L;
                for (std::size_t r = 0; r < n; ++r) {
                    s += static_cast<long double>(w[r]) * xd(r, i) * xd(r, j);
                    m += std::abs(w[r] * xd(r, i) * xd(r, j));
                }
                EXPECT_NEAR(got.xtwx(i, j), static_cast<double>(s), tolerance * static_cast<double>(m) + 1e-300)
                    << label << ", XᵀWX entry (" << i << ", " << j << ")";
            }
        }
    }
}

// Xβ against plain row sums, within rounding of each row's magnitudes.
void expect_times_matches(const CompactModelMatrix& compact, const Matrix& xd, double tolerance) {
    // β has one entry per column, from a fixed seed.
    const Vector beta = uniform_vector(xd.cols(), 5);
    const Vector eta = compact.times(beta);
    ASSERT_EQ(eta.size(), xd.rows());
    for (std::size_t r = 0; r < xd.rows(); ++r) {
        long double s = 0.0L, m = 0.0L;
        for (std::size_t j = 0; j < xd.cols(); ++j) {
            s += static_cast<long double>(xd(r, j)) * beta[j];
            m += std::abs(xd(r, j) * beta[j]);
        }
        // Unlike the crossproducts, this bound has no floor, so a row whose terms are all zero
        // must match exactly.
        EXPECT_NEAR(eta[r], static_cast<double>(s), tolerance * static_cast<double>(m)) << "row " << r;
    }
}

TEST_P(CompactDesign, TimesMatchesPlainRowSums) {
    const auto forms = both_forms(GetParam(), with_lead(reference::term_covariates(n, 5), GetParam()));
    ASSERT_TRUE(forms) << forms.error().text;
    const Design* design = &forms->design;
    const CompactModelMatrix* compact = &forms->compact;
    expect_times_matches(*compact, design->x, tolerance);
}

// At new points, beyond the knots on both sides, the compact matrix is the
// one `evaluate` builds there.
TEST_P(CompactDesign, AtNewPointsBeyondTheKnotsItIsTheEvaluatedMatrix) {
    // The design is fitted on one sample and evaluated on a wider one.
    const auto design = GetParam().build(with_lead(reference::term_covariates(n, 6), GetParam()));
    ASSERT_TRUE(design) << design.error().text;
    // The same lead copy is applied, so a single smooth reads the same covariate at the new
    // points.
    const Matrix x_new = with_lead(wider_covariates(300, 8), GetParam());
    // evaluate() gives the reference matrix at the new points.
    const auto expected = evaluate(design->predictor, x_new);
    ASSERT_TRUE(expected) << expected.error().text;
    const auto compact = compact_model_matrix(design->predictor, x_new);
    ASSERT_TRUE(compact) << compact.error().text;
    EXPECT_LE(reference::max_abs_diff(compact->dense(), *expected),
              tolerance * std::max(1.0, reference::max_abs(*expected)));
    expect_times_matches(*compact, *expected, tolerance);
}

INSTANTIATE_TEST_SUITE_P(Designs, CompactDesign, ::testing::ValuesIn(cases),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores; "cr k =
                             // 3" becomes "cr_k___3".
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// A random-effect value that is not one of the levels gives a zero row, as
// in the evaluated indicator.
TEST(CompactDesignLevels, AnUnseenLevelGivesAZeroRow) {
    // Levels 0, 1 and 2 are seen when fitting.
    const Matrix x = Matrix::from_rows({{0.0}, {1.0}, {2.0}, {1.0}});
    const auto design = build_re_design(x);
    ASSERT_TRUE(design);
    // Value 1 is a seen level, 5 is unseen, and −0.0 compares equal to level 0.
    const Matrix x_new = Matrix::from_rows({{1.0}, {5.0}, {-0.0}});
    const auto compact = compact_model_matrix(design->predictor, x_new);
    ASSERT_TRUE(compact) << compact.error().text;
    // Columns are the intercept then indicators of levels 0, 1, 2: value 1 lights column 2, value
    // 5 lights none, and −0.0 lights column 1.
    EXPECT_EQ(compact->dense(), Matrix::from_rows({{1, 0, 1, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}}));
}

TEST(CompactDesignChecks, BrokenStoredPredictorsAreInternalErrors) {
    const Matrix x = reference::term_covariates(50, 9);
    auto design = build_cr_design(x, 6);
    ASSERT_TRUE(design);
    // With k = 6 the centring should be 6 × 5; a 6 × 4 matrix must be refused as an internal
    // error.
    std::get<CrPredictor>(design->predictor.value).centring = Matrix(6, 4);
    const auto compact = compact_model_matrix(design->predictor, x);
    ASSERT_FALSE(compact);
    EXPECT_EQ(compact.error().kind, ErrorKind::Internal);
    EXPECT_EQ(compact.error().text, "compact model matrix: invalid stored cr predictor");

    // An additive predictor whose only term is itself additive, which the compact builder refuses.
    AdditivePredictor nested;
    nested.term_predictors.push_back(Predictor{AdditivePredictor{}});
    nested.cols_used.push_back({0});
    const auto refused = compact_model_matrix(Predictor{nested}, x);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "compact model matrix: an additive predictor as a term");
}

}  // namespace
}  // namespace pelun
