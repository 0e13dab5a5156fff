/*
 * Tests build_additive_design, which lays term specs side by side into one design matrix: an
 * intercept in column 0, then each term's block in the order given, with each term's penalties
 * embedded at that block's column offset. Most tests rebuild each term alone with its own builder
 * and compare blocks, stored predictors and embedded penalties exactly. A shared helper checks
 * ranks, log-determinants and null-space dimension against a dense reference. Other tests check
 * that a strided view gives identical output, that linear and factor terms add unpenalized
 * columns, and which check fails first, with its exact message.
 */
#include "design/additive_design.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "dense_reference.hpp"
#include "design/cr_design.hpp"
#include "design/cr_stable_design.hpp"
#include "design/re_design.hpp"
#include "design/tensor_design.hpp"

namespace pelun {
namespace {

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
using Columns = std::vector<std::vector<std::size_t>>;

// Uniform columns, except that column `levels_col` holds `levels` distinct
// values 0, 1, …, levels − 1, each appearing at least once.
Matrix mixed_covariates(std::size_t n, std::size_t cols, std::size_t levels_col, std::size_t levels, unsigned seed) {
    // Column `levels_col` is overwritten below; the other columns keep their uniform values.
    Matrix x = reference::uniform_covariates(n, cols, seed);
    std::mt19937 rng(seed + 100);
    std::uniform_int_distribution<std::size_t> level(0, levels - 1);
    // The first `levels` rows take 0, 1, …, levels − 1 in turn so every level appears, which needs
    // n ≥ levels; e.g. levels = 3 gives rows 0, 1, 2 the values 0, 1, 2 and random levels after
    // that.
    for (std::size_t r = 0; r < n; ++r) x(r, levels_col) = static_cast<double>(r < levels ? r : level(rng));
    return x;
}

Matrix columns_of(const Matrix& x, std::size_t first, std::size_t last) {
    // Copies the half-open column range [first, last); first = 1, last = 10 gives 9 columns.
    Matrix out(x.rows(), last - first);
    for (std::size_t r = 0; r < x.rows(); ++r)
        for (std::size_t j = first; j < last; ++j) out(r, j - first) = x(r, j);
    return out;
}

double column_sum(const Matrix& x, std::size_t j) {
    double s = 0.0;
    for (std::size_t r = 0; r < x.rows(); ++r) s += x(r, j);
    return s;
}

// Ranks and log-determinants of every penalty against Jacobi eigenvalues,
// and the null-space dimension against the rank of the summed penalties.
void expect_penalty_summaries(const Design& design) {
    const std::size_t p = design.x.cols();
    ASSERT_EQ(design.penalty_ranks.size(), design.penalties.size());
    ASSERT_EQ(design.penalty_logdets.size(), design.penalties.size());
    // Running entrywise sum of all penalties, whose rank fixes the null space below.
    Matrix total(p, p, 0.0);
    for (std::size_t i = 0; i < design.penalties.size(); ++i) {
        const auto expected = reference::rank_logdet(design.penalties[i]);
        EXPECT_EQ(design.penalty_ranks[i], expected.rank) << "penalty " << i;
        EXPECT_NEAR(design.penalty_logdets[i], expected.logdet, 1e-8 * (1.0 + std::abs(expected.logdet)))
            << "penalty " << i;
        // Adds through raw storage, so every penalty must be p × p like `total`.
        for (std::size_t k = 0; k < total.size(); ++k) total.data()[k] += design.penalties[i].data()[k];
    }
    // Null space is what no penalty reaches: p minus the rank of the summed penalties, not p minus
    // the sum of ranks, because penalties may share columns.
    EXPECT_EQ(design.null_space_dim, p - reference::rank_logdet(total).rank);
}

TEST(AdditiveDesign, CrAndReTermsSideBySide) {
    // 80 rows, 2 columns; column 1 holds three levels.
    const Matrix x = mixed_covariates(80, 2, 1, 3, 1);
    const std::vector<TermSpec> terms{CrTermSpec{0, 10}, ReTermSpec{1}};
    const auto design = build_additive_design(terms, x);
    ASSERT_TRUE(design.has_value()) << design.error().text;

    ASSERT_EQ(design->x.rows(), 80u);
    // 13 = 1 intercept + 9 for cr with k = 10 (one column lost to centring) + 3 indicator columns.
    ASSERT_EQ(design->x.cols(), 13u);
    const auto* additive = std::get_if<AdditivePredictor>(&design->predictor.value);
    ASSERT_NE(additive, nullptr);
    // Ranges leave out the intercept: cr fills [1, 10), re fills [10, 13).
    EXPECT_EQ(additive->term_col_ranges, (Ranges{{1, 10}, {10, 13}}));
    EXPECT_EQ(additive->cols_used, (Columns{{0}, {1}}));

    const auto cr = build_cr_term(x, 0, 10);
    const auto re = build_re_term(x, 1);
    ASSERT_TRUE(cr.has_value() && re.has_value());
    ASSERT_EQ(additive->term_predictors.size(), 2u);
    EXPECT_EQ(additive->term_predictors[0], (Predictor{CrPredictor{cr->knots, cr->centring}}));
    EXPECT_EQ(additive->term_predictors[1], (Predictor{RePredictor{re->levels}}));

    EXPECT_EQ(columns_of(design->x, 0, 1), Matrix(80, 1, 1.0));
    EXPECT_EQ(columns_of(design->x, 1, 10), cr->basis);
    EXPECT_EQ(columns_of(design->x, 10, 13), re->indicator);

    ASSERT_EQ(design->penalties.size(), 2u);
    // embed_penalty places the term's penalty at the term's first column, here offset 1 in a 13 ×
    // 13 matrix.
    EXPECT_EQ(design->penalties[0], embed_penalty(cr->penalty, 13, 1));
    // The random-effect penalty is the identity over its three indicator columns at offset 10.
    EXPECT_EQ(design->penalties[1], embed_penalty(Matrix::identity(3), 13, 10));
    // The cr penalty has rank k − 2 = 8; the identity has full rank 3.
    EXPECT_EQ(design->penalty_ranks, (std::vector<std::size_t>{8, 3}));
    // 13 − (8 + 3) = 2.
    EXPECT_EQ(design->null_space_dim, 2u);  // the intercept and the centred linear function
    expect_penalty_summaries(*design);
}

TEST(AdditiveDesign, EveryKindOfTermInItsOwnBlock) {
    // Column 3 holds four levels.
    const Matrix x = mixed_covariates(150, 4, 3, 4, 2);
    const std::vector<TermSpec> terms{TensorTermSpec{0, 1, 5, 5}, CrStableTermSpec{2, 6}, ReTermSpec{3},
                                      CrTermSpec{1, 4}};
    const auto design = build_additive_design(terms, x);
    ASSERT_TRUE(design.has_value()) << design.error().text;
    // 1 intercept + 24 (5 × 5 tensor less one centring column) + 5 (cr_stable, k = 6) + 4 levels +
    // 3 (cr, k = 4) = 37.
    const std::size_t p = 1 + 24 + 5 + 4 + 3;
    ASSERT_EQ(design->x.cols(), p);

    const auto* additive = std::get_if<AdditivePredictor>(&design->predictor.value);
    ASSERT_NE(additive, nullptr);
    // Offsets accumulate from 1: 1 + 24 = 25, + 5 = 30, + 4 = 34, + 3 = 37.
    const Ranges ranges{{1, 25}, {25, 30}, {30, 34}, {34, 37}};
    EXPECT_EQ(additive->term_col_ranges, ranges);
    // Column 1 is read by both the tensor and the last cr term, and the build still succeeds.
    EXPECT_EQ(additive->cols_used, (Columns{{0, 1}, {2}, {3}, {1}}));

    const auto tensor = build_tensor_term(x, 0, 1, 5, 5);
    const auto stable = build_cr_stable_term(x, 2, 6);
    const auto re = build_re_term(x, 3);
    const auto cr = build_cr_term(x, 1, 4);
    ASSERT_TRUE(tensor.has_value() && stable.has_value() && re.has_value() && cr.has_value());

    ASSERT_EQ(additive->term_predictors.size(), 4u);
    const auto* tp = std::get_if<TensorPredictor>(&additive->term_predictors[0].value);
    ASSERT_NE(tp, nullptr);
    EXPECT_EQ(tp->col_a, 0u);
    EXPECT_EQ(tp->col_b, 1u);
    EXPECT_EQ(tp->bs_a, MarginBasis::Cr);
    EXPECT_EQ(tp->bs_b, MarginBasis::Cr);
    EXPECT_EQ(tp->knots_a, tensor->knots_a);
    EXPECT_EQ(tp->knots_b, tensor->knots_b);
    // For these margins the stored margin matrices are expected to be 5 × 5 identities.
    EXPECT_EQ(tp->xp_a, Matrix::identity(5));
    EXPECT_EQ(tp->xp_b, Matrix::identity(5));
    EXPECT_EQ(tp->centring, tensor->centring);
    EXPECT_EQ(additive->term_predictors[1],
              (Predictor{CrStablePredictor{stable->knots, stable->centring, stable->reparam_v}}));
    EXPECT_EQ(additive->term_predictors[2], (Predictor{RePredictor{re->levels}}));
    EXPECT_EQ(additive->term_predictors[3], (Predictor{CrPredictor{cr->knots, cr->centring}}));

    const std::vector<const Matrix*> blocks{&tensor->basis, &stable->basis, &re->indicator, &cr->basis};
    EXPECT_EQ(columns_of(design->x, 0, 1), Matrix(150, 1, 1.0));
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(columns_of(design->x, ranges[i].first, ranges[i].second), *blocks[i]) << "term " << i;

    // Five smoothing parameters: two for the tensor term, then one per term.
    ASSERT_EQ(design->penalties.size(), 5u);
    // The tensor's two penalties both sit at offset 1 over the same 24 columns.
    EXPECT_EQ(design->penalties[0], embed_penalty(tensor->penalty_a, p, 1));
    EXPECT_EQ(design->penalties[1], embed_penalty(tensor->penalty_b, p, 1));
    EXPECT_EQ(design->penalties[2], embed_penalty(stable->penalty, p, 25));
    EXPECT_EQ(design->penalties[3], embed_penalty(Matrix::identity(4), p, 30));
    EXPECT_EQ(design->penalties[4], embed_penalty(cr->penalty, p, 34));
    // The tensor's two penalties share its 24 columns: their sum has rank 21, not 15 + 15, and they form the
    // one group. Null space: the intercept, the tensor's 3 and one each of the cr_stable and cr terms.
    EXPECT_EQ(design->penalty_ranks, (std::vector<std::size_t>{15, 15, 4, 4, 2}));
    ASSERT_EQ(design->penalty_groups.size(), 1u);
    EXPECT_EQ(design->penalty_groups[0].members, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(design->penalty_groups[0].rank, 21u);
    EXPECT_EQ(design->null_space_dim, 6u);
    expect_penalty_summaries(*design);

    // Spline and tensor columns are centred over the rows; indicator columns count their level.
    for (std::size_t j = 1; j < p; ++j) {
        // Columns 30 to 33 are the re indicators; each level occurs at least once, so each sum is
        // at least 1.
        if (j >= 30 && j < 34) {
            EXPECT_GE(column_sum(design->x, j), 1.0) << j;
        } else {
            EXPECT_NEAR(column_sum(design->x, j), 0.0, 1e-10) << j;
        }
    }
}

TEST(AdditiveDesign, ATensorTermAloneOverlapsItsTwoPenalties) {
    const Matrix x = reference::uniform_covariates(120, 2, 3);
    // Margins are given as column 1 then column 0, and cols_used keeps that order.
    const std::vector<TermSpec> terms{TensorTermSpec{1, 0, 5, 5}};
    const auto design = build_additive_design(terms, x);
    ASSERT_TRUE(design.has_value()) << design.error().text;
    // 1 intercept + 24 tensor columns.
    EXPECT_EQ(design->x.cols(), 25u);
    const auto* additive = std::get_if<AdditivePredictor>(&design->predictor.value);
    ASSERT_NE(additive, nullptr);
    EXPECT_EQ(additive->cols_used, (Columns{{1, 0}}));
    EXPECT_EQ(additive->term_col_ranges, (Ranges{{1, 25}}));
    ASSERT_EQ(design->penalties.size(), 2u);
    for (const Matrix& s : design->penalties) {
        // The intercept's row and column stay zero in both penalties.
        for (std::size_t j = 0; j < 25; ++j) {
            EXPECT_EQ(s(0, j), 0.0);
            EXPECT_EQ(s(j, 0), 0.0);
        }
    }
    EXPECT_EQ(design->penalty_ranks, (std::vector<std::size_t>{15, 15}));
    // 25 − 21 = 4.
    EXPECT_EQ(design->null_space_dim, 4u);  // the intercept and the tensor's 3
    expect_penalty_summaries(*design);
}

TEST(AdditiveDesign, ReadsStridedCovariates) {
    const Matrix x = mixed_covariates(60, 3, 2, 5, 4);
    // Row-major storage of the transpose, so each column of x is contiguous in memory.
    Matrix stored_t(3, 60);  // column-major storage of x
    for (std::size_t r = 0; r < 60; ++r)
        for (std::size_t c = 0; c < 3; ++c) stored_t(c, r) = x(r, c);
    // Row stride is one double and column stride 60 doubles, so the view reads x column by column
    // from the transposed buffer.
    const MatrixView strided(stored_t.data(), 60, 3, sizeof(double), 60 * sizeof(double));
    const std::vector<TermSpec> terms{CrTermSpec{1, 6}, TensorTermSpec{0, 1, 4, 3}, ReTermSpec{2},
                                      CrStableTermSpec{0, 5}};
    const auto contiguous = build_additive_design(terms, x);
    const auto from_view = build_additive_design(terms, strided);
    ASSERT_TRUE(contiguous.has_value() && from_view.has_value());
    // Results must match exactly, not to rounding.
    EXPECT_EQ(from_view->x, contiguous->x);
    EXPECT_EQ(from_view->penalties, contiguous->penalties);
    EXPECT_EQ(from_view->predictor, contiguous->predictor);
}

// One rejected build: a test name, the terms, the row count for x and the exact expected error
// text.
struct ErrorCase {
    const char* name;
    std::vector<TermSpec> terms;
    std::size_t rows;
    const char* message;
};
// Lets gtest print the case by its name.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class AdditiveDesignErrors : public ::testing::TestWithParam<ErrorCase> {};

// x has three columns; column 2 is constant.
TEST_P(AdditiveDesignErrors, ReportsTheFirstFailingCheck) {
    const ErrorCase& c = GetParam();
    // Three uniform columns; column 2 is then made constant 1, which the cr_stable, linear and
    // factor cases rely on.
    Matrix x = reference::uniform_covariates(c.rows, 3, 5);
    for (std::size_t r = 0; r < c.rows; ++r) x(r, 2) = 1.0;
    const auto design = build_additive_design(c.terms, x);
    ASSERT_FALSE(design.has_value());
    EXPECT_EQ(design.error().kind, ErrorKind::InvalidParameter);
    EXPECT_EQ(design.error().text, c.message);
}

// The cases fix the order of checks. Column bounds are checked for all terms before any term is
// built, so term 1's bad column beats term 0's k = 2, and a tensor's first bad column is reported
// before its second. Column overlap between cr and linear is caught before k = 100000 is weighed
// against 40 rows. Otherwise terms are checked in order, so term 0's k = 1 is reported before term
// 1's repeated margin column. With zero rows the text reported is the re term's empty-x message.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdditiveDesignErrors,
    ::testing::Values(
        ErrorCase{"column_before_distinct_columns",
                  {CrTermSpec{0, 10}, TensorTermSpec{3, 3, 5, 5}},
                  40,
                  "Additive term 1 reads column 3 but x has only 3 columns"},
        ErrorCase{"all_columns_before_any_build",
                  {CrTermSpec{0, 2}, ReTermSpec{5}},
                  40,
                  "Additive term 1 reads column 5 but x has only 3 columns"},
        ErrorCase{"tensor_second_column",
                  {TensorTermSpec{0, 4, 5, 5}},
                  40,
                  "Additive term 0 reads column 4 but x has only 3 columns"},
        ErrorCase{"tensor_first_column_first",
                  {TensorTermSpec{4, 7, 5, 5}},
                  40,
                  "Additive term 0 reads column 4 but x has only 3 columns"},
        ErrorCase{"distinct_columns",
                  {CrTermSpec{0, 5}, TensorTermSpec{1, 1, 5, 5}},
                  40,
                  "Tensor term must have distinct margin columns (got col_a == col_b == 1)"},
        ErrorCase{"earlier_term_first",
                  {CrTermSpec{0, 1}, TensorTermSpec{1, 1, 5, 5}},
                  40,
                  "CR spline needs k ≥ 3 (got 1)"},
        ErrorCase{"tensor_margin_knots",
                  {CrTermSpec{0, 10}, TensorTermSpec{0, 1, 5, 2}},
                  40,
                  "CR spline needs k ≥ 3 (got 2)"},
        ErrorCase{"constant_cr_stable_column",
                  {ReTermSpec{0}, CrStableTermSpec{2, 5}},
                  40,
                  "CR spline knots must be strictly increasing"},
        ErrorCase{"empty_re_column", {CrTermSpec{0, 4}, ReTermSpec{1}}, 0, "Re basis: x is empty"},
        ErrorCase{"no_terms", {}, 40, "Additive design needs at least one term (got 0)"},
        ErrorCase{"overlap_checked_before_sizes",
                  {CrTermSpec{0, 100000}, LinearTermSpec{0}},
                  40,
                  "column 0 enters both term 0 (cr) and term 1 (linear); the same covariate in two such terms is "
                  "not identifiable"},
        ErrorCase{"constant_linear_column",
                  {CrTermSpec{0, 4}, LinearTermSpec{2}},
                  40,
                  "linear term on column 2 is constant (1); it cannot be told from the intercept"},
        ErrorCase{"single_level_factor",
                  {FactorTermSpec{2}},
                  40,
                  "factor term on column 2 has a single level (1); a factor needs at least two"}),
    [](const auto& info) { return std::string(info.param.name); });

// Linear and factor terms are unpenalized: they add columns but no penalty,
// so the null space grows by their width.
TEST(AdditiveDesign, ParametricTermsJoinTheNullSpace) {
    // 90 rows, 3 columns; column 2 holds four levels.
    const Matrix x = mixed_covariates(90, 3, 2, 4, 8);
    const auto smooth = build_additive_design(std::vector<TermSpec>{CrTermSpec{0, 6}}, x);
    const auto design =
        build_additive_design(std::vector<TermSpec>{CrTermSpec{0, 6}, LinearTermSpec{1}, FactorTermSpec{2}}, x);
    ASSERT_TRUE(smooth && design);
    ASSERT_EQ(design->penalties.size(), 1u);
    // Linear adds one column; a four-level factor adds three, one per level other than 0.
    EXPECT_EQ(design->x.cols(), smooth->x.cols() + 1 + 3);
    EXPECT_EQ(design->null_space_dim, smooth->null_space_dim + 1 + 3);
    const auto& ranges = std::get<AdditivePredictor>(design->predictor.value).term_col_ranges;
    // cr with k = 6 fills [1, 6), linear [6, 7), factor [7, 10).
    EXPECT_EQ(ranges, (Ranges{{1, 6}, {6, 7}, {7, 10}}));
    for (std::size_t r = 0; r < x.rows(); ++r) {
        // The linear column is the raw covariate, copied without centring.
        EXPECT_EQ(design->x(r, 6), x(r, 1));
        // Column 6 + level is the indicator of that level; level 0 has no column of its own.
        for (std::size_t level = 1; level < 4; ++level)
            EXPECT_EQ(design->x(r, 6 + level), x(r, 2) == static_cast<double>(level) ? 1.0 : 0.0);
    }
    // Every entry in penalty rows 6 to 9 is zero, so the parametric columns are unpenalized.
    for (std::size_t i = 6; i < 10; ++i)
        for (std::size_t j = 0; j < 10; ++j) EXPECT_EQ(design->penalties[0](i, j), 0.0);

    const auto unpenalized = build_additive_design(std::vector<TermSpec>{LinearTermSpec{1}, FactorTermSpec{2}}, x);
    ASSERT_TRUE(unpenalized);
    EXPECT_TRUE(unpenalized->penalties.empty());
    // With no penalty the whole design is null space: intercept + 1 linear + 3 factor columns = 5.
    EXPECT_EQ(unpenalized->null_space_dim, 5u);
}

}  // namespace
}  // namespace pelun
