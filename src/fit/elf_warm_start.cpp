/*
 * Builds the start of a quantile fit. A jittered Cholesky solve of the penalized weighted
 * least-squares system is shifted, through the same factor, to the weighted residual τ-quantile.
 * The loss scale σ and width λ then default from the residual variance. The helper sorts residual
 * indices and walks the cumulative weight up to the quantile's position.
 */
#include "fit/elf_warm_start.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "inner/penalized_solve.hpp"
#include "inner/pirls_steps.hpp"
#include "linalg/blas.hpp"
#include "linalg/lapack.hpp"

namespace pelun {

namespace {

// The residual at weighted sorted position round((N − 1)τ): the value row i
// would have among the sorted residuals if it appeared wᵢ times.
double weighted_residual_quantile(std::span<const double> residuals, std::span<const double> w, double tau) {
    std::vector<std::size_t> order(residuals.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The stable sort keeps tied residuals in row order.
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return residuals[a] < residuals[b]; });
    const double total = std::accumulate(w.begin(), w.end(), 0.0);
    // Example: five unit weights and τ = 0.5 give position 2, and the third smallest residual is
    // returned, since its cumulative weight of 3 is the first to exceed 2.
    const double position = std::round((total - 1.0) * tau);
    double cumulative = 0.0;
    for (const std::size_t i : order) {
        cumulative += w[i];
        if (cumulative > position) return residuals[i];
    }
    // A fallback for when the cumulative weight never passes the position, such as τ above 1.
    return residuals[order.back()];
}

}  // namespace

Result<ElfStart> elf_warm_start(const Design& design, std::span<const double> y,
                                std::optional<std::span<const double>> weights, const ElfParams& params) {
    const Matrix& x = design.x;
    const std::size_t n = x.rows();
    const Vector w = pirls_detail::prior_weights_or_ones(weights, n);

    WeightedCrossproducts cross = weighted_crossproducts(x, w, y);
    Matrix a = std::move(cross.xtwx);
    // Only the first penalty is added, element by element, so it must have the shape of XᵀWX.
    for (std::size_t i = 0; i < a.size(); ++i) a.data()[i] += design.penalties.front().data()[i];
    // The ridge δ is 1e-7 times the largest absolute diagonal entry, and never less than 1e-7, so
    // that a rank-deficient A can still factor.
    double largest = 1.0;
    for (std::size_t j = 0; j < a.rows(); ++j)
        if (std::abs(a(j, j)) > largest) largest = std::abs(a(j, j));
    for (std::size_t j = 0; j < a.rows(); ++j) a(j, j) += 1e-7 * largest;
    auto factor = cholesky_lower(a);
    if (!factor) return fail(PelunError::singular_system("ELF warm-start Cholesky: " + factor.error().description));

    Vector beta = cholesky_substitute(*factor, cross.xtwz);
    const Vector fitted = matvec(x, beta);
    Vector residuals(n);
    double weighted_squares = 0.0, total_weight = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        residuals[i] = y[i] - fitted[i];
        weighted_squares += w[i] * residuals[i] * residuals[i];
        total_weight += w[i];
    }
    // s² is zero when the weights sum to zero; the max with 1e-6 below keeps σ positive in that
    // case.
    const double s2 = total_weight > 0.0 ? weighted_squares / total_weight : 0.0;
    const double q = n > 0 ? weighted_residual_quantile(residuals, w, params.tau) : 0.0;

    // The least-squares projection of the constant shift q.
    Vector weighted_shift(n);
    for (std::size_t i = 0; i < n; ++i) weighted_shift[i] = w[i] * q;
    // Reusing the factor, β now solves Aβ = XᵀW(y + q·1).
    const Vector shift = cholesky_substitute(*factor, matvec_t(x, weighted_shift));
    for (std::size_t j = 0; j < beta.size(); ++j) beta[j] += shift[j];

    constexpr double two_log_two = 1.3862943611198906;
    const double tau = params.tau;
    double sigma = params.sigma;
    // The negated test also catches a NaN σ. Example: s² = 1 and τ = 0.5 give 0.05·√(2π)/(2 log 2)
    // ≈ 0.0904 with factor 1; at τ = 0.1 the factor is 1/0.36 ≈ 2.78.
    if (!(sigma > 0.0))
        sigma = 0.05 * std::sqrt(2.0 * M_PI * std::max(s2, 1e-6)) / two_log_two *
                std::max(1.0 / (4.0 * tau * (1.0 - tau)), 1.0);
    // λ defaults to the σ resolved above, whether it is the user's or the automatic one.
    const double lambda = params.lambda > 0.0 ? params.lambda : sigma;
    return ElfStart{std::move(beta), sigma, lambda};
}

}  // namespace pelun
