#include "inner/elf_inner_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "inner/penalized_solve.hpp"
#include "inner/pirls_steps.hpp"
#include "linalg/blas.hpp"
#include "linalg/lapack.hpp"
#include "util/format.hpp"

namespace pelun {

namespace {

Result<void> check_problem(const ElfProblem& problem, std::span<const double> rho) {
    const ElfLoss& loss = problem.loss;
    if (!(loss.tau > 0.0 && loss.tau < 1.0))
        return fail_invalid("ELF \u03c4 must be in (0, 1); got " + format_double(loss.tau));
    if (!(loss.sigma > 0.0 && loss.lambda > 0.0))
        return fail_invalid("ELF \u03c3 and \u03bb must be > 0; got \u03c3=" + format_double(loss.sigma) +
                            " \u03bb=" + format_double(loss.lambda));
    const std::size_t n = problem.x.rows(), p = problem.x.cols();
    bool ok = problem.y.size() == n && !problem.penalties.empty() && rho.size() >= problem.penalties.size();
    if (problem.prior_weights) ok = ok && problem.prior_weights->size() == n;
    if (problem.beta_start) ok = ok && problem.beta_start->size() == p;
    for (const Matrix& s : problem.penalties) ok = ok && s.rows() == p && s.cols() == p;
    if (!ok) return fail(PelunError::linalg(invalid_shape_failure().description));
    return {};
}

struct RidgedFactor {
    Matrix factor;
    double ridge;
};

// H + δI with δ = 1e-7·max(1, max_j |H_jj|), NaN diagonal entries ignored,
// then its lower Cholesky factor; `prefix` starts the failure message.
Result<RidgedFactor> ridged_factor(Matrix h, const std::string& prefix) {
    double largest = 1.0;
    for (std::size_t j = 0; j < h.rows(); ++j)
        if (std::abs(h(j, j)) > largest) largest = std::abs(h(j, j));
    const double ridge = 1e-7 * largest;
    for (std::size_t j = 0; j < h.rows(); ++j) h(j, j) += ridge;
    auto factor = cholesky_lower(h);
    if (!factor) return fail(PelunError::singular_system(prefix + factor.error().description));
    return RidgedFactor{std::move(*factor), ridge};
}

class ElfObjective {
public:
    ElfObjective(const ElfProblem& problem, const Matrix& s_lambda)
        : problem_(problem),
          s_lambda_(s_lambda),
          w_(pirls_detail::prior_weights_or_ones(problem.prior_weights, problem.x.rows())) {}

    const Vector& weights() const { return w_; }

    // D = Σ wᵢ·d(rᵢ) at η, +∞ as soon as one term is not finite.
    double deviance(std::span<const double> eta) const {
        double total = 0.0;
        for (std::size_t i = 0; i < eta.size(); ++i) {
            const double d = problem_.loss.unit_deviance(problem_.y[i] - eta[i]);
            if (!std::isfinite(d)) return std::numeric_limits<double>::infinity();
            total += w_[i] * d;
        }
        return total;
    }

    // η = Xβ into `eta`, and F(β) = D + βᵀS_λβ.
    double value(std::span<const double> beta, std::span<double> eta) const {
        matvec_rows_into(problem_.x, 0, beta, eta);
        const double d = deviance(eta);
        if (!std::isfinite(d)) return std::numeric_limits<double>::infinity();
        return d + penalty_quadratic(beta, s_lambda_);
    }

    // Weights W and gradients g at η, each with its prior weight.
    void slopes(std::span<const double> eta, std::span<double> weights, std::span<double> gradients) const {
        for (std::size_t i = 0; i < eta.size(); ++i) {
            const ElfLoss::Slopes s = problem_.loss.slopes(problem_.y[i] - eta[i]);
            weights[i] = w_[i] * s.weight;
            gradients[i] = w_[i] * s.gradient;
        }
    }

private:
    const ElfProblem& problem_;
    const Matrix& s_lambda_;
    Vector w_;
};

}  // namespace

Result<InnerFitResult> elf_inner_fit(const ElfProblem& problem, std::span<const double> rho) {
    if (auto checked = check_problem(problem, rho); !checked) return fail(std::move(checked.error()));
    const Matrix& x = problem.x;
    const std::size_t n = x.rows(), p = x.cols();
    const Matrix s_lambda = total_penalty(problem.penalties, rho);
    const ElfObjective objective(problem, s_lambda);

    Vector beta(p, 0.0), trial(p), eta(n), eta_trial(n), weights(n), gradients(n);
    if (problem.beta_start) std::ranges::copy(*problem.beta_start, beta.begin());
    Matrix scratch;
    double value = objective.value(beta, eta);
    std::size_t iterations = 0;
    bool converged = false;

    while (iterations < problem.max_iter) {
        objective.slopes(eta, weights, gradients);
        Matrix h = weighted_crossproducts(x, weights, gradients, scratch).xtwx;
        for (std::size_t i = 0; i < h.size(); ++i) h.data()[i] += s_lambda.data()[i];
        auto factor = ridged_factor(std::move(h), "ELF Cholesky: ");
        if (!factor) return fail(std::move(factor.error()));
        // The Newton step itself, (H + δI)⁻¹(Xᵀg − S_λβ), rather than the
        // target (H + δI)⁻¹Xᵀ(W∘η + g): solved for the target, the ridge
        // would stay in the fixed point and pull β towards 0, so that the fit
        // of y + c would not be the fit of y moved by c.
        Vector descent = matvec_t(x, gradients);
        const Vector penalty_slope = matvec(s_lambda, beta);
        for (std::size_t j = 0; j < p; ++j) descent[j] -= penalty_slope[j];
        const Vector direction = cholesky_substitute(factor->factor, descent);
        ++iterations;

        bool accepted = false;
        double step = 1.0, trial_value = 0.0;
        for (std::size_t t = 0; t < problem.max_halvings; ++t, step *= 0.5) {
            for (std::size_t j = 0; j < p; ++j) trial[j] = beta[j] + step * direction[j];
            trial_value = objective.value(trial, eta_trial);
            if (std::isfinite(trial_value) && trial_value <= value + 1e-10) {
                accepted = true;
                break;
            }
        }
        // No trial lowers F: the start of this step is the minimum to rounding.
        if (!accepted) {
            converged = true;
            break;
        }
        double change = 0.0;  // NaN differences are ignored
        for (std::size_t j = 0; j < p; ++j) change = std::max(change, std::abs(trial[j] - beta[j]));
        beta.swap(trial);
        eta.swap(eta_trial);
        value = trial_value;
        if (change < problem.step_tol) {
            converged = true;
            break;
        }
    }

    // W, z and the factor at the final β.
    objective.slopes(eta, weights, gradients);
    Vector working_response(n);
    for (std::size_t i = 0; i < n; ++i)
        working_response[i] = weights[i] > elf_weight_floor ? eta[i] + gradients[i] / weights[i] : eta[i];
    Matrix h = weighted_crossproducts(x, weights, working_response, scratch).xtwx;
    for (std::size_t i = 0; i < h.size(); ++i) h.data()[i] += s_lambda.data()[i];
    auto factor = ridged_factor(std::move(h), "Cholesky failed: ");
    if (!factor) return fail(std::move(factor.error()));

    InnerFitResult fit;
    fit.deviance = objective.deviance(eta);
    fit.wrss = fit.deviance;
    fit.beta = std::move(beta);
    fit.mu = eta;
    fit.eta = std::move(eta);
    fit.working_weights = std::move(weights);
    fit.working_response = std::move(working_response);
    fit.chol = std::move(factor->factor);
    fit.factor_ridge = factor->ridge;
    fit.n_obs = n;
    fit.n_coef = p;
    fit.iterations = iterations;
    fit.converged = converged;
    return fit;
}

}  // namespace pelun
