// The Laplace-approximate criterion of a shape family (negative binomial,
// scaled t, Tweedie) at one inner fit, and the pieces of its gradient that
// need no refit.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>

#include "family/gaussian.hpp"
#include "family/shape_traits.hpp"
#include "inner/inner_fit_result.hpp"
#include "score/reml_criterion.hpp"

namespace pelun {

// The criterion at one inner fit, its derivative in ρ by the envelope rule,
// and the two summaries of the fit that derivative reads.
struct FrozenShapeScore {
    double value = 0.0;
    double rho_gradient = 0.0;
    double q = 0.0;      // β̂ᵀSβ̂
    double trace = 0.0;  // tr(H⁻¹S)
};

// A family reports through this whether it differentiates the criterion in
// its shape coordinates itself (at fixed coefficients, without refitting).
// Such a family also gives ½·∂log|H|/∂(shape) at fixed μ from the leverages
// of H, the part of the criterion's derivative that the coefficients'
// optimality does not remove.
template <class F>
concept HasAnalyticShapeGradient = requires(const F& family, std::span<const double> v, double d) {
    family.analytic_shape_gradient(v, v, v, d, d);
    family.half_log_det_shape_gradient(v, v, v);
};

// V = ½·log|H| + (λq + D)/(2φ) − (Mp/2)·log(2πφ) − ½·(ℓ + r·ρ) − C, with φ the
// family's dispersion (1 for the negative binomial and scaled t), C its
// log-normaliser at the prior weights w, and the single penalty of the
// design; ∂V/∂ρ = ½·λ·tr(H⁻¹S) + λq/(2φ) − ½·r at fixed β̂.
template <ShapeFamilyTraits F>
FrozenShapeScore frozen_shape_score(const F& family, const InnerFitResult& fit, double rho,
                                    const PenaltySummary& summary, std::span<const double> y,
                                    std::span<const double> w) {
    const reml_detail::PenaltyTerms terms = reml_detail::penalty_terms(fit, std::span<const double>(&rho, 1), summary);
    const double phi = family.dispersion();
    const double lambda = terms.lambda[0];
    const double mp = static_cast<double>(summary.null_space_dim);
    const double rank = static_cast<double>(summary.ranks[0]);
    FrozenShapeScore out;
    out.q = terms.q[0];
    out.trace = terms.t[0];
    out.value = 0.5 * terms.log_det_h + (terms.penalty + fit.deviance) / (2.0 * phi) -
                (mp / 2.0) * std::log(two_pi * phi) - terms.half_log_det_penalty - family.log_normaliser(y, w);
    out.rho_gradient = 0.5 * lambda * out.trace + lambda * out.q / (2.0 * phi) - 0.5 * rank;
    return out;
}

}  // namespace pelun
