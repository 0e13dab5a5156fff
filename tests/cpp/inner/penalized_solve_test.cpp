/*
 * Checks the weighted cross-products and the penalized solves against sums and Cramer's-rule
 * solutions worked out directly. weighted_crossproducts must match XᵀWX and XᵀWz for every kind of
 * weight, with and without a reused scratch matrix. penalized_solve must solve with a ridge of
 * 1e-12·max(1, max |A_ii|) yet return the Cholesky factor of A itself, and fail with the LAPACK
 * pivot code when A does not factor. ridged_solve must succeed where only the ridged matrix
 * factors. total_penalty and penalty_quadratic are checked on small hand-worked cases.
 */
#include "inner/penalized_solve.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace pelun {
namespace {

// Fills the raw storage in order with uniform draws on [−1, 1), so the same seed and shape always
// give the same matrix.
Matrix random_matrix(std::size_t rows, std::size_t cols, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix m(rows, cols);
    for (std::size_t i = 0; i < m.size(); ++i) m.data()[i] = u(rng);
    return m;
}

// XᵀWX and XᵀWz straight from the definition, one entry at a time.
WeightedCrossproducts textbook_crossproducts(const Matrix& x, const Vector& w, const Vector& z) {
    const std::size_t n = x.rows(), p = x.cols();
    WeightedCrossproducts out{Matrix(p, p), Vector(p, 0.0)};
    // Each of the p² entries takes its own full pass over the n rows, with no blocking or scaling
    // of rows.
    for (std::size_t j = 0; j < p; ++j) {
        for (std::size_t k = 0; k < p; ++k)
            for (std::size_t i = 0; i < n; ++i) out.xtwx(j, k) += x(i, j) * w[i] * x(i, k);
        for (std::size_t i = 0; i < n; ++i) out.xtwz[j] += x(i, j) * w[i] * z[i];
    }
    return out;
}

// ASSERT failures return only from this helper, so a shape mismatch skips the element checks but
// not the rest of the calling test.
void expect_matrix_near(const Matrix& actual, const Matrix& expected, double tolerance) {
    ASSERT_EQ(actual.rows(), expected.rows());
    ASSERT_EQ(actual.cols(), expected.cols());
    for (std::size_t i = 0; i < actual.rows(); ++i)
        for (std::size_t j = 0; j < actual.cols(); ++j)
            EXPECT_NEAR(actual(i, j), expected(i, j), tolerance) << "(" << i << ", " << j << ")";
}

struct WeightCase {
    const char* name;
    Vector (*weights)(std::size_t n);
};

TEST(WeightedCrossproducts, MatchTheTextbookSumsForEveryKindOfWeights) {
    const WeightCase cases[] = {
        {"positive", [](std::size_t n) {
             Vector w(n);
             for (std::size_t i = 0; i < n; ++i) w[i] = 0.1 + 0.05 * static_cast<double>(i % 7);
             return w;
         }},
        {"some zeros", [](std::size_t n) {
             Vector w(n);
             for (std::size_t i = 0; i < n; ++i) w[i] = i % 3 == 0 ? 0.0 : 1.0 + 0.01 * static_cast<double>(i);
             return w;
         }},
        {"all zero", [](std::size_t n) { return Vector(n, 0.0); }},
        {"one negative", [](std::size_t n) {
             Vector w(n, 0.8);
             w[n / 2] = -0.3;
             return w;
         }},
        {"tiny and large", [](std::size_t n) {
             // Weights of 1e-250 beside one of 1e150 span 400 orders of magnitude; the tolerance
             // below then scales with 1e150.
             Vector w(n, 1e-250);
             w[1] = 1e150;
             return w;
         }},
    };
    // 4133 rows span several blocks of scaled rows, the last one partial.
    for (const std::size_t n : {std::size_t{57}, std::size_t{4133}}) {
        const std::size_t p = 6;
        const Matrix x = random_matrix(n, p, 11);
        Vector z(n);
        for (std::size_t i = 0; i < n; ++i) z[i] = std::sin(0.3 * static_cast<double>(i)) * 4.0;
        Matrix scratch;  // shared across cases, reshaped as needed
        for (const WeightCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", n = " << n);
            const Vector w = c.weights(n);
            const WeightedCrossproducts expected = textbook_crossproducts(x, w, z);
            double scale = 1.0;
            // scale is max(1, max |wᵢ|), so the tolerance 1e-13·scale·n grows with both the
            // largest weight and the row count.
            for (const double v : w) scale = std::max(scale, std::abs(v));
            const WeightedCrossproducts fresh = weighted_crossproducts(x, w, z);
            const WeightedCrossproducts reused = weighted_crossproducts(x, w, z, scratch);
            for (const WeightedCrossproducts* got : {&fresh, &reused}) {
                expect_matrix_near(got->xtwx, expected.xtwx, 1e-13 * scale * n);
                ASSERT_EQ(got->xtwz.size(), p);
                // The extra factor 4 covers |zᵢ| ≤ 4 from the sine above.
                for (std::size_t j = 0; j < p; ++j)
                    EXPECT_NEAR(got->xtwz[j], expected.xtwz[j], 1e-13 * scale * n * 4.0);
                // Both triangles are filled.
                for (std::size_t j = 0; j < p; ++j)
                    for (std::size_t k = 0; k < j; ++k)
                        EXPECT_NEAR(got->xtwx(k, j), got->xtwx(j, k), 1e-13 * scale * n);
            }
        }
    }
}

TEST(WeightedCrossproducts, ANaNWeightShowsUpInTheResult) {
    const Matrix x = random_matrix(5, 2, 3);
    Vector w(5, 1.0);
    w[2] = std::numeric_limits<double>::quiet_NaN();
    const WeightedCrossproducts got = weighted_crossproducts(x, w, Vector(5, 1.0));
    // The NaN in row 2 must reach sums over that row, so such a row is neither skipped nor masked.
    EXPECT_TRUE(std::isnan(got.xtwx(0, 0)));
    EXPECT_TRUE(std::isnan(got.xtwz[1]));
}

TEST(WeightedCrossproducts, ScratchIsReusedAcrossCallsOfTheSameShape) {
    const Matrix x = random_matrix(40, 4, 5);
    Matrix scratch;
    weighted_crossproducts(x, Vector(40, 1.0), Vector(40, 2.0), scratch);
    const double* storage = scratch.data();
    const WeightedCrossproducts second = weighted_crossproducts(x, Vector(40, 0.5), Vector(40, 1.0), scratch);
    // The unchanged address shows that the second call of the same shape did not reallocate the
    // scratch storage.
    EXPECT_EQ(scratch.data(), storage);
    expect_matrix_near(second.xtwx, textbook_crossproducts(x, Vector(40, 0.5), Vector(40, 1.0)).xtwx, 1e-12);
}

TEST(WeightedCrossproducts, NoObservationsGiveZeros) {
    // A 0 × 3 design still gives a 3 × 3 zero matrix and a length-3 zero vector.
    const WeightedCrossproducts got = weighted_crossproducts(Matrix(0, 3), Vector(), Vector());
    EXPECT_EQ(got.xtwx, Matrix(3, 3));
    EXPECT_EQ(got.xtwz, Vector(3, 0.0));
}

TEST(PenalizedSolve, DiagonalExampleReturnsTheUnridgedFactor) {
    const Matrix a = Matrix::from_rows({{4, 0}, {0, 9}});
    const Vector b = {8, 27};
    const Result<PenalizedSolution> solved = penalized_solve(a, b);
    ASSERT_TRUE(solved.has_value()) << solved.error().text;
    // EXPECT_EQ demands the exact factor diag(2, 3) of A, not that of A + 9e-12·I.
    EXPECT_EQ(solved->chol, Matrix::from_rows({{2, 0}, {0, 3}}));
    // The ridge is 1e-12 · max(1, 9).
    EXPECT_NEAR(solved->beta[0], 8.0 / (4.0 + 9e-12), 1e-15);
    EXPECT_NEAR(solved->beta[1], 27.0 / (9.0 + 9e-12), 1e-15);
    // β₀ = 8/(4 + 9e-12) ≈ 2 − 4.5e-12, far above the double spacing near 2 (about 4.4e-16), so a
    // result of exactly 2 would mean no ridge was added.
    EXPECT_NE(solved->beta[0], 2.0);
}

// 2 × 2 systems solved by Cramer's rule in long double, with the ridge r
// added to the diagonal.
Vector cramer(const Matrix& a, const Vector& b, long double r) {
    // Only the lower off-diagonal entry a(1, 0) is read, and r is added to both diagonal entries
    // before the long-double determinant.
    const long double a00 = a(0, 0) + r, a11 = a(1, 1) + r, a01 = a(1, 0);
    const long double det = a00 * a11 - a01 * a01;
    return {static_cast<double>((b[0] * a11 - a01 * b[1]) / det),
            static_cast<double>((a00 * b[1] - a01 * b[0]) / det)};
}

struct RidgeCase {
    const char* name;
    Matrix a;
    Vector b;
    long double ridge;  // 1e-12 · max(1, max |A_ii|)
};

// Nearly singular matrices, where a ridge of 1e-12 moves β by 0.1 % to 20 %,
// so the size of the ridge is visible in β.
TEST(PenalizedSolve, RidgeIsRelativeToTheLargestDiagonalEntryFlooredAtOne) {
    // For "all diagonal entries below 1", the determinant 1e-13 grows by about 2·0.01·1e-12 =
    // 2e-14, moving β by 20 %; a ridge scaled by the 0.01 diagonal instead would move it by 0.2 %,
    // which the 1e-5 tolerance tells apart.
    const RidgeCase cases[] = {
        {"diagonal near 1", Matrix::from_rows({{1, 1}, {1, 1 + 1e-9}}), {1, 0}, 1e-12L},
        {"all diagonal entries below 1", Matrix::from_rows({{0.01, 0.01}, {0.01, 0.01 + 1e-11}}), {1, 0}, 1e-12L},
        {"large diagonal", Matrix::from_rows({{1e3, 1e3}, {1e3, 1e3 + 1e-6}}), {1, 2}, 1e-9L},
        {"negative off-diagonal", Matrix::from_rows({{0.5, -0.5}, {-0.5, 0.5 + 1e-10}}), {0, 1}, 1e-12L},
    };
    for (const RidgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<PenalizedSolution> solved = penalized_solve(c.a, c.b);
        ASSERT_TRUE(solved.has_value()) << solved.error().text;
        const Vector ridged = cramer(c.a, c.b, c.ridge);
        const Vector plain = cramer(c.a, c.b, 0.0L);
        for (std::size_t i = 0; i < 2; ++i) {
            // β must match the ridged solution and differ from the unridged one; for "diagonal
            // near 1" the ridge raises the determinant 1e-9 by 2e-12, that is 0.2 %.
            EXPECT_NEAR(solved->beta[i], ridged[i], 1e-5 * std::abs(ridged[i]));
            EXPECT_GT(std::abs(solved->beta[i] - plain[i]), 1e-4 * std::abs(ridged[i]));
        }
        // The returned factor is that of A itself.
        const Matrix& l = solved->chol;
        // The upper entry must be exactly zero, and L Lᵀ must give back A's lower triangle to
        // within 1e-15·|A₀₀|.
        EXPECT_EQ(l(0, 1), 0.0);
        for (std::size_t i = 0; i < 2; ++i)
            for (std::size_t j = 0; j <= i; ++j) {
                double llt = 0.0;
                for (std::size_t k = 0; k <= j; ++k) llt += l(i, k) * l(j, k);
                EXPECT_NEAR(llt, c.a(i, j), 1e-15 * std::abs(c.a(0, 0)));
            }
    }
}

// The ridged solve alone: the β of penalized_solve where A itself factors,
// and a solution where only A + r·I does (a singular A, as XᵀWX is when two
// columns coincide); a matrix the ridge does not make positive definite
// still fails.
TEST(RidgedSolve, SolvesWithTheRidgeAloneAndFailsOnlyWhereItMust) {
    // The singular [[1, 1], [1, 1]] gets determinant (1 + r)² − 1 ≈ 2e-12 with r = 1e-12, so it
    // factors; for the zero row and column r is 1e-12·4 = 4e-12.
    const RidgeCase cases[] = {
        {"nearly singular", Matrix::from_rows({{1e3, 1e3}, {1e3, 1e3 + 1e-6}}), {1, 2}, 1e-9L},
        {"singular", Matrix::from_rows({{1, 1}, {1, 1}}), {1, 1}, 1e-12L},
        {"zero row and column", Matrix::from_rows({{4, 0}, {0, 0}}), {1, 0}, 4e-12L},
    };
    for (const RidgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<Vector> beta = ridged_solve(c.a, c.b);
        ASSERT_TRUE(beta.has_value()) << beta.error().text;
        const Vector expected = cramer(c.a, c.b, c.ridge);
        // Where an expected entry is 0, as β₁ in the zero-row case, the relative tolerance is 0
        // and the entry must be exactly zero.
        for (std::size_t i = 0; i < 2; ++i) EXPECT_NEAR((*beta)[i], expected[i], 1e-5 * std::abs(expected[i]));
        const Result<PenalizedSolution> both = penalized_solve(c.a, c.b);
        if (both) {
            // Where penalized_solve succeeds, its β equals the ridged β bit for bit.
            EXPECT_EQ(both->beta, *beta);
        }
    }
    // penalized_solve needs A itself to factor, so the singular matrix that ridged_solve handled
    // fails here.
    EXPECT_FALSE(penalized_solve(Matrix::from_rows({{1, 1}, {1, 1}}), Vector{1, 1}).has_value());

    // [[1, 2], [2, 1]] has eigenvalues 3 and −1; a 1e-12 ridge leaves the second pivot near 1 − 4
    // = −3, hence return_code = 2.
    const Result<Vector> indefinite = ridged_solve(Matrix::from_rows({{1, 2}, {2, 1}}), Vector{1, 1});
    ASSERT_FALSE(indefinite.has_value());
    EXPECT_EQ(indefinite.error().kind, ErrorKind::SingularSystem);
    EXPECT_EQ(indefinite.error().text,
              "Cholesky failed: Computational failure in LAPACK subroutine: return_code = 2");
    const Result<Vector> short_b = ridged_solve(Matrix::identity(3), Vector(2, 1.0));
    ASSERT_FALSE(short_b.has_value());
    EXPECT_EQ(short_b.error().text, "Invalid shape");
}

TEST(PenalizedSolve, SolvesAGeneralPositiveDefiniteSystem) {
    const std::size_t p = 7;
    // A = GᵀG is positive semidefinite by construction, and the test requires it to factor.
    const Matrix g = random_matrix(20, p, 9);
    Matrix a(p, p);
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t j = 0; j < p; ++j)
            for (std::size_t k = 0; k < 20; ++k) a(i, j) += g(k, i) * g(k, j);
    Vector b(p);
    for (std::size_t i = 0; i < p; ++i) b[i] = 1.0 + static_cast<double>(i);
    const Result<PenalizedSolution> solved = penalized_solve(a, b);
    ASSERT_TRUE(solved.has_value());
    for (std::size_t i = 0; i < p; ++i) {
        double residual = -b[i];
        for (std::size_t j = 0; j < p; ++j) residual += a(i, j) * solved->beta[j];
        // Residuals are taken against A without the ridge, so the absolute 1e-9 leaves room for
        // the ridge's shift in β.
        EXPECT_NEAR(residual, 0.0, 1e-9);
    }
    // The same substitutions from the returned factor.
    const Vector again = cholesky_substitute(solved->chol, b);
    for (std::size_t i = 0; i < p; ++i) EXPECT_NEAR(again[i], solved->beta[i], 1e-9 * std::abs(again[i]));
}

TEST(PenalizedSolve, OnlyTheLowerTriangleIsRead) {
    // The 99 above the diagonal must be ignored, so the two β must be exactly equal.
    const Matrix lower_only = Matrix::from_rows({{4, 99}, {2, 5}});
    const Matrix symmetric = Matrix::from_rows({{4, 2}, {2, 5}});
    const Vector b = {1, 3};
    EXPECT_EQ(penalized_solve(lower_only, b)->beta, penalized_solve(symmetric, b)->beta);
}

struct FailureCase {
    const char* name;
    Matrix a;
    const char* message;
};

TEST(PenalizedSolve, MatricesThatAreNotPositiveDefiniteFail) {
    // return_code is LAPACK's index of the first leading minor that is not positive definite: 2
    // for the zero row and the indefinite matrix, 1 for a negative or NaN first entry, and 2 when
    // a NaN below the diagonal spoils the second pivot.
    const FailureCase cases[] = {
        {"zero row and column", Matrix::from_rows({{1, 0}, {0, 0}}),
         "Cholesky failed: Computational failure in LAPACK subroutine: return_code = 2"},
        {"indefinite", Matrix::from_rows({{1, 2}, {2, 1}}),
         "Cholesky failed: Computational failure in LAPACK subroutine: return_code = 2"},
        {"negative first pivot", Matrix::from_rows({{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}),
         "Cholesky failed: Computational failure in LAPACK subroutine: return_code = 1"},
        // A NaN pivot fails as in the reference LAPACK, whichever LAPACK is linked.
        {"NaN on the diagonal", Matrix::from_rows({{std::nan(""), 0}, {0, 1}}),
         "Cholesky failed: Computational failure in LAPACK subroutine: return_code = 1"},
        {"NaN below the diagonal", Matrix::from_rows({{1, 0, 0}, {std::nan(""), 1, 0}, {0, 0, 1}}),
         "Cholesky failed: Computational failure in LAPACK subroutine: return_code = 2"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<PenalizedSolution> solved = penalized_solve(c.a, Vector(c.a.rows(), 1.0));
        ASSERT_FALSE(solved.has_value());
        EXPECT_EQ(solved.error().kind, ErrorKind::SingularSystem);
        EXPECT_EQ(solved.error().text, c.message);
    }
}

TEST(PenalizedSolve, ShapeMismatchesAreErrors) {
    // A non-square A fails as a factorization, with kind SingularSystem and the Cholesky prefix,
    // while a short b with a valid A is a Linalg shape error without it.
    const Result<PenalizedSolution> non_square = penalized_solve(Matrix(2, 3), Vector(2, 1.0));
    ASSERT_FALSE(non_square.has_value());
    EXPECT_EQ(non_square.error().kind, ErrorKind::SingularSystem);
    EXPECT_EQ(non_square.error().text, "Cholesky failed: Invalid shape");
    const Result<PenalizedSolution> short_b = penalized_solve(Matrix::identity(3), Vector(2, 1.0));
    ASSERT_FALSE(short_b.has_value());
    EXPECT_EQ(short_b.error().kind, ErrorKind::Linalg);
    EXPECT_EQ(short_b.error().text, "Invalid shape");
}

TEST(TotalPenalty, SumsTheScaledPenaltiesAndDropsMinusInfinity) {
    const std::vector<Matrix> penalties = {Matrix::from_rows({{2, -1}, {-1, 2}}),
                                           Matrix::from_rows({{0, 0}, {0, 5}})};
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Vector rho;
        Matrix expected;
    };
    // 3·S₀ + 0.5·S₁ gives 3·S₀ with 2.5 added in the lower-right corner: 6 + 2.5 = 8.5.
    const Case cases[] = {
        {{0.0, 0.0}, Matrix::from_rows({{2, -1}, {-1, 7}})},
        {{std::log(3.0), std::log(0.5)}, Matrix::from_rows({{6, -3}, {-3, 8.5}})},
        {{-inf, 0.0}, Matrix::from_rows({{0, 0}, {0, 5}})},
        {{0.0, -inf, 4.0}, Matrix::from_rows({{2, -1}, {-1, 2}})},  // extra entries ignored
    };
    for (const Case& c : cases) expect_matrix_near(total_penalty(penalties, c.rho), c.expected, 1e-14);
    // No penalties and no ρ give a default, empty Matrix.
    EXPECT_EQ(total_penalty({}, Vector{}), Matrix());
}

TEST(PenaltyQuadratic, IsTheFullDoubleSum) {
    const Matrix s = Matrix::from_rows({{2, 1, 0}, {1, 3, -1}, {0, -1, 4}});
    // 2·1 + 3·4 + 4·9 + 2·(1·1·2) + 2·(−1·2·3) = 2 + 12 + 36 + 4 − 12.
    EXPECT_DOUBLE_EQ(penalty_quadratic(Vector{1, 2, 3}, s), 42.0);
    // A non-symmetric S counts both triangles as given: βᵀSβ = βᵀ((S + Sᵀ)/2)β.
    const Matrix skewed = Matrix::from_rows({{1, 4}, {0, 1}});
    EXPECT_DOUBLE_EQ(penalty_quadratic(Vector{1, 1}, skewed), 6.0);
    EXPECT_EQ(penalty_quadratic(Vector{}, Matrix()), 0.0);
}

}  // namespace
}  // namespace pelun
