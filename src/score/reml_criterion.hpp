// The Laplace-approximate REML / LAML criterion in log smoothing parameters
// and its envelope gradient, evaluated from one inner fit. The family
// supplies its scale rule, its profiled scale and its normalising term.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "design/penalty_group.hpp"
#include "family/family.hpp"
#include "family/family_traits.hpp"
#include "inner/inner_fit_result.hpp"
#include "linalg/matrix.hpp"
#include "score/score_eval.hpp"

namespace pelun {

// What the criterion reads from the design.
struct PenaltySummary {
    std::span<const Matrix> penalties;     // m penalties, p × p each
    std::span<const std::size_t> ranks;    // rank of each penalty
    std::span<const double> logdets;       // log pseudo-determinant of each penalty
    std::size_t null_space_dim = 0;        // unpenalized dimension Mp
    std::span<const PenaltyGroup> groups{};  // penalties sharing coefficients
};

// The value returned for a degenerate estimated-scale configuration (no
// residual deviance or degrees of freedom): large, with a zero gradient, so
// the outer line search rejects such points.
inline constexpr double kDegenerateScore = 1e12;

namespace reml_detail {

// The parts of one evaluation that do not depend on the family.
struct PenaltyTerms {
    Vector lambda;                 // exp(ρ_j)
    Vector q;                      // β̂ᵀ S_j β̂
    Vector t;                      // tr(H⁻¹ S_j)
    double penalty = 0.0;          // P = Σ λ_j q_j
    double trace = 0.0;            // T = Σ λ_j t_j
    double half_log_det_penalty = 0.0;  // ½ log|S_λ|₊: ½ Σ (r_j ρ_j + log|S_j|₊) over ungrouped penalties
    Vector rank_slopes{};          // ∂ log|S_λ|₊ / ∂ρ_j: r_j for an ungrouped penalty
    double log_det_h = 0.0;        // log|H|
};

PenaltyTerms penalty_terms(const InnerFitResult& fit, std::span<const double> rho, const PenaltySummary& summary);

// The criterion of a family with scale fixed at 1, C its normalising term.
ScoreEval fixed_scale_score(const PenaltyTerms& terms, const InnerFitResult& fit, const PenaltySummary& summary,
                            double normalising_term);

// True when an estimated scale has nothing to be estimated from: no
// residual deviance, no residual degrees of freedom, or Mp ≥ n.
bool degenerate_estimated_scale(const PenaltyTerms& terms, const InnerFitResult& fit,
                                const PenaltySummary& summary);

// The criterion at the profiled scale φ̂, C the normalising term at φ̂.
ScoreEval estimated_scale_score(const PenaltyTerms& terms, const InnerFitResult& fit, const PenaltySummary& summary,
                                double phi, double normalising_term);

}  // namespace reml_detail

// The criterion at `rho` for a standard family, from the inner fit `fit` at
// that `rho`: fixed scale 1 (Poisson, Bernoulli), or a scale profiled out by
// the family's criterion_scale (the Gaussian-type families, a Newton solve
// for Gamma). The normalising term C reads the response `y`; with a fixed
// scale it reads nothing else, and a caller that evaluates many times may
// pass it formed once as `fixed_scale_term`. A fit's `gradient_correction`
// adds the working weights' part of every component.
template <CriterionFamily F>
ScoreEval score_from_inner_fit(const F& family, const InnerFitResult& fit, std::span<const double> rho,
                               const PenaltySummary& summary, std::span<const double> y,
                               std::optional<double> fixed_scale_term = std::nullopt) {
    using namespace reml_detail;
    const PenaltyTerms terms = penalty_terms(fit, rho, summary);
    if constexpr (family_row(F::kind).scale == ScaleKind::Fixed) {
        return fixed_scale_score(terms, fit, summary,
                                 fixed_scale_term ? *fixed_scale_term : family.normalising_term(y, 1.0));
    } else {
        if (degenerate_estimated_scale(terms, fit, summary)) return {kDegenerateScore, Vector(summary.penalties.size(), 0.0)};
        const double penalized_deviance = fit.deviance + terms.penalty;
        const double phi = family.criterion_scale(static_cast<double>(fit.n_obs),
                                                  static_cast<double>(summary.null_space_dim), penalized_deviance);
        return estimated_scale_score(terms, fit, summary, phi, family.normalising_term(y, phi));
    }
}

// The same for a family held as a value. Precondition: the family has traits.
ScoreEval score_from_inner_fit(const Family& family, const InnerFitResult& fit, std::span<const double> rho,
                               const PenaltySummary& summary, std::span<const double> y);

}  // namespace pelun
