/*
 * Evaluates the Laplace-approximate REML criterion and its ρ-gradient from one inner fit.
 * penalty_terms gathers the parts that do not depend on the family: λ_j, β̂ᵀS_jβ̂, tr(H⁻¹S_j), the
 * penalty's log pseudo-determinant with its slopes, and log|H|. fixed_scale_score or
 * estimated_scale_score then combines these with the family's normalising term, and both form
 * their gradient through envelope_gradient. With an estimated scale, degenerate_estimated_scale
 * must be checked before φ̂ is profiled, as the header's template does.
 */
#include "score/reml_criterion.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "family/gaussian.hpp"
#include "family/visit_family.hpp"
#include "linalg/blas.hpp"
#include "linalg/cholesky_inverse.hpp"

namespace pelun {

namespace reml_detail {

namespace {

// log(2π), used for the Mp/2 term of the fixed-scale criterion.
constexpr double kLog2Pi = 1.8378770664093453;

// ½λ_j q_j·factor + ½λ_j t_j − ½∂log|S_λ|₊/∂ρ_j (½r_j for an ungrouped
// penalty), factor 1/φ̂ for an estimated scale and 1
// for a fixed one, plus the fit's correction for the working weights when it
// carries one (its traces then replace t_j).
Vector envelope_gradient(const PenaltyTerms& terms, const InnerFitResult& fit, double penalty_gradient_factor) {
    const std::size_t m = terms.lambda.size();
    const GradientCorrection* correction = fit.gradient_correction ? &*fit.gradient_correction : nullptr;
    Vector gradient(m, 0.0);
    for (std::size_t j = 0; j < m; ++j) {
        // A correction with an empty traces vector keeps t_j. When a correction is present, its
        // weight_terms must still have m entries.
        const double trace = correction && !correction->traces.empty() ? correction->traces[j] : terms.t[j];
        // Example: λ = 2, q = 3, factor 1, trace 0.5, slope 4 gives 3 + 0.5 − 2 = 1.5.
        gradient[j] = 0.5 * terms.lambda[j] * terms.q[j] * penalty_gradient_factor + 0.5 * terms.lambda[j] * trace -
                      0.5 * terms.rank_slopes[j];
        if (correction) gradient[j] += correction->weight_terms[j];
    }
    return gradient;
}

}  // namespace

PenaltyTerms penalty_terms(const InnerFitResult& fit, std::span<const double> rho, const PenaltySummary& summary) {
    const std::size_t m = summary.penalties.size();
    // H⁻¹ is formed once from the Cholesky factor and reused for every penalty's trace.
    const Matrix h_inverse = inverse_from_cholesky(fit.chol);

    PenaltyTerms terms{Vector(m), Vector(m), Vector(m)};
    terms.rank_slopes.resize(m);
    // Grouped penalties skip the per-penalty log-determinant below, because their contribution
    // comes from group_log_det. Every member index must be below m.
    std::vector<bool> grouped(m, false);
    for (const PenaltyGroup& group : summary.groups)
        for (const std::size_t j : group.members) grouped[j] = true;
    for (std::size_t j = 0; j < m; ++j) {
        terms.lambda[j] = std::exp(rho[j]);
        const Vector s_beta = matvec(summary.penalties[j], fit.beta);
        terms.q[j] = 0.0;
        for (std::size_t i = 0; i < s_beta.size(); ++i) terms.q[j] += fit.beta[i] * s_beta[i];
        terms.t[j] = trace_of_product(h_inverse, summary.penalties[j]);
        terms.penalty += terms.lambda[j] * terms.q[j];
        terms.trace += terms.lambda[j] * terms.t[j];
        if (grouped[j]) continue;
        // r_j·ρ_j + log|S_j|₊ is log|λ_j S_j|₊. For example, r = 2, ρ = 1 and a log
        // pseudo-determinant of 0.5 add 2.5, halved at the end to 1.25.
        terms.half_log_det_penalty += static_cast<double>(summary.ranks[j]) * rho[j] + summary.logdets[j];
        terms.rank_slopes[j] = static_cast<double>(summary.ranks[j]);
    }
    // A group's exact log-determinant; should its eigen-solver fail, the
    // value is NaN, which the search never accepts.
    for (const PenaltyGroup& group : summary.groups) {
        const auto log_det = group_log_det(group, rho);
        if (!log_det) {
            // A single failed group makes the whole criterion NaN. Later groups are still visited,
            // so their slopes are filled in.
            terms.half_log_det_penalty = std::numeric_limits<double>::quiet_NaN();
            for (const std::size_t j : group.members) terms.rank_slopes[j] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        terms.half_log_det_penalty += log_det->log_det;
        for (std::size_t k = 0; k < group.members.size(); ++k) terms.rank_slopes[group.members[k]] = log_det->slopes[k];
    }
    // Halving comes after both sums, so group log-determinants are added at full size and halved
    // with the rest.
    terms.half_log_det_penalty *= 0.5;
    // Prefers a log|H| supplied by the fit; otherwise it is taken from the Cholesky factor.
    terms.log_det_h = fit.log_det_h ? *fit.log_det_h : log_det_from_cholesky(fit.chol);
    return terms;
}

ScoreEval fixed_scale_score(const PenaltyTerms& terms, const InnerFitResult& fit, const PenaltySummary& summary,
                            double normalising_term) {
    const double mp = static_cast<double>(summary.null_space_dim);
    // ½(D + P) − C + ½log|H| − ½log|S_λ|₊ − (Mp/2)·log 2π. The penalty factor of 1 leaves the λq
    // part of the gradient unscaled.
    const double value = 0.5 * (fit.deviance + terms.penalty) - normalising_term + 0.5 * terms.log_det_h -
                         terms.half_log_det_penalty - (mp / 2.0) * kLog2Pi;
    return {value, envelope_gradient(terms, fit, 1.0)};
}

bool degenerate_estimated_scale(const PenaltyTerms& terms, const InnerFitResult& fit,
                                const PenaltySummary& summary) {
    const double n = static_cast<double>(fit.n_obs);
    const double mp = static_cast<double>(summary.null_space_dim);
    const double dp = fit.deviance + terms.penalty;
    const double edf = static_cast<double>(fit.n_coef) - terms.trace;
    // Example: n = 10 and Mp = 10 give n − Mp = 0, so the configuration is degenerate. Likewise,
    // edf = p − T at or above n leaves no residual degrees of freedom.
    return fit.deviance <= 0.0 || dp <= 0.0 || edf >= n || n - mp <= 0.0;
}

ScoreEval estimated_scale_score(const PenaltyTerms& terms, const InnerFitResult& fit, const PenaltySummary& summary,
                                double phi, double normalising_term) {
    const double mp = static_cast<double>(summary.null_space_dim);
    const double dp = fit.deviance + terms.penalty;
    const double value = 0.5 * terms.log_det_h + dp / (2.0 * phi) - (mp / 2.0) * std::log(two_pi * phi) -
                         terms.half_log_det_penalty - normalising_term;
    // Passing 1/φ̂ divides the λ_j q_j part of each gradient component by the scale, matching the
    // dp/(2φ) term of the value.
    return {value, envelope_gradient(terms, fit, 1.0 / phi)};
}

}  // namespace reml_detail

ScoreEval score_from_inner_fit(const Family& family, const InnerFitResult& fit, std::span<const double> rho,
                               const PenaltySummary& summary, std::span<const double> y) {
    // Instantiates the template for the family's traits without fixed_scale_term, so a fixed-scale
    // C is recomputed on every call.
    return visit_standard_family(
        family, [&](const auto& traits) { return score_from_inner_fit(traits, fit, rho, summary, y); });
}

}  // namespace pelun
