/*
 * Checks that find_shape_problem names the first stored field of a CR, CR-stable or tensor
 * predictor whose shape or knots do not fit, giving either expected and actual shapes or a knot
 * error. It also checks that model_matrix_columns agrees with the width of both the built and the
 * evaluated model matrix for several builders. Small helpers build predictors with evenly spaced
 * knots and zero matrices of chosen shapes, so only the shapes are under test. describe flattens
 * the optional problem into one string, which lets each table row compare every part of it at
 * once.
 */
#include "design/predictor_shape.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "design/additive_design.hpp"
#include "design/cr_design.hpp"
#include "design/cr_stable_design.hpp"
#include "design/predictor_evaluate.hpp"
#include "design/re_design.hpp"

namespace pelun {
namespace {

Vector knots(std::size_t k) {
    Vector t(k);
    // The knots are evenly spaced from 0 in steps of 0.25, for example {0, 0.25, 0.5, 0.75} for k
    // = 4, so they always pass a strictly-increasing test.
    for (std::size_t j = 0; j < k; ++j) t[j] = 0.25 * static_cast<double>(j);
    return t;
}

// The centring shape is taken as given. A fitting cr predictor with k knots needs k × (k − 1), so
// cr(4, 4, 3) fits.
CrPredictor cr(std::size_t k, std::size_t rows, std::size_t cols) { return {knots(k), Matrix(rows, cols)}; }

CrStablePredictor cr_stable(std::size_t k, MatrixShape centring, MatrixShape reparam_v) {
    // For k = 4 the table expects centring 4 × 3 and reparam_v 3 × 3.
    return {knots(k), Matrix(centring.rows, centring.cols), Matrix(reparam_v.rows, reparam_v.cols)};
}

// A valid 3 × 4 tensor, changed by `change`.
TensorPredictor tensor(void (*change)(TensorPredictor&) = nullptr) {
    // The defaults fit: each xp is square in its margin's knot count, and the centring is (3 · 4)
    // × (3 · 4 − 1) = 12 × 11.
    TensorPredictor t;
    t.knots_a = knots(3);
    t.knots_b = knots(4);
    t.xp_a = Matrix(3, 3);
    t.xp_b = Matrix(4, 4);
    t.centring = Matrix(12, 11);
    if (change) change(t);
    return t;
}

// The problem as one line, so that a table of cases compares every part.
std::string describe(const std::optional<ShapeProblem>& problem) {
    if (!problem) return "none";
    std::string out(problem->field);
    // A knot error replaces the shape text entirely. An absent expected shape prints as "nothing",
    // as for zero knots.
    if (!problem->knots_error.empty()) return out + ": " + problem->knots_error;
    out += ": expected " + (problem->expected ? shape_text(*problem->expected) : std::string("nothing"));
    return out + ", got " + shape_text(problem->actual);
}

TEST(PredictorShape, ReportsTheFirstFieldThatDoesNotFit) {
    // Each found value is computed when the array is initialised, so all cases run before the loop
    // compares them.
    const struct {
        const char* name;
        std::optional<ShapeProblem> found;
        std::string problem;
    } cases[] = {
        {"cr fits", find_shape_problem(cr(4, 4, 3)), "none"},
        {"cr centring columns", find_shape_problem(cr(4, 4, 2)), "centring: expected 4 × 3, got 4 × 2"},
        {"cr centring rows", find_shape_problem(cr(4, 5, 3)), "centring: expected 4 × 3, got 5 × 3"},
        // No centring fits zero knots, not even 0 × (2⁶⁴ − 1).
        {"cr without knots", find_shape_problem(cr(0, 0, std::numeric_limits<std::size_t>::max())),
         "centring: expected nothing, got 0 × 18446744073709551615"},
        // The cr knots are the caller's to check: frames with such knots read.
        {"cr with one knot", find_shape_problem(cr(1, 1, 0)), "none"},
        {"cr with unsorted knots", find_shape_problem(CrPredictor{{1.0, 0.0, 2.0}, Matrix(3, 2)}), "none"},
        {"cr_stable fits", find_shape_problem(cr_stable(4, {4, 3}, {3, 3})), "none"},
        {"cr_stable centring before reparam_v", find_shape_problem(cr_stable(4, {3, 3}, {3, 5})),
         "centring: expected 4 × 3, got 3 × 3"},
        {"cr_stable reparam_v", find_shape_problem(cr_stable(4, {4, 3}, {3, 5})),
         "reparam_v: expected 3 × 3, got 3 × 5"},
        {"cr_stable without knots", find_shape_problem(cr_stable(0, {0, 0}, {0, 0})),
         "centring: expected nothing, got 0 × 0"},
        {"tensor fits", find_shape_problem(tensor()), "none"},
        {"tensor knots_a before knots_b", find_shape_problem(tensor([](TensorPredictor& t) {
             t.knots_a = {0.0, 0.0, 1.0};
             t.knots_b = {0.0, 1.0};
         })),
         "knots_a: CR spline knots must be strictly increasing"},
        {"tensor knots_b", find_shape_problem(tensor([](TensorPredictor& t) { t.knots_b = {0.0, 1.0}; })),
         "knots_b: CR spline needs k ≥ 3 (got 2)"},
        {"tensor knots before matrices", find_shape_problem(tensor([](TensorPredictor& t) {
             t.knots_b[2] = std::numeric_limits<double>::quiet_NaN();
             t.xp_a = Matrix();
         })),
         "knots_b: CR spline knots must be strictly increasing"},
        {"tensor xp_a before xp_b", find_shape_problem(tensor([](TensorPredictor& t) {
             t.xp_a = Matrix(3, 2);
             t.xp_b = Matrix(4, 3);
         })),
         "xp_a: expected 3 × 3, got 3 × 2"},
        {"tensor xp_b", find_shape_problem(tensor([](TensorPredictor& t) { t.xp_b = Matrix(4, 3); })),
         "xp_b: expected 4 × 4, got 4 × 3"},
        {"tensor centring", find_shape_problem(tensor([](TensorPredictor& t) { t.centring = Matrix(12, 12); })),
         "centring: expected 12 × 11, got 12 × 12"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(c.found), c.problem) << c.name;
}

// --- model matrix width --------------------------------------------------------

// 40 rows: two uniform-looking columns and a column of 5 levels.
Matrix covariates() {
    Matrix x(40, 3);
    for (std::size_t r = 0; r < x.rows(); ++r) {
        // Multipliers 7 and 11 share no factor with 40, so each of columns 0 and 1 takes every
        // value r / 39 exactly once over the 40 rows.
        x(r, 0) = static_cast<double>((r * 7) % 40) / 39.0;
        x(r, 1) = static_cast<double>((r * 11 + 3) % 40) / 39.0;
        // Column 2 cycles through levels 0–4. Column 0 has 40 distinct values, which is what the
        // re case's name counts.
        x(r, 2) = static_cast<double>(r % 5);
    }
    return x;
}

struct BuilderCase {
    const char* name;
    // A plain function pointer, which the captureless lambdas in the case list convert to.
    Result<Design> (*build)(const Matrix& x);
};
void PrintTo(const BuilderCase& c, std::ostream* os) { *os << c.name; }

class ModelMatrixColumns : public ::testing::TestWithParam<BuilderCase> {};

// The width must be known from the predictor alone, without building or evaluating any matrix.
TEST_P(ModelMatrixColumns, AreThoseOfTheBuiltAndOfTheEvaluatedModelMatrix) {
    const Matrix x = covariates();
    auto design = GetParam().build(x);
    ASSERT_TRUE(design.has_value()) << design.error().text;
    auto evaluated = evaluate(design->predictor, x);
    ASSERT_TRUE(evaluated.has_value()) << evaluated.error().text;
    // Both comparisons must hold, which ties the predictor's width to the builder's output and to
    // evaluate's output at once.
    EXPECT_EQ(model_matrix_columns(design->predictor), design->x.cols());
    EXPECT_EQ(model_matrix_columns(design->predictor), evaluated->cols());
}

Result<Design> additive_of(const Matrix& x, std::vector<TermSpec> terms) { return build_additive_design(terms, x); }

INSTANTIATE_TEST_SUITE_P(
    Builders, ModelMatrixColumns,
    ::testing::Values(
        BuilderCase{"cr_k5", [](const Matrix& x) { return build_cr_design(x, 5); }},
        BuilderCase{"cr_k10", [](const Matrix& x) { return build_cr_design(x, 10); }},
        BuilderCase{"re_of_40_levels", [](const Matrix& x) { return build_re_design(x); }},
        BuilderCase{"cr_stable_k6", [](const Matrix& x) { return build_cr_stable_design(x, 6); }},
        BuilderCase{"additive_cr_cr_stable_re",
                    [](const Matrix& x) {
                        // Combines terms on all three columns, with the re term on column 2's five
                        // levels.
                        return additive_of(x, {CrTermSpec{0, 6}, CrStableTermSpec{1, 4}, ReTermSpec{2}});
                    }},
        BuilderCase{"additive_tensor_and_re",
                    [](const Matrix& x) { return additive_of(x, {TensorTermSpec{0, 1, 3, 4}, ReTermSpec{2}}); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelun
