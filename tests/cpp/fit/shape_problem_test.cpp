#include "fit/shape_problem.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "design/cr_design.hpp"
#include "family/negbin_traits.hpp"
#include "family/tdist_traits.hpp"
#include "family/tweedie_traits.hpp"
#include "inner/penalized_solve.hpp"
#include "inner/pirls_impl.hpp"
#include "linalg/blas.hpp"
#include "linalg/cholesky_inverse.hpp"
#include "linalg/lapack.hpp"

namespace pelun {
namespace {

struct ShapeData {
    Matrix x;
    Vector y;
    Vector w;  // 1, 2, 3, 1, 2, 3, …
};

double curve(double x) { return std::sin(2 * M_PI * x); }

// Compound Poisson–gamma draws with mean exp(0.3 + f(x)), power p and
// dispersion φ.
ShapeData tweedie_data(std::size_t n, double p, double phi, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    ShapeData d{Matrix(n, 1), Vector(n), Vector(n)};
    for (std::size_t i = 0; i < n; ++i) {
        const double x = u(rng);
        const double mu = std::exp(0.3 + curve(x));
        const double rate = std::pow(mu, 2 - p) / (phi * (2 - p));
        const double shape = (2 - p) / (p - 1), scale = phi * (p - 1) * std::pow(mu, p - 1);
        const int claims = std::poisson_distribution<int>(rate)(rng);
        d.x(i, 0) = x;
        d.y[i] = claims > 0 ? std::gamma_distribution<double>(shape * claims, scale)(rng) : 0.0;
        d.w[i] = 1.0 + static_cast<double>(i % 3);
    }
    return d;
}

// f(x) plus scaled t noise (ν = 4, σ = 0.5), with every 20th response moved
// up by 8: gross outliers.
ShapeData t_data(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::student_t_distribution<double> t(4.0);
    ShapeData d{Matrix(n, 1), Vector(n), Vector(n, 1.0)};
    for (std::size_t i = 0; i < n; ++i) {
        d.x(i, 0) = u(rng);
        d.y[i] = curve(d.x(i, 0)) + 0.5 * t(rng) + (i % 20 == 0 ? 8.0 : 0.0);
    }
    return d;
}

ShapeData negbin_data(std::size_t n, double theta, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    ShapeData d{Matrix(n, 1), Vector(n), Vector(n, 1.0)};
    for (std::size_t i = 0; i < n; ++i) {
        d.x(i, 0) = u(rng);
        const double mu = std::exp(1.0 + curve(d.x(i, 0)));
        const double rate = std::gamma_distribution<double>(theta, mu / theta)(rng);
        d.y[i] = std::poisson_distribution<int>(rate)(rng);
    }
    return d;
}

PenaltySummary summary_of(const Design& design) {
    return {design.penalties, design.penalty_ranks, design.penalty_logdets, design.null_space_dim,
            design.penalty_groups};
}

// At a fixed inner fit the Tweedie gradient is the derivative of the
// criterion with μ̂ and β̂ held: the deviance follows the power, and so does
// H = XᵀWX + S_λ through the working weights W = w·μ̂^(2−p) (and through λ).
TEST(ShapeProblem, TweedieFrozenGradientIsTheDerivativeOfTheHeldCriterion) {
    struct Case {
        double p, phi;
        Vector at;
    };
    const std::vector<Case> cases = {
        {1.5, 1.2, {1.0, std::log(1.2), 0.2}},
        {1.3, 0.05, {-1.0, std::log(0.05), -0.8}},  // small φ: large y/φ, long series
        {1.8, 3.0, {3.0, std::log(2.0), 1.5}},
    };
    for (const Case& c : cases) {
        const ShapeData d = tweedie_data(300, c.p, c.phi, 11);
        const auto design = build_cr_design(d.x, 10);
        ASSERT_TRUE(design);
        const ShapeProblem<TweedieTraits> problem(TweedieTraits{}, *design, d.y, std::span<const double>(d.w));
        auto base = problem.fit_with_shape(c.at);
        ASSERT_TRUE(base);
        const PenaltySummary summary = summary_of(*design);
        const FrozenShapeScore frozen = frozen_shape_score(base->family, base->fit, c.at[0], summary, d.y, d.w);
        InnerFitResult held = base->fit;
        const auto held_value = [&](const Vector& x) {
            const TweedieTraits family = problem.family_at(x);
            held.deviance = deviance(family, VectorView(d.y), held.mu, d.w);
            Vector weights(d.y.size());
            for (std::size_t i = 0; i < weights.size(); ++i)
                weights[i] = d.w[i] * std::pow(held.mu[i], 2.0 - family.params.power);
            Matrix h = weighted_crossproducts(design->x, weights, weights).xtwx;
            const Matrix s_lambda = total_penalty(design->penalties, std::span<const double>(x).first(1));
            for (std::size_t i = 0; i < h.size(); ++i) h.data()[i] += s_lambda.data()[i];
            held.chol = *cholesky_lower(h);
            return frozen_shape_score(family, held, x[0], summary, d.y, d.w).value;
        };
        const Vector leverages = row_quadratic_forms(design->x, base->fit.chol);
        const auto analytic = problem.eval_grad_frozen_beta(*base, frozen, leverages, c.at);
        ASSERT_TRUE(analytic);
        for (std::size_t i = 0; i < 3; ++i) {
            Vector up = c.at, down = c.at;
            up[i] += 1e-5;
            down[i] -= 1e-5;
            const double numeric = (held_value(up) - held_value(down)) / 2e-5;
            EXPECT_NEAR((*analytic)[i], numeric, 1e-5 * (1.0 + std::abs(numeric))) << "p=" << c.p << " i=" << i;
        }
    }
}

// The ρ component of the joint gradient is the derivative of the refitted
// criterion at fixed shape: for the t family because its Fisher-scoring
// weights do not move with the coefficients (under a least-squares inner fit
// they did), for the negative binomial and Tweedie families because the
// gradient follows the working weights as ρ moves the fit.
template <class F>
void expect_rho_gradient_of_refits(const ShapeProblem<F>& problem, const Vector& shape) {
    for (const double rho : {-2.0, 1.0, 4.0, 8.0}) {
        Vector at{rho};
        at.insert(at.end(), shape.begin(), shape.end());
        const auto score = problem.criterion(at);
        ASSERT_TRUE(score);
        const auto value = [&](double r) {
            Vector shifted = at;
            shifted[0] = r;
            return problem.criterion(shifted)->value;
        };
        const double numeric = (value(rho + 1e-4) - value(rho - 1e-4)) / 2e-4;
        EXPECT_NEAR(score->gradient[0], numeric, 1e-6 * (1.0 + std::abs(numeric))) << rho;
    }
}

TEST(ShapeProblem, RhoGradientIsTheDerivativeOfTheRefittedCriterion) {
    {
        SCOPED_TRACE("scaled t");
        const ShapeData d = t_data(400, 5);
        const auto design = build_cr_design(d.x, 10);
        ASSERT_TRUE(design);
        const ShapeProblem<TDistTraits> problem(TDistTraits{}, *design, d.y, std::nullopt);
        expect_rho_gradient_of_refits(problem, {std::log(0.3), std::log(2.0)});
    }
    {
        SCOPED_TRACE("negative binomial");
        const ShapeData d = negbin_data(400, 3.0, 8);
        const auto design = build_cr_design(d.x, 10);
        ASSERT_TRUE(design);
        const ShapeProblem<NegBinTraits> problem(NegBinTraits{}, *design, d.y, std::nullopt);
        expect_rho_gradient_of_refits(problem, {std::log(3.0)});
    }
    {
        SCOPED_TRACE("Tweedie, weighted");
        const ShapeData d = tweedie_data(400, 1.5, 1.2, 9);
        const auto design = build_cr_design(d.x, 10);
        ASSERT_TRUE(design);
        const ShapeProblem<TweedieTraits> problem(TweedieTraits{}, *design, d.y, std::span<const double>(d.w));
        expect_rho_gradient_of_refits(problem, {std::log(1.2), 0.0});
    }
}

// The t inner fit converges to the penalized t maximum: there
// Σᵢ xᵢ (ν + 1) rᵢ / (νσ² + rᵢ²) = S_λ β̂.
TEST(ShapeProblem, ScaledTInnerFitIsThePenalizedTMaximum) {
    const ShapeData d = t_data(400, 6);
    const auto design = build_cr_design(d.x, 10);
    ASSERT_TRUE(design);
    const ShapeProblem<TDistTraits> problem(TDistTraits{}, *design, d.y, std::nullopt);
    const double nu = 4.0, sigma2 = 0.25, rho = 0.5;
    const auto fitted = problem.fit_with_shape(Vector{rho, std::log(sigma2), tdist_coordinate_of_nu(nu)});
    ASSERT_TRUE(fitted);
    ASSERT_TRUE(fitted->fit.converged);
    Vector score(d.y.size());
    for (std::size_t i = 0; i < d.y.size(); ++i) {
        const double r = d.y[i] - fitted->fit.mu[i];
        score[i] = (nu + 1.0) * r / (nu * sigma2 + r * r);
    }
    const Vector data_side = matvec_t(design->x, score);
    const Vector penalty_side = matvec(design->penalties[0], fitted->fit.beta);
    // Stationary to the inner fit's tolerance; a least-squares fit at the same
    // ρ misses by the size of the terms themselves.
    double largest = 0.0;
    for (const double v : data_side) largest = std::max(largest, std::abs(v));
    for (std::size_t j = 0; j < data_side.size(); ++j)
        EXPECT_NEAR(data_side[j], std::exp(rho) * penalty_side[j], 1e-4 * largest) << j;
}

// The t family's working weights do not move with μ, so its inner fit forms
// XᵀWX once; the fit is the one that forms it at every iteration.
struct TDistFormingEveryIteration : TDistTraits {
    static constexpr bool working_weights_fixed = false;
};

TEST(ShapeProblem, ScaledTInnerFitFormsTheCrossProductOnce) {
    const ShapeData d = t_data(500, 9);
    const auto design = build_cr_design(d.x, 12);
    ASSERT_TRUE(design);
    const PirlsProblem problem{design->penalties, design->x, d.y};
    const TDistParams params{4.0, 0.3};
    const Vector rho = {0.7};
    const auto once = pirls(TDistTraits{params}, problem, rho);
    const auto every = pirls(TDistFormingEveryIteration{{params}}, problem, rho);
    ASSERT_TRUE(once && every);
    EXPECT_EQ(once->iterations, every->iterations);
    for (std::size_t j = 0; j < once->beta.size(); ++j) EXPECT_NEAR(once->beta[j], every->beta[j], 1e-12) << j;
    EXPECT_NEAR(once->deviance, every->deviance, 1e-10 * every->deviance);
}

// The joint Hessian is symmetric and of the joint vector's size, and its
// shape block agrees with differences of the gradient.
TEST(ShapeProblem, NegBinJointHessianIsSymmetricAndMatchesTheGradient) {
    const ShapeData d = negbin_data(400, 3.0, 7);
    const auto design = build_cr_design(d.x, 10);
    ASSERT_TRUE(design);
    const ShapeProblem<NegBinTraits> problem(NegBinTraits{}, *design, d.y, std::nullopt);
    const Vector at{0.0, std::log(2.0)};
    const auto with_hessian = problem.criterion_with_hessian(at);
    ASSERT_TRUE(with_hessian);
    ASSERT_EQ(with_hessian->gradient.size(), 2u);
    ASSERT_EQ(with_hessian->hessian.rows(), 2u);
    EXPECT_EQ(with_hessian->hessian(0, 1), with_hessian->hessian(1, 0));
    const auto gradient = [&](double s) { return problem.criterion(Vector{0.0, s})->gradient[1]; };
    const double numeric = (gradient(at[1] + 1e-3) - gradient(at[1] - 1e-3)) / 2e-3;
    EXPECT_NEAR(with_hessian->hessian(1, 1), numeric, 1e-3 * (1.0 + std::abs(numeric)));
    // The shape gradient is the derivative of the criterion value.
    const auto value = [&](double s) { return problem.criterion(Vector{0.0, s})->value; };
    EXPECT_NEAR(with_hessian->gradient[1], (value(at[1] + 1e-4) - value(at[1] - 1e-4)) / 2e-4, 1e-5);
}

}  // namespace
}  // namespace pelun
