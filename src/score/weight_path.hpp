// The part of the criterion's gradient that the envelope rule leaves out:
// log|H| of H = XᵀWX + S_λ moves with ρ not only through S_λ but through the
// working weights W at the fitted coefficients β̂(ρ).
//
// With aᵢ = xᵢᵀH⁻¹xᵢ, bᵢ = ∂Wᵢ/∂ηᵢ at μ̂ and ∂β̂/∂ρⱼ = −λⱼ(H^N)⁻¹Sⱼβ̂ (the
// implicit derivative of the penalized score, H^N its β-Jacobian),
//
//   ∂(½·log|H|)/∂ρⱼ = ½λⱼ·tr(H⁻¹Sⱼ) + ½·Σᵢ aᵢ bᵢ xᵢᵀ∂β̂/∂ρⱼ.
//
// The second sum is what this file computes, once for every j.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <span>

#include "family/family_ops.hpp"
#include "family/family_traits.hpp"
#include "inner/inner_fit_result.hpp"
#include "inner/model_matrix.hpp"
#include "linalg/matrix.hpp"

namespace pelun {

// A family whose working weights follow the generic rule W = w/(V·g′²) and
// that gives the slope of its variance.
template <class F>
concept HasWeightSlopes = FamilyTraits<F> && !WorkingWeightsFixed<F> && requires(const F& family, double mu) {
    { family.d_log_variance(mu) } -> std::convertible_to<double>;
    { F::Link::d_log_derivative(mu) } -> std::convertible_to<double>;
};

// The per-observation ingredients at the fitted mean.
struct WeightSlopes {
    Vector slope;  // bᵢ = ∂Wᵢ/∂ηᵢ
    // Wᵢ·Kᵢ, the weights of the penalized deviance's own Hessian H^N; empty
    // when Kᵢ = 1 for every row (a canonical link), so that H^N = H.
    Vector newton_weight;
    bool any_slope = false;  // some bᵢ ≠ 0
};

// bᵢ and H^N's weights for the family at the fit's μ̂ (prior weights w):
//   log W = log w − log V(μ) − 2·log g′(μ), so ∂W/∂η = −W·(V′/V + 2g″/g′)/g′,
//   and ½·∂²(w·d(y, μ))/∂η² = W·K with K = 1 + (y − μ)(V′/V + g″/g′).
template <HasWeightSlopes F>
WeightSlopes weight_slopes(const F& family, std::span<const double> y, std::span<const double> w,
                           const InnerFitResult& fit) {
    const std::size_t n = fit.mu.size();
    WeightSlopes out{Vector(n, 0.0), Vector(n, 0.0)};
    bool canonical = true;
    for (std::size_t i = 0; i < n; ++i) {
        const double mu = fit.mu[i];
        const double weight = working_value(family, y[i], mu, fit.eta[i], w[i]).weight;
        const double variance_slope = family.d_log_variance(mu);
        const double link_slope = F::Link::d_log_derivative(mu);
        const double moving = variance_slope + 2.0 * link_slope;
        if (moving != 0.0) {
            out.slope[i] = -weight * moving / F::Link::derivative(mu);
            out.any_slope = out.any_slope || out.slope[i] != 0.0;
        }
        const double curvature = variance_slope + link_slope;
        out.newton_weight[i] = weight * (1.0 + (y[i] - mu) * curvature);
        canonical = canonical && curvature == 0.0;
    }
    if (canonical) out.newton_weight.clear();
    return out;
}

// ½·Σᵢ aᵢbᵢ·xᵢᵀ∂β̂/∂ρⱼ for every penalty j, with the leverages aᵢ of the
// fit's H (row_quadratic_forms of its factor): given, or formed in the pass
// that sums v = Σᵢ aᵢbᵢxᵢ when empty. H^N is formed from
// `slopes.newton_weight` when given, else taken to be H. nullopt when H^N
// cannot be solved with.
std::optional<Vector> weight_path_terms(const ModelMatrix& x, std::span<const Matrix> penalties,
                                        std::span<const double> rho, const InnerFitResult& fit,
                                        const WeightSlopes& slopes, std::span<const double> leverages = {});

// The terms for a family held by type: zeros when its working weights do not
// move with μ̂ (or it gives no slopes), nullopt as above. A caller that has
// the leverages already passes them; otherwise they are formed here.
template <FamilyTraits F>
std::optional<Vector> weight_path_terms(const F& family, const ModelMatrix& x, std::span<const double> y,
                                        std::span<const double> w, std::span<const Matrix> penalties,
                                        std::span<const double> rho, const InnerFitResult& fit,
                                        std::span<const double> leverages = {}) {
    if constexpr (HasWeightSlopes<F>) {
        const WeightSlopes slopes = weight_slopes(family, y, w, fit);
        if (slopes.any_slope) {
            return weight_path_terms(x, penalties, rho, fit, slopes, leverages);
        }
    }
    return Vector(penalties.size(), 0.0);
}

}  // namespace pelun
