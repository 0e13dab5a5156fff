// The end of every fit path: the summaries of its final inner fit (effective
// degrees of freedom, H⁻¹) and the assembly of the fitted-model record.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "design/predictor.hpp"
#include "family/link.hpp"
#include "fit/fitted_gam.hpp"
#include "inner/inner_fit_result.hpp"
#include "inner/model_matrix.hpp"
#include "linalg/matrix.hpp"
#include "outer/newton_search.hpp"

namespace pelun {

struct FitSummaries {
    Matrix h_inverse;     // H⁻¹ = (XᵀWX + S_λ)⁻¹ from the final factor (with its ridge, if any)
    double edf_total = 0.0;   // tr(H⁻¹ XᵀWX), W the final working weights
    Vector edf_per_term;  // per penalty: (rows of S_j not entirely zero) − λ_j tr(H⁻¹ S_j)
};

// Summaries of the inner fit `fit` of the model matrix `x` at `rho`. When the
// factor is exactly that of XᵀWX + S_λ and well enough conditioned, the
// traces come from the penalties alone (edf_total = p − Σ_j λ_j tr(H⁻¹S_j));
// when it carries a ridge (fit.factor_ridge) or its rounding could move that
// difference by more than 1e-6, XᵀWX is formed once from the data and
// edf_total = tr(H⁻¹XᵀWX), with each per-penalty value taken as the sum over
// the rows of S_j of the diagonal of H⁻¹(XᵀWX + Σ_{k≠j} λ_k S_k).
// Precondition: fit.working_weights has x.rows() entries (a full record).
FitSummaries summarise_inner_fit(const InnerFitResult& fit, const ModelMatrix& x, std::span<const Matrix> penalties,
                                 std::span<const double> rho);

// scale · H⁻¹; H⁻¹ itself when the scale is exactly 1 or NaN.
Matrix posterior_covariance(Matrix h_inverse, double scale);

// Everything a fit path hands over once its search and final refit are done.
struct RecordParts {
    InnerFitResult final_fit;  // the refit at the optimum
    FitSummaries summaries;    // summarise_inner_fit of final_fit
    NewtonOutcome search;      // the outer search (iterations, value, convergence)
    Vector rho;                // the fitted log smoothing parameters
    double scale = 1.0;        // the scale of the family's rule
    LinkKind link_kind = LinkKind::Identity;
    Vector shape_params;       // empty for families without any
    Predictor predictor;       // the design's, moved in
    std::size_t n = 0;         // observations
    // The factor of H⁻¹ in vcov where it is not the scale: a family whose
    // working weights already carry its scale (scaled t) or that has none
    // (negative binomial) uses H⁻¹ as it is.
    std::optional<double> covariance_scale;
};

// The record: β and edf from the final fit, λ = exp(ρ), vcov = scale · H⁻¹
// (posterior_covariance; covariance_scale in place of scale when set), reml_value and n_iters from the search, converged
// when both the search and the final inner fit converged.
FittedGam assemble_record(RecordParts parts);

}  // namespace pelun
