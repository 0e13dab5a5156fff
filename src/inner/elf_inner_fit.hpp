// The inner fit of smooth quantile regression: damped Newton iterations on
// the penalized extended log-F deviance at fixed log smoothing parameters.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "family/elf_loss.hpp"
#include "inner/inner_fit_result.hpp"
#include "linalg/matrix.hpp"
#include "util/error.hpp"

namespace pelun {

// What one fit reads; everything is borrowed from the caller.
struct ElfProblem {
    std::span<const Matrix> penalties;  // S_1 … S_m, each p × p
    const Matrix& x;                    // n × p model matrix
    std::span<const double> y;          // response, length n
    // Frequency weights (length n); absent = ones. They multiply each
    // observation's deviance, gradient and weight.
    std::optional<std::span<const double>> prior_weights;
    ElfLoss loss;
    std::optional<std::span<const double>> beta_start;  // length p; absent = zeros
    std::size_t max_iter = 50;
    double step_tol = 1e-7;
    std::size_t max_halvings = 20;
};

// Minimises F(β) = Σᵢ wᵢ·d(yᵢ − xᵢβ) + βᵀS_λβ from the start coefficients.
// Each iteration takes the Newton step (XᵀWX + S_λ + δI)⁻¹(Xᵀg − S_λβ), with W
// and g the loss's weights and gradients and δ = 1e-7·max(1, max_j |H_jj|)
// (so the ridge shapes the step, never the minimum), halving the step (trial factors 1 … 2⁻¹⁹) until F is finite
// and at most F + 1e-10. It has converged when a step changes no coefficient
// by `step_tol` or more, or when no trial is accepted (the start was already
// the minimum to rounding); running out of iterations is not an error. The
// result's W, working response (η + g/W, or η where W ≤ 1e-12) and ridged
// factor are taken at the final β; μ = η; `deviance` and `wrss` hold D.
//
// Errors: InvalidParameter "ELF τ must be in (0, 1); got {}" and "ELF σ and
// λ must be > 0; got σ={} λ={}"; SingularSystem "ELF Cholesky: {}" in an
// iteration and "Cholesky failed: {}" for the final factor; Linalg
// "Invalid shape" when the sizes disagree.
Result<InnerFitResult> elf_inner_fit(const ElfProblem& problem, std::span<const double> rho);

}  // namespace pelun
