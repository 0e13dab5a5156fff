/*
 * Sets up and solves the Gaussian identity-link inner fit. make_gaussian_problem validates the
 * sizes and forms Xᵀdiag(w)X, Xᵀdiag(w)y and the RSS expansion once. gaussian_closed_form can then
 * be called for each rho: it adds the total penalty to the stored cross-product and does one
 * penalized solve. The output mode decides how the residual sum of squares is obtained. The
 * problem keeps the caller's spans for penalties, y and the prior weights, so those must stay
 * alive across every call.
 */
#include "inner/closed_form.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "inner/penalized_solve.hpp"
#include "linalg/blas.hpp"
#include "linalg/lapack.hpp"

namespace pelun {
namespace {

// Turns the shared shape-failure description into a Linalg error, so every size mismatch here
// reports the same message.
std::unexpected<PelunError> invalid_shape() {
    return fail(PelunError::linalg(invalid_shape_failure().description));
}

// An empty penalty list passes, because the loop then checks nothing.
bool fits(std::span<const Matrix> penalties, const ModelMatrix& x, std::span<const double> y,
          const std::optional<std::span<const double>>& prior_weights) {
    if (y.size() != x.rows()) return false;
    if (prior_weights && prior_weights->size() != x.rows()) return false;
    for (const Matrix& s : penalties)
        if (s.rows() != x.cols() || s.cols() != x.cols()) return false;
    return true;
}

Vector weights_or_ones(const std::optional<std::span<const double>>& weights, std::size_t n) {
    if (weights) return Vector(weights->begin(), weights->end());
    return Vector(n, 1.0);
}

// Σ w (y − Xβ)² summed in row order, Xβ formed a block of rows at a time
// into a small buffer: no n-vector is allocated.
double row_order_rss(const GaussianProblem& problem, std::span<const double> beta) {
    const ModelMatrix& x = problem.x;
    const std::size_t n = x.rows();
    // Sized for the larger of the two block lengths, so the dense path and the compact path can
    // share one stack buffer without allocating.
    std::array<double, std::max(matvec_block_rows, CompactRowPass::slice_rows)> mu;
    const std::size_t block = x.dense() ? matvec_block_rows : CompactRowPass::slice_rows;
    std::optional<CompactRowPass> pass;
    if (x.compact()) pass.emplace(*x.compact(), beta);
    double rss = 0.0;
    for (std::size_t first = 0; first < n; first += block) {
        // The last block is shorter. For example, with n = 10 and block = 4 the blocks start at 0,
        // 4 and 8, and the last has count = min(4, 2) = 2.
        const std::size_t count = std::min(block, n - first);
        const std::span<double> part = std::span(mu).first(count);
        if (pass)
            pass->times_into(first, part);
        else
            matvec_rows_into(*x.dense(), first, beta, part);
        for (std::size_t i = 0; i < count; ++i) {
            const double r = problem.y[first + i] - mu[i];
            // With no prior weights, each row has weight 1.
            rss += (problem.prior_weights ? (*problem.prior_weights)[first + i] : 1.0) * (r * r);
        }
    }
    return rss;
}

}  // namespace

Result<GaussianProblem> make_gaussian_problem(std::span<const Matrix> penalties, const ModelMatrix& x,
                                              std::span<const double> y,
                                              std::optional<std::span<const double>> prior_weights) {
    if (!fits(penalties, x, y, prior_weights)) return invalid_shape();
    Vector ones;
    // `ones` is only filled when there are no prior weights. It lives until the end of the
    // function, which is long enough, because w is read only by the crossproducts and expand_rss
    // calls. The problem stores prior_weights, not w.
    const std::span<const double> w = prior_weights ? *prior_weights : std::span<const double>(ones = Vector(x.rows(), 1.0));
    WeightedCrossproducts cross = x.crossproducts(w, y);
    auto expansion = expand_rss(x, y, prior_weights, cross.xtwx, cross.xtwz);
    return GaussianProblem{penalties, x, y, std::move(cross.xtwx), std::move(cross.xtwz), prior_weights,
                           std::move(expansion)};
}

Result<InnerFitResult> gaussian_closed_form(const GaussianProblem& problem, std::span<const double> rho,
                                            ClosedFormOutput output) {
    const ModelMatrix& x = problem.x;
    const std::size_t n = x.rows(), p = x.cols();
    // Sizes are checked again because GaussianProblem is a plain aggregate whose fields can be set
    // without make_gaussian_problem. Extra rho entries are allowed.
    if (!fits(problem.penalties, x, problem.y, problem.prior_weights) ||
        rho.size() < problem.penalties.size() || problem.xtwx.rows() != p ||
        problem.xtwx.cols() != p || problem.xtwy.size() != p)
        return invalid_shape();

    Matrix h = total_penalty(problem.penalties, rho, p);
    // Adds element by element over the storage, which relies on h and xtwx both being p × p in the
    // same layout, as checked above.
    for (std::size_t i = 0; i < h.size(); ++i) h.data()[i] += problem.xtwx.data()[i];
    auto solved = penalized_solve(h, problem.xtwy);
    if (!solved) return fail(std::move(solved.error()));

    InnerFitResult fit;
    double rss = 0.0;
    std::optional<double> expanded;
    // The O(p²) expansion is used only for CoefficientsOnly. The other modes always make a pass
    // over the data.
    if (output == ClosedFormOutput::CoefficientsOnly && problem.rss_expansion)
        expanded = expanded_rss(*problem.rss_expansion, problem.xtwx, solved->beta);
    // If expanded_rss declines and returns nullopt, control falls through to the row-by-row sum.
    if (expanded) {
        rss = *expanded;
    } else if (output == ClosedFormOutput::CoefficientsOnly) {
        rss = row_order_rss(problem, solved->beta);
    } else if (output == ClosedFormOutput::FinalFit) {
        rss = row_order_rss(problem, solved->beta);
        fit.working_weights = weights_or_ones(problem.prior_weights, n);
    } else {
        fit.mu = x.times(solved->beta);
        fit.working_weights = weights_or_ones(problem.prior_weights, n);
        for (std::size_t i = 0; i < n; ++i) {
            const double r = problem.y[i] - fit.mu[i];
            rss += fit.working_weights[i] * (r * r);
        }
        // With the identity link, η equals μ.
        fit.eta = fit.mu;
        fit.working_response.assign(problem.y.begin(), problem.y.end());
    }
    fit.beta = std::move(solved->beta);
    fit.chol = std::move(solved->chol);
    // For the Gaussian fit, the working response is y and the working weights are the prior
    // weights. So the deviance and wrss are the same weighted sum.
    fit.deviance = rss;
    fit.wrss = rss;
    fit.n_obs = n;
    fit.n_coef = p;
    fit.iterations = 1;
    fit.converged = true;
    return fit;
}

}  // namespace pelun
