// The record every inner fit (coefficients at fixed smoothing parameters)
// returns to the criterion and the fit drivers.
#pragma once

#include <cstddef>
#include <optional>

#include "linalg/matrix.hpp"

namespace pelun {

// What the envelope gradient of the criterion leaves out, one entry per
// penalty j: ½·log|H| moves with ρⱼ through the working weights at β̂(ρ)
// (score/weight_path.hpp). `traces` replaces tr(H⁻¹Sⱼ) when the criterion's H
// is not the matrix `chol` factors (the inverse Gaussian's observed H); it is
// empty otherwise.
struct GradientCorrection {
    Vector traces;
    Vector weight_terms;  // ½·Σᵢ aᵢbᵢ·xᵢᵀ∂β̂/∂ρⱼ
};

struct InnerFitResult {
    std::optional<double> log_det_h;  // inverse Gaussian only
    Vector beta;                      // p
    Vector eta;                       // n, X·beta
    Vector mu;                        // n, inverse link of eta
    Vector working_weights;           // n, W of the last iteration
    Vector working_response;          // n, z of the last iteration
    Matrix chol;                      // p × p lower factor of XᵀWX + S_λ (+ factor_ridge · I)
    // The δ added to every diagonal entry of XᵀWX + S_λ before `chol` was
    // formed, when one was; empty when `chol` factors the matrix as assembled.
    // With a ridge, tr(H⁻¹XᵀWX) is no longer p − Σ_j λ_j tr(H⁻¹S_j).
    std::optional<double> factor_ridge;
    double deviance = 0.0;            // unpenalized
    double wrss = 0.0;                // Σ W (z − η)²
    std::size_t n_obs = 0;
    std::size_t n_coef = 0;
    std::size_t iterations = 0;       // iterations begun
    std::optional<GradientCorrection> gradient_correction;
    bool converged = false;
};

}  // namespace pelun
