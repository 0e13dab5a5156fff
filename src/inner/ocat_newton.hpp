// The inner fit of the ordered categorical family: penalized Newton
// iterations on the coefficients at fixed log smoothing parameters and fixed
// cut-points, with the observed second derivative of the deviance.
#pragma once

#include <span>

#include "inner/inner_fit_result.hpp"
#include "inner/pirls.hpp"
#include "util/error.hpp"

namespace pelun {

// Fits β for S_λ = Σ_j exp(rho[j]) S_j and the cut-points of `thresholds`
// (family/ocat_probability.hpp), reading the same problem as PIRLS.
//
// Starts from the middle of each response's category on the latent scale
// (−2 and α_{R−1} + 1 stand in for the open ends), or from eta_start. Each
// iteration solves (XᵀWX + S_λ) β = XᵀWz with W = max(½·D2·w, 1e-12) and
// z = η − D1/max(D2, 1e-12), a full Newton step, factored without a ridge;
// the step is halved (at most 100 times) while it is not finite or, after
// the first iteration, raises the penalized deviance by more than the PIRLS
// tolerance. Converged when the largest coefficient change of an iteration
// after the first is below `tol`. The result's W, z and factor are taken at
// the final coefficients; μ = η.
//
// Errors: SingularSystem "Cholesky failed: {}" when XᵀWX + S_λ does not
// factor, in an iteration or at the end; Linalg "Invalid shape" when the
// sizes disagree.
Result<InnerFitResult> ocat_newton(std::span<const double> thresholds, const PirlsProblem& problem,
                                   std::span<const double> rho);

}  // namespace pelun
