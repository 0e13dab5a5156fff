/*
 * Gives, for each penalty j, the working weights' part of the ρ_j-gradient, −½λ_j·uᵀS_jβ̂. v comes
 * either from the Cholesky factor with the weight slopes or from supplied leverages, and u solves
 * the Hessian system for v. A failed solve or any non-finite term yields nullopt.
 */
#include "score/weight_path.hpp"

#include <cmath>

#include "inner/penalized_solve.hpp"
#include "linalg/blas.hpp"
#include "linalg/lapack.hpp"

namespace pelun {

std::optional<Vector> weight_path_terms(const ModelMatrix& x, std::span<const Matrix> penalties,
                                        std::span<const double> rho, const InnerFitResult& fit,
                                        const WeightSlopes& slopes, std::span<const double> leverages) {
    const std::size_t n = x.rows(), m = penalties.size();

    // v = Σᵢ aᵢbᵢxᵢ, so that the sum for penalty j is ½·vᵀ∂β̂/∂ρⱼ.
    Vector v;
    if (leverages.empty()) {
        v = leverage_weighted_sum(x, fit.chol, slopes.slope);
    } else {
        Vector leverage_slope(n);
        // With supplied leverages, v = Xᵀ(h ⊙ a), which needs no Cholesky-based leverage
        // computation.
        for (std::size_t i = 0; i < n; ++i) leverage_slope[i] = leverages[i] * slopes.slope[i];
        v = x.transposed_times(leverage_slope);
    }

    // u = (H^N)⁻¹v (H^N is symmetric); then ½·vᵀ∂β̂/∂ρⱼ = −½λⱼ·uᵀSⱼβ̂.
    Vector u;
    if (slopes.newton_weight.empty()) {
        u = cholesky_substitute(fit.chol, v);
    } else {
        // H^N may be indefinite away from the canonical link: an LU solve.
        Matrix h_newton = x.crossproducts(slopes.newton_weight, slopes.newton_weight).xtwx;
        // H^N is rebuilt as XᵀWX + S_λ. The entrywise add relies on both being x.cols() × x.cols()
        // in the same layout.
        const Matrix s_lambda = total_penalty(penalties, rho, x.cols());
        for (std::size_t i = 0; i < h_newton.size(); ++i) h_newton.data()[i] += s_lambda.data()[i];
        auto solved = lu_solve(h_newton, v);
        if (!solved) return std::nullopt;
        u = std::move(*solved);
    }

    Vector terms(m, 0.0);
    for (std::size_t j = 0; j < m; ++j) {
        const Vector s_beta = matvec(penalties[j], fit.beta);
        double projection = 0.0;
        for (std::size_t k = 0; k < s_beta.size(); ++k) projection += u[k] * s_beta[k];
        terms[j] = -0.5 * std::exp(rho[j]) * projection;
    }
    // One non-finite term discards the whole vector, not just that penalty.
    for (const double term : terms)
        if (!std::isfinite(term)) return std::nullopt;
    return terms;
}

}  // namespace pelun
