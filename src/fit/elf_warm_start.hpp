// Where a quantile fit starts: penalized least squares shifted to the
// residual τ-quantile, and the automatic scale and smoothing width of the
// loss.
#pragma once

#include <optional>
#include <span>

#include "design/design.hpp"
#include "family/elf.hpp"
#include "linalg/matrix.hpp"
#include "util/error.hpp"

namespace pelun {

struct ElfStart {
    Vector beta;   // start coefficients of every inner fit
    double sigma;  // loss scale σ
    double lambda; // loss smoothing width λ
};

// With frequency weights w (ones when absent) and A = XᵀWX + S + δI
// (δ = 1e-7·max(1, max_j |A_jj|)):
//   β_LS = A⁻¹XᵀWy, residuals e = y − Xβ_LS, s² = Σwᵢeᵢ²/Σwᵢ;
//   q = the residual of sorted position round((N − 1)τ) (halves away from
//       zero) when row i counts wᵢ times, N = Σwᵢ;
//   β₀ = β_LS + A⁻¹XᵀW(q·1), the least-squares fit shifted by q;
//   σ = the user's if > 0, else 0.05·√(2π·max(s², 1e-6))/(2 log 2) enlarged by
//       max(1/(4τ(1 − τ)), 1); λ = the user's if > 0, else σ.
// SingularSystem "ELF warm-start Cholesky: {}" when A does not factor.
// Precondition: a single penalty, sizes checked, Σwᵢ > 0.
Result<ElfStart> elf_warm_start(const Design& design, std::span<const double> y,
                                std::optional<std::span<const double>> weights, const ElfParams& params);

}  // namespace pelun
