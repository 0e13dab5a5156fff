#include "linalg/cholesky_inverse.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "linalg/blas.hpp"
#include "linalg/lapack.hpp"

namespace pelun {
namespace {

TEST(CholeskyInverse, InverseAndLogDeterminantOfAKnownMatrix) {
    const Matrix h = Matrix::from_rows({{4, 2, 0.4}, {2, 5, 1}, {0.4, 1, 3}});
    const auto l = cholesky_lower(h);
    ASSERT_TRUE(l.has_value());
    const Matrix inverse = inverse_from_cholesky(*l);
    const Matrix product = matmul(h, inverse);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) {
            EXPECT_NEAR(product(i, j), i == j ? 1.0 : 0.0, 1e-14);
            EXPECT_EQ(inverse(i, j), inverse(j, i));
        }
    // det by cofactor expansion
    const double det = 4 * (5 * 3 - 1 * 1) - 2 * (2 * 3 - 1 * 0.4) + 0.4 * (2 * 1 - 5 * 0.4);
    EXPECT_NEAR(log_det_from_cholesky(*l), std::log(det), 1e-13);
    // tr(H H⁻¹) = 3
    EXPECT_NEAR(trace_of_product(h, inverse), 3.0, 1e-13);
}

// Sizes on both sides of LAPACK's block size: H H⁻¹ = I and an exactly
// symmetric inverse, for a random well-conditioned H.
TEST(CholeskyInverse, InvertsAcrossTheBlockSize) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (const std::size_t p : {1u, 2u, 63u, 64u, 65u, 150u}) {
        Matrix a(p, p);
        for (std::size_t i = 0; i < a.size(); ++i) a.data()[i] = u(rng);
        Matrix h = matmul_tn(a, a);
        for (std::size_t i = 0; i < p; ++i) h(i, i) += static_cast<double>(p);
        const auto l = cholesky_lower(h);
        ASSERT_TRUE(l.has_value());
        const Matrix inverse = inverse_from_cholesky(*l);
        const Matrix product = matmul(h, inverse);
        for (std::size_t i = 0; i < p; ++i)
            for (std::size_t j = 0; j < p; ++j) {
                EXPECT_NEAR(product(i, j), i == j ? 1.0 : 0.0, 1e-12) << p << ": " << i << ", " << j;
                EXPECT_EQ(inverse(i, j), inverse(j, i));
            }
    }
}

// A factor with a zero on its diagonal has no inverse: LAPACK refuses it and
// the substitutions give what they always gave, non-finite entries.
TEST(CholeskyInverse, AZeroPivotGivesNonFiniteEntries) {
    const Matrix l = Matrix::from_rows({{2, 0}, {1, 0}});
    EXPECT_FALSE(inverse_of_factored(l).has_value());
    const Matrix inverse = inverse_from_cholesky(l);
    EXPECT_FALSE(std::isfinite(inverse(1, 1)));
}

}  // namespace
}  // namespace pelun
