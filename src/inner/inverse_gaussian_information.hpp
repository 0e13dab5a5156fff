// The observed-information block of the inverse Gaussian fit: log|H^N| of the
// Newton (observed) penalized Hessian and the terms that give the derivative
// of ½·log|H^N| with respect to the first log smoothing parameter.
#pragma once

#include <optional>
#include <span>

#include "inner/inner_fit_result.hpp"
#include "inner/model_matrix.hpp"
#include "linalg/matrix.hpp"

namespace pelun {

struct ObservedInformation {
    double log_det_h = 0.0;  // Σ log|eigenvalue of H^N|
    GradientCorrection gradient_correction;
};

// At the fitted coefficients `beta` (means `mu`, model matrix `x`, response y,
// prior weights w, penalties Sⱼ at log smoothing parameters `rho`, total
// S_λ = `s_lambda`), with H^N = Σᵢ W^N_i xᵢxᵢᵀ + S_λ the Hessian of
// ½(deviance + βᵀS_λβ):
//   log_det_h      Σ log|eigenvalue| of H^N (H^N may be indefinite),
//   traces[j]      tr((H^N)⁻¹ Sⱼ),
//   weight_terms[j]  ½·Σᵢ aᵢbᵢcᵢⱼ with aᵢ = xᵢᵀ(H^N)⁻¹xᵢ, bᵢ = ∂W^N_i/∂ηᵢ and
//                  cᵢⱼ = xᵢᵀ∂β̂/∂ρⱼ = −λⱼ xᵢᵀ(H^N)⁻¹Sⱼβ̂,
// so that ½λⱼ·traces[j] + weight_terms[j] = ∂(½·log|H^N|)/∂ρⱼ along the
// fitted path β̂(ρ).
// nullopt when a Newton weight is not finite, the eigen-decomposition fails,
// or an eigenvalue is not finite or below 1e-300 in magnitude.
// `scratch` is working storage for the cross-product (see
// weighted_crossproducts).
std::optional<ObservedInformation> inverse_gaussian_observed_information(
    const ModelMatrix& x, std::span<const double> y, std::span<const double> w, std::span<const Matrix> penalties,
    std::span<const double> rho, const Matrix& s_lambda, std::span<const double> beta, std::span<const double> mu,
    Matrix& scratch);

}  // namespace pelun
