/*
 * Checks CompactModelMatrix, a matrix kept as blocks of per-row cells, per-row weights and an
 * optional projection, against a dense matrix built straight from that block description. Each
 * parameterised case draws its blocks from a fixed seed and lays them side by side in column
 * order. The tests then compare dense(), rows_into, times, transposed_times, crossproducts and
 * row_quadratic_forms with sums over the dense rows, accumulated in long double. Tolerances grow
 * with the summed magnitude of the terms, so sums that cancel are not held to a relative bound.
 * Two edge tests cover zero rows and a NaN weight.
 */
#include "linalg/compact_model_matrix.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace pelun {
namespace {

// A block to build at random: m weights a row in one of `cells` cells, a
// dense projection or the identity, stored cells and weights or the
// defaults.
struct BlockShape {
    // Number of weights a row carries; weight a of a row in cell c feeds local row c·m + a of the
    // projection.
    std::size_t m;
    std::size_t cells;
    std::size_t width;  // 0: identity projection (width = cells·m)
    // False leaves `cell` empty, which by_definition reads as cell 0 for every row.
    bool stored_cells;
    // False leaves `weights` empty, which by_definition reads as a weight of 1.
    bool weights;
};

struct Case {
    std::string name;
    std::vector<BlockShape> shapes;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

const std::vector<Case> cases = {
    {"one constant column", {{1, 1, 0, false, false}}},
    {"intercept and an indicator", {{1, 1, 0, false, false}, {1, 6, 0, true, false}}},
    {"intercept and four weights a row", {{1, 1, 0, false, false}, {4, 5, 5, true, true}}},
    {"sixteen weights a row", {{1, 1, 0, false, false}, {16, 6, 9, true, true}}},
    {"every kind together",
     {{1, 1, 0, false, false},
      {4, 3, 4, true, true},
      {16, 4, 7, true, true},
      {1, 5, 0, true, true},
      {1, 1, 0, false, true},
      {4, 2, 0, true, true}}},
    // Cross sums of (130·16)² entries: the pair is formed from dense rows.
    {"two blocks of many cells", {{1, 1, 0, false, false}, {16, 130, 5, true, true}, {16, 130, 3, true, true}}},
};

// Draws come from the caller's rng, so a block depends on every block built before it in the same
// case.
CompactBlock random_block(const BlockShape& shape, std::size_t n, std::size_t first_col, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<std::uint32_t> cell(0, static_cast<std::uint32_t>(shape.cells - 1));
    CompactBlock b;
    b.first_col = first_col;
    b.cells = shape.cells;
    b.per_row = shape.m;
    // With an identity projection the width follows from the shape: for example, 6 cells of 1
    // weight give 6 columns.
    b.width = shape.width == 0 ? shape.cells * shape.m : shape.width;
    if (shape.stored_cells)
        for (std::size_t r = 0; r < n; ++r) b.cell.push_back(cell(rng));
    if (shape.weights)
        for (std::size_t i = 0; i < n * shape.m; ++i) b.weights.push_back(i % 7 == 3 ? 0.0 : u(rng));
    if (shape.width != 0) {
        // One projection row per (cell, weight) pair: the shape {16, 6, 9} gives a 96 × 9 matrix.
        b.projection = Matrix(shape.cells * shape.m, shape.width);
        for (std::size_t i = 0; i < b.projection.size(); ++i) b.projection.data()[i] = u(rng);
    }
    return b;
}

// Row r of the matrix by the definition: Σ_a φ_a · G(cell·m + a, ·).
Matrix by_definition(const CompactModelMatrix& c) {
    // Starts at zero, and each block adds only into its own columns first_col to first_col + width
    // − 1.
    Matrix x(c.rows(), c.cols());
    for (const CompactBlock& b : c.blocks()) {
        const std::size_t m = b.per_row;
        for (std::size_t r = 0; r < c.rows(); ++r)
            for (std::size_t a = 0; a < m; ++a) {
                // For example cell 2, m 4 and a = 1 give local row 9.
                const std::size_t local = (b.cell.empty() ? 0 : b.cell[r]) * m + a;
                const double phi = b.weights.empty() ? 1.0 : b.weights[r * m + a];
                for (std::size_t j = 0; j < b.width; ++j) {
                    // Without a stored projection the identity is used, so local row k lands only
                    // in column k.
                    const double p = b.projection.empty() ? (local == j ? 1.0 : 0.0) : b.projection(local, j);
                    x(r, b.first_col + j) += phi * p;
                }
            }
    }
    return x;
}

// A reference sum in long double beside the sum of its terms' magnitudes,
// which the rounding of a sum in double scales with.
struct ReferenceSum {
    long double value = 0.0L;
    long double size = 0.0L;
    void add(long double term) {
        value += term;
        size += std::fabs(term);
    }
    // Terms whose magnitudes sum to 1e3 allow an error of 1e-10; the 1e-300 keeps the bound above
    // zero when every term is zero.
    double tolerance() const { return 1e-13 * static_cast<double>(size) + 1e-300; }
};

CompactModelMatrix random_matrix(const Case& c, std::size_t n) {
    // Fixed seed 17, so each test that uses the same case sees the same matrix.
    std::mt19937 rng(17);
    std::vector<CompactBlock> blocks;
    std::size_t p = 0;
    for (const BlockShape& shape : c.shapes) {
        blocks.push_back(random_block(shape, n, p, rng));
        // Columns accumulate block by block, so blocks are contiguous and do not overlap.
        p += blocks.back().width;
    }
    return CompactModelMatrix(n, p, std::move(blocks));
}

class CompactModelMatrixProducts : public ::testing::TestWithParam<Case> {};

// Enough rows for several passes of the row blocks, and a ragged last one.
constexpr std::size_t rows = 1500;

TEST_P(CompactModelMatrixProducts, DenseIsTheDefinition) {
    const CompactModelMatrix c = random_matrix(GetParam(), rows);
    const Matrix expected = by_definition(c);
    const Matrix got = c.dense();
    ASSERT_EQ(got.rows(), rows);
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got.data()[i], expected.data()[i], 1e-14 * (1.0 + std::abs(expected.data()[i])));
}

// Slices that start inside a row block and cross one or more block edges.
TEST_P(CompactModelMatrixProducts, RowSlicesAreThoseOfTheDense) {
    const CompactModelMatrix c = random_matrix(GetParam(), rows);
    const Matrix x = c.dense();
    const std::size_t p = c.cols();
    // Includes the whole range, a single last row, slices crossing several row blocks and an empty
    // slice.
    for (const auto& [first, count] : {std::pair<std::size_t, std::size_t>{0, 1}, {7, 505}, {300, 1100}, {1499, 1},
                                      {0, rows}, {900, 0}}) {
        // Filled with −1 so that any entry rows_into leaves unwritten fails the exact comparison
        // below.
        Vector out(count * p, -1.0);
        c.rows_into(first, count, out);
        for (std::size_t r = 0; r < count; ++r)
            for (std::size_t j = 0; j < p; ++j)
                ASSERT_EQ(out[r * p + j], x(first + r, j)) << first << "+" << r << ", " << j;
    }
}

// Xᵀv and the quadratic forms xᵢᵀAxᵢ of a symmetric A, against sums over
// the dense rows.
TEST_P(CompactModelMatrixProducts, TransposedProductsAndRowFormsAreThoseOfTheDefinition) {
    const CompactModelMatrix c = random_matrix(GetParam(), rows);
    const Matrix x = by_definition(c);
    const std::size_t p = c.cols();
    std::mt19937 rng(29);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Vector v(rows);
    for (double& value : v) value = u(rng);
    Matrix a(p, p);
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t j = 0; j <= i; ++j) a(i, j) = a(j, i) = u(rng);

    const Vector xtv = c.transposed_times(v);
    for (std::size_t j = 0; j < p; ++j) {
        ReferenceSum s;
        for (std::size_t r = 0; r < rows; ++r) s.add(static_cast<long double>(x(r, j)) * v[r]);
        EXPECT_NEAR(xtv[j], static_cast<double>(s.value), s.tolerance()) << j;
    }
    const auto forms = c.row_quadratic_forms(a);
    // Pairs of blocks too large to take A to their cells are left to the rows.
    if (std::string(GetParam().name) == "two blocks of many cells") {
        EXPECT_FALSE(forms.has_value());
        return;
    }
    ASSERT_TRUE(forms.has_value());
    for (std::size_t r = 0; r < rows; ++r) {
        ReferenceSum s;
        for (std::size_t i = 0; i < p; ++i)
            for (std::size_t j = 0; j < p; ++j) s.add(static_cast<long double>(x(r, i)) * a(i, j) * x(r, j));
        EXPECT_NEAR((*forms)[r], static_cast<double>(s.value), s.tolerance()) << "row " << r;
    }
}

TEST_P(CompactModelMatrixProducts, ProductsAreThoseOfTheDefinition) {
    const CompactModelMatrix c = random_matrix(GetParam(), rows);
    const Matrix x = by_definition(c);
    const std::size_t p = c.cols();
    std::mt19937 rng(23);
    // Range (−1, 2) gives weights and responses of both signs.
    std::uniform_real_distribution<double> u(-1.0, 2.0);
    Vector w(rows), z(rows), beta(p);
    for (std::size_t r = 0; r < rows; ++r) {
        // Every fifth weight is zero, so rows with zero weight occur throughout.
        w[r] = r % 5 == 0 ? 0.0 : u(rng);
        z[r] = u(rng);
    }
    for (double& b : beta) b = u(rng);

    const WeightedCrossproducts got = c.crossproducts(w, z);
    const Vector eta = c.times(beta);
    for (std::size_t i = 0; i < p; ++i) {
        ReferenceSum s;
        for (std::size_t r = 0; r < rows; ++r) s.add(static_cast<long double>(w[r]) * x(r, i) * z[r]);
        EXPECT_NEAR(got.xtwz[i], static_cast<double>(s.value), s.tolerance()) << i;
        for (std::size_t j = 0; j < p; ++j) {
            ReferenceSum sx;
            for (std::size_t r = 0; r < rows; ++r) sx.add(static_cast<long double>(w[r]) * x(r, i) * x(r, j));
            EXPECT_NEAR(got.xtwx(i, j), static_cast<double>(sx.value), sx.tolerance()) << "(" << i << ", " << j << ")";
        }
    }
    for (std::size_t r = 0; r < rows; ++r) {
        ReferenceSum s;
        for (std::size_t j = 0; j < p; ++j) s.add(static_cast<long double>(x(r, j)) * beta[j]);
        EXPECT_NEAR(eta[r], static_cast<double>(s.value), s.tolerance()) << "row " << r;
    }
}

// Gtest names allow only letters, digits and underscores, so spaces in case names become
// underscores.
INSTANTIATE_TEST_SUITE_P(Structures, CompactModelMatrixProducts, ::testing::ValuesIn(cases), [](const auto& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
});

TEST(CompactModelMatrixEdges, NoRowsGiveZeros) {
    // Only the width is set: no cells, weights or projection, so the block is a column of ones.
    CompactBlock intercept;
    intercept.width = 1;
    const CompactModelMatrix c(0, 1, {intercept});
    // With no rows, both cross products must come back as zeros of the right size, not as empty
    // results.
    const WeightedCrossproducts got = c.crossproducts({}, {});
    EXPECT_EQ(got.xtwx, Matrix(1, 1));
    EXPECT_EQ(got.xtwz, Vector(1, 0.0));
    // A coefficient vector of length 1 times a 0-row matrix gives an empty vector.
    EXPECT_TRUE(c.times(Vector{2.0}).empty());
    EXPECT_EQ(c.dense().rows(), 0u);
}

TEST(CompactModelMatrixEdges, ANaNWeightShowsUpInTheResult) {
    CompactBlock intercept;
    intercept.width = 1;
    const CompactModelMatrix c(3, 1, {intercept});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Row 1 has a NaN weight; both sums must come out NaN rather than skip that row.
    const WeightedCrossproducts got = c.crossproducts(Vector{1.0, nan, 1.0}, Vector{1.0, 1.0, 1.0});
    EXPECT_TRUE(std::isnan(got.xtwx(0, 0)));
    EXPECT_TRUE(std::isnan(got.xtwz[0]));
}

}  // namespace
}  // namespace pelun
