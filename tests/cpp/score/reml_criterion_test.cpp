#include "score/reml_criterion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "family/gamma.hpp"
#include "linalg/blas.hpp"
#include "design/penalty_group.hpp"
#include "linalg/lapack.hpp"
#include "math/gamma_functions.hpp"

namespace pelun {
namespace {

// A small Gaussian problem: X = [1 | x | x² | x³ | sin(3x)], two penalties on
// disjoint blocks (columns 1–2 and 3–4), y a smooth signal plus noise.
struct GaussianFixture {
    Matrix x;
    Vector y;
    std::vector<Matrix> penalties;
    std::vector<std::size_t> ranks{2, 2};
    std::vector<double> logdets;
    std::size_t null_space_dim = 1;

    GaussianFixture() : x(40, 5), y(40), penalties(2, Matrix(5, 5)) {
        std::mt19937 rng(11);
        std::normal_distribution<double> noise(0.0, 0.3);
        for (std::size_t i = 0; i < 40; ++i) {
            const double t = -1.0 + 2.0 * static_cast<double>(i) / 39.0;
            x(i, 0) = 1.0;
            x(i, 1) = t;
            x(i, 2) = t * t;
            x(i, 3) = t * t * t;
            x(i, 4) = std::sin(3 * t);
            y[i] = std::cos(2 * t) + noise(rng);
        }
        penalties[0](1, 1) = 2.0;
        penalties[0](2, 2) = 0.5;
        penalties[0](1, 2) = penalties[0](2, 1) = 0.3;
        penalties[1](3, 3) = 1.0;
        penalties[1](4, 4) = 3.0;
        logdets = {std::log(2.0 * 0.5 - 0.09), std::log(3.0)};
    }

    PenaltySummary summary() const { return {penalties, ranks, logdets, null_space_dim, {}}; }

    // D_p = deviance + Σ_j λ_j β̂ᵀS_jβ̂ and log|H| from the fit's factor, by hand.
    double penalized_deviance(const InnerFitResult& fit, const Vector& rho) const {
        double dp = fit.deviance;
        for (std::size_t j = 0; j < 2; ++j) {
            const Vector sb = matvec(penalties[j], fit.beta);
            for (std::size_t i = 0; i < 5; ++i) dp += std::exp(rho[j]) * fit.beta[i] * sb[i];
        }
        return dp;
    }
    static double log_det_h(const InnerFitResult& fit) {
        double log_det = 0.0;
        for (std::size_t i = 0; i < 5; ++i) log_det += 2 * std::log(fit.chol(i, i));
        return log_det;
    }

    // The exact penalized least-squares fit at rho, by a dense solve.
    InnerFitResult fit(const Vector& rho) const {
        Matrix h = crossprod(x);
        for (std::size_t j = 0; j < 2; ++j)
            for (std::size_t i = 0; i < h.size(); ++i) h.data()[i] += std::exp(rho[j]) * penalties[j].data()[i];
        InnerFitResult out;
        out.beta = *lu_solve(h, matvec_t(x, y));
        out.chol = *cholesky_lower(h);
        const Vector mu = matvec(x, out.beta);
        for (std::size_t i = 0; i < y.size(); ++i) out.deviance += (y[i] - mu[i]) * (y[i] - mu[i]);
        out.n_obs = y.size();
        out.n_coef = 5;
        return out;
    }

    double value(const Vector& rho) const {
        return score_from_inner_fit(gaussian_identity(), fit(rho), rho, summary(), y).value;
    }
};

// The gradient against central differences of the fixture's value, component by component.
template <class Fixture>
void expect_gradient_of_value(const Fixture& f, const Vector& rho, const Vector& gradient) {
    for (std::size_t j = 0; j < rho.size(); ++j) {
        Vector up = rho, down = rho;
        const double h = 1e-5;
        up[j] += h;
        down[j] -= h;
        const double numeric = (f.value(up) - f.value(down)) / (2 * h);
        EXPECT_NEAR(gradient[j], numeric, 1e-6 * (1 + std::abs(numeric))) << j;
    }
}

TEST(EnvelopeScore, GaussianGradientIsTheDerivativeOfTheValue) {
    // With a Gaussian likelihood the working weights do not depend on ρ and
    // the scale is profiled, so the envelope gradient is exact.
    const GaussianFixture f;
    for (const Vector& rho : {Vector{0.0, 0.0}, Vector{-1.5, 2.0}, Vector{3.0, -0.5}}) {
        const ScoreEval eval = score_from_inner_fit(gaussian_identity(), f.fit(rho), rho, f.summary(), f.y);
        ASSERT_EQ(eval.gradient.size(), 2u);
        expect_gradient_of_value(f, rho, eval.gradient);
    }
}

TEST(EnvelopeScore, GaussianValueIsTheProfiledRestrictedLikelihood) {
    // ½log|H| + D_p/(2φ̂) + ((n − Mp)/2)·log(2πφ̂) − ½Σ(r_j ρ_j + ℓ_j), φ̂ = D_p/(n − Mp).
    const GaussianFixture f;
    const Vector rho{0.5, -0.25};
    const InnerFitResult fit = f.fit(rho);
    const double dp = f.penalized_deviance(fit, rho);
    const double phi = dp / 39.0;
    const double expected = 0.5 * GaussianFixture::log_det_h(fit) + dp / (2 * phi) + 19.5 * std::log(2 * M_PI * phi) -
                            0.5 * (2 * rho[0] + f.logdets[0] + 2 * rho[1] + f.logdets[1]);
    EXPECT_NEAR(f.value(rho), expected, 1e-10);
}

// The fixture with its second penalty moved onto the first one's columns
// (and one more), so the two share coefficients and form a group.
struct OverlappingFixture : GaussianFixture {
    std::vector<PenaltyGroup> groups;

    OverlappingFixture() {
        penalties[1] = Matrix(5, 5);
        penalties[1](1, 1) = 0.4;
        penalties[1](2, 2) = 1.5;
        penalties[1](3, 3) = 1.0;
        penalties[1](2, 3) = penalties[1](3, 2) = -0.6;
        ranks = {2, 3};
        logdets = {std::log(2.0 * 0.5 - 0.09), std::log(0.4 * (1.5 - 0.36))};
        null_space_dim = 2;  // the intercept and column 4
        groups.push_back(*make_penalty_group(penalties, {0, 1}));
    }

    PenaltySummary summary() const { return {penalties, ranks, logdets, null_space_dim, groups}; }

    double value(const Vector& rho) const {
        return score_from_inner_fit(gaussian_identity(), fit(rho), rho, summary(), y).value;
    }
};

TEST(EnvelopeScore, PenaltiesSharingCoefficientsTakeTheLogDeterminantOfTheirSum) {
    const OverlappingFixture f;
    for (const Vector& rho : {Vector{0.0, 0.0}, Vector{2.0, -1.0}, Vector{-3.0, 4.0}}) {
        // Against the unaided sum's eigenvalues: Σλ_jS_j has rank 3 on columns 1–3.
        Matrix total(5, 5, 0.0);
        for (std::size_t j = 0; j < 2; ++j)
            for (std::size_t i = 0; i < total.size(); ++i) total.data()[i] += std::exp(rho[j]) * f.penalties[j].data()[i];
        const auto eigen = symmetric_eigen(total);
        ASSERT_TRUE(eigen.has_value());
        double log_det_penalty = 0.0;
        for (const double v : eigen->values)
            if (v > 1e-12) log_det_penalty += std::log(v);
        const InnerFitResult fit = f.fit(rho);
        const double dp = f.penalized_deviance(fit, rho);
        const double phi = dp / 38.0;
        const double expected =
            0.5 * GaussianFixture::log_det_h(fit) + dp / (2 * phi) + 19.0 * std::log(2 * M_PI * phi) - 0.5 * log_det_penalty;
        EXPECT_NEAR(f.value(rho), expected, 1e-10);

        const ScoreEval eval = score_from_inner_fit(gaussian_identity(), fit, rho, f.summary(), f.y);
        expect_gradient_of_value(f, rho, eval.gradient);
    }
}

TEST(EnvelopeScore, SharedPenaltiesDoNotSendTheCriterionDownAsBothGrow) {
    // Along ρ₀ = ρ₁ = t the fit tends to its unpenalized part and the value
    // settles; taking log|S_λ|₊ as Σ(r_jρ_j + ℓ_j) would fall like −(2 + 3 − 3)/2·t.
    const OverlappingFixture f;
    const double settled = f.value({30.0, 30.0});
    EXPECT_NEAR(f.value({40.0, 40.0}), settled, 1e-6 * (1.0 + std::abs(settled)));
}

TEST(EnvelopeScore, DegenerateEstimatedScaleGivesTheSentinel) {
    const GaussianFixture f;
    InnerFitResult perfect = f.fit({0.0, 0.0});
    perfect.deviance = 0.0;
    for (const Family& family : {gaussian_identity(), gamma_log(), quasipoisson_log()}) {
        const ScoreEval eval = score_from_inner_fit(family, perfect, Vector{0.0, 0.0}, f.summary(), f.y);
        EXPECT_EQ(eval.value, kDegenerateScore);
        EXPECT_EQ(eval.gradient, Vector(2, 0.0));
    }
    // n no larger than the null space
    GaussianFixture small;
    small.null_space_dim = 40;
    const ScoreEval eval = score_from_inner_fit(gaussian_identity(), small.fit({0.0, 0.0}), Vector{0.0, 0.0},
                                                small.summary(), small.y);
    EXPECT_EQ(eval.value, kDegenerateScore);
}

TEST(EnvelopeScore, StoredLogDeterminantAndGradientCorrection) {
    const GaussianFixture f;
    const Vector rho{0.2, 0.4};
    InnerFitResult fit = f.fit(rho);
    const ScoreEval plain = score_from_inner_fit(inverse_gaussian_log(), fit, rho, f.summary(), f.y);

    fit.log_det_h = 7.0;
    double from_factor = 0.0;
    for (std::size_t i = 0; i < 5; ++i) from_factor += 2 * std::log(fit.chol(i, i));
    const ScoreEval stored = score_from_inner_fit(inverse_gaussian_log(), fit, rho, f.summary(), f.y);
    EXPECT_NEAR(stored.value - plain.value, 0.5 * (7.0 - from_factor), 1e-10);

    // The correction's traces replace tr(H⁻¹Sⱼ) and its weight terms are
    // added, component by component.
    Matrix h = crossprod(f.x);
    for (std::size_t j = 0; j < 2; ++j)
        for (std::size_t i = 0; i < h.size(); ++i) h.data()[i] += std::exp(rho[j]) * f.penalties[j].data()[i];
    const Matrix hinv = *lu_solve(h, Matrix::identity(5));
    Vector t(2, 0.0);
    for (std::size_t j = 0; j < 2; ++j)
        for (std::size_t i = 0; i < 25; ++i) t[j] += hinv.data()[i] * f.penalties[j].data()[i];

    fit.gradient_correction = GradientCorrection{{0.75, 0.5}, {-0.5, 0.25}};
    const ScoreEval corrected = score_from_inner_fit(inverse_gaussian_log(), fit, rho, f.summary(), f.y);
    EXPECT_EQ(corrected.value, stored.value);
    EXPECT_NEAR(corrected.gradient[0] - plain.gradient[0], 0.5 * std::exp(rho[0]) * (0.75 - t[0]) - 0.5, 1e-10);
    EXPECT_NEAR(corrected.gradient[1] - plain.gradient[1], 0.5 * std::exp(rho[1]) * (0.5 - t[1]) + 0.25, 1e-10);

    fit.gradient_correction = GradientCorrection{{}, {-0.5, 0.25}};
    const ScoreEval added = score_from_inner_fit(inverse_gaussian_log(), fit, rho, f.summary(), f.y);
    EXPECT_NEAR(added.gradient[0] - plain.gradient[0], -0.5, 1e-12);
    EXPECT_NEAR(added.gradient[1] - plain.gradient[1], 0.25, 1e-12);
}

TEST(EnvelopeScore, FixedScaleConstantsVanishForBoundaryResponses) {
    // Poisson with all y = 0 and Bernoulli with 0/1 responses have C = 0, so
    // their values differ only through D.
    const GaussianFixture f;
    InnerFitResult fit = f.fit({0.0, 0.0});
    const Vector zeros(40, 0.0);
    Vector zero_one(40, 0.0);
    for (std::size_t i = 0; i < 40; i += 2) zero_one[i] = 1.0;
    const double poisson = score_from_inner_fit(poisson_log(), fit, Vector{0.0, 0.0}, f.summary(), zeros).value;
    const double bernoulli =
        score_from_inner_fit(bernoulli_logit(), fit, Vector{0.0, 0.0}, f.summary(), zero_one).value;
    EXPECT_EQ(poisson, bernoulli);
    // A response strictly inside (0, 1) contributes ỹ log ỹ + (1 − ỹ) log(1 − ỹ).
    Vector half = zero_one;
    half[1] = 0.25;
    const double shifted = score_from_inner_fit(bernoulli_logit(), fit, Vector{0.0, 0.0}, f.summary(), half).value;
    EXPECT_NEAR(shifted - bernoulli, -(0.25 * std::log(0.25) + 0.75 * std::log(0.75)), 1e-12);
}

double gamma_g(double phi, double n, double mp, double dp) {
    return 2 * n * (std::log(phi) + digamma(1 / phi)) + dp + mp * phi;
}

TEST(GammaScaleNewton, FindsTheRootOfTheScaleEquation) {
    struct Case {
        double n, mp, dp;
    };
    for (const Case c : {Case{100, 3, 12.0}, Case{20, 2, 40.0}, Case{500, 10, 3.0}}) {
        const double phi = gamma_scale_newton(c.n, c.mp, c.dp);
        // Independent root by bisection on a bracket where g changes sign.
        double lo = 1e-6, hi = 1e3;
        ASSERT_LT(gamma_g(lo, c.n, c.mp, c.dp) * gamma_g(hi, c.n, c.mp, c.dp), 0.0);
        for (int i = 0; i < 200; ++i) {
            const double mid = 0.5 * (lo + hi);
            (gamma_g(mid, c.n, c.mp, c.dp) * gamma_g(lo, c.n, c.mp, c.dp) > 0 ? lo : hi) = mid;
        }
        EXPECT_NEAR(phi, 0.5 * (lo + hi), 1e-8 * phi);
    }
}

TEST(GammaScaleNewton, NeverBelowTheFloor) {
    EXPECT_GE(gamma_scale_newton(3, 2, 1e-20), 1e-8);
    EXPECT_GE(gamma_scale_newton(50, 3, 0.0), 1e-8);
}

}  // namespace
}  // namespace pelun
