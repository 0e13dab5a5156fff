/*
 * Fits the coefficients of the ordered categorical model by penalized Newton steps at fixed
 * smoothing parameters and cut-points. The start η comes from eta_start or the category middles;
 * each iteration turns the deviance derivatives at η into working weights and responses, solves
 * the penalized normal equations for a full step, and halves that step toward the last accepted β
 * while it is non-finite or worsens the penalized deviance. The loop ends on convergence, on
 * iteration exhaustion or on an unrecoverable step, and the working values and the unridged factor
 * are then formed again at the final η for the result.
 */
#include "inner/ocat_newton.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "family/ocat_probability.hpp"
#include "inner/penalized_solve.hpp"
#include "inner/pirls_steps.hpp"
#include "linalg/blas.hpp"
#include "linalg/lapack.hpp"

namespace pelun {

namespace {

// Lower bound for the working weights and for the divisor D2, so that neither reaches zero or goes
// negative.
constexpr double derivative_floor = 1e-12;

// The start: the middle of each response's category interval.
void category_middles(std::span<const double> cuts, VectorView y, std::span<double> eta) {
    // cuts has one more entry than there are categories, so category r spans cuts[r-1] to cuts[r].
    const std::size_t n_categories = cuts.size() - 1;
    for (std::size_t i = 0; i < eta.size(); ++i) {
        const std::size_t r = category_of(y[i], n_categories);
        // With 3 categories, category 1 starts at η = (−2 + cuts[1]) / 2, and category 3 starts at
        // η = (2·cuts[2] + 1) / 2, half a unit above the last cut-point.
        const double lower = r == 1 ? -2.0 : cuts[r - 1];
        const double upper = r == n_categories ? cuts[n_categories - 1] + 1.0 : cuts[r];
        eta[i] = (lower + upper) * 0.5;
    }
}

// Newton working weights and responses at η (the derivatives go through d1
// and d2, reused as scratch).
void newton_working_values(std::span<const double> cuts, VectorView y, std::span<const double> eta,
                           std::span<const double> w, std::span<double> d1, std::span<double> d2,
                           std::span<double> weights, std::span<double> response) {
    ocat_eta_derivatives(cuts, y, eta, d1, d2);
    for (std::size_t i = 0; i < eta.size(); ++i) {
        // Flooring keeps every weight positive, so weighted_crossproducts takes its √W path and
        // XᵀWX stays symmetric.
        weights[i] = std::max(0.5 * d2[i] * w[i], derivative_floor);
        // A Newton step on the latent scale, δ = −D1/D2, with the divisor floored so that a zero
        // or negative D2 gives a finite response.
        response[i] = eta[i] - d1[i] / std::max(d2[i], derivative_floor);
    }
}

// Factors XᵀWX + S_λ as it is, with no ridge added, unlike penalized_solve.
Result<Matrix> factor_penalized_hessian(Matrix h) {
    auto factor = cholesky_lower(h);
    if (!factor) return fail(PelunError::singular_system("Cholesky failed: " + factor.error().description));
    return std::move(*factor);
}

}  // namespace

Result<InnerFitResult> ocat_newton(std::span<const double> thresholds, const PirlsProblem& problem,
                                   std::span<const double> rho) {
    // The sizes are checked before n, p and the offset are read.
    if (auto shapes = pirls_detail::check_shapes(problem, rho); !shapes) return fail(std::move(shapes.error()));
    const ModelMatrix& x = problem.x;
    const std::size_t n = x.rows(), p = x.cols();
    const VectorView y(problem.y);
    // Passing p gives p × p zeros when there are no penalties, so the element-wise additions below
    // always have a matrix of the right shape.
    const Matrix s_lambda = total_penalty(problem.penalties, rho, p);
    const std::vector<double> cuts = cut_points(thresholds);
    const Vector w = pirls_detail::prior_weights_or_ones(problem.prior_weights, n);

    Vector eta(n), eta_new(n), d1(n), d2(n), working_weights(n), working_response(n);
    Matrix scratch;
    if (problem.eta_start)
        std::ranges::copy(*problem.eta_start, eta.begin());
    else
        category_middles(cuts, y, eta);

    Vector beta(p, 0.0);
    double pd_old = ocat_deviance(cuts, y, eta, w);
    std::size_t iterations = 0;
    bool converged = false;

    // η = Xβ + offset, and the solve's response z − offset.
    const auto linear_predictor = [&](std::span<const double> b, std::span<double> e) {
        x.times_into(b, e);
        if (problem.offset)
            for (std::size_t i = 0; i < n; ++i) e[i] += (*problem.offset)[i];
    };
    // The solve fits Xβ to z − offset, so that Xβ + offset reproduces the working response.
    const auto solve_response = [&](std::span<double> z) {
        if (problem.offset)
            for (std::size_t i = 0; i < n; ++i) z[i] -= (*problem.offset)[i];
    };

    // A non-finite η gives NaN, which rejected() treats as a failed candidate.
    const auto penalized_deviance = [&](std::span<const double> b, std::span<const double> e) {
        for (const double v : e)
            if (!std::isfinite(v)) return std::numeric_limits<double>::quiet_NaN();
        return ocat_deviance(cuts, y, e, w) + penalty_quadratic(b, s_lambda);
    };

    for (std::size_t k = 1; k <= problem.max_iter; ++k) {
        iterations = k;
        newton_working_values(cuts, y, eta, w, d1, d2, working_weights, working_response);
        solve_response(working_response);
        WeightedCrossproducts cross = x.crossproducts(working_weights, working_response, scratch);
        for (std::size_t i = 0; i < cross.xtwx.size(); ++i) cross.xtwx.data()[i] += s_lambda.data()[i];
        auto factor = factor_penalized_hessian(std::move(cross.xtwx));
        if (!factor) return fail(std::move(factor.error()));
        // The solution is the new β itself, not an increment to the old one.
        Vector beta_new = cholesky_substitute(*factor, cross.xtwz);

        linear_predictor(beta_new, eta_new);
        double pd_new = penalized_deviance(beta_new, eta_new);
        // Reads pd_new by reference, so each call re-tests the latest halved candidate.
        const auto rejected = [&] {
            return !std::isfinite(pd_new) ||
                   (k > 1 && pd_new - pd_old > pirls_detail::halving_tolerance(pd_old));
        };
        // Each pass moves β halfway back to the last accepted β; after h passes the step is 2^-h
        // of the full step.
        for (std::size_t h = 0; h < pirls_detail::max_halvings && rejected(); ++h) {
            for (std::size_t j = 0; j < p; ++j) beta_new[j] = (beta_new[j] + beta[j]) * 0.5;
            linear_predictor(beta_new, eta_new);
            pd_new = penalized_deviance(beta_new, eta_new);
        }
        // When no candidate is accepted, converged stays false.
        if (rejected()) break;  // the last accepted β and η stay

        // A NaN change fails the comparison and so does not converge.
        double change = 0.0;
        for (std::size_t j = 0; j < p; ++j) {
            const double c = std::abs(beta_new[j] - beta[j]);
            // Once a NaN is seen, change stays NaN, because later comparisons against NaN are
            // false.
            if (std::isnan(c) || c > change) change = c;
        }
        beta.swap(beta_new);
        eta.swap(eta_new);
        pd_old = pd_new;
        // The first iteration never converges, because the starting η need not equal Xβ for the
        // zero β.
        if (k > 1 && change < problem.tol) {
            converged = true;
            break;
        }
    }

    // W, z and the factor at the final coefficients.
    newton_working_values(cuts, y, eta, w, d1, d2, working_weights, working_response);
    WeightedCrossproducts cross = x.crossproducts(working_weights, working_response, scratch);
    for (std::size_t i = 0; i < cross.xtwx.size(); ++i) cross.xtwx.data()[i] += s_lambda.data()[i];
    auto factor = factor_penalized_hessian(std::move(cross.xtwx));
    if (!factor) return fail(std::move(factor.error()));

    InnerFitResult fit;
    // Σ Wᵢ (zᵢ − ηᵢ)² at the final values.
    fit.wrss = pirls_detail::weighted_residual_sum(working_weights, working_response, eta);
    fit.deviance = ocat_deviance(cuts, y, eta, w);
    fit.beta = std::move(beta);
    // Copied before η is moved out; the mean is the latent η itself.
    fit.mu = eta;
    fit.eta = std::move(eta);
    fit.working_weights = std::move(working_weights);
    fit.working_response = std::move(working_response);
    fit.chol = std::move(*factor);
    fit.n_obs = n;
    fit.n_coef = p;
    fit.iterations = iterations;
    fit.converged = converged;
    return fit;
}

}  // namespace pelun
