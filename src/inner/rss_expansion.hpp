// The weighted residual sum of squares of a linear model expanded about a
// pilot fit, so that the RSS at any β costs O(p²) instead of a pass over X.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "inner/model_matrix.hpp"
#include "linalg/matrix.hpp"

namespace pelun {

// With e = y − Xβ₀ and G = XᵀWX, for Δ = β − β₀:
//   RSS(β) = Σ wᵢ (yᵢ − xᵢβ)² = eᵀWe − 2Δᵀc + ΔᵀGΔ,   c = XᵀWe.
struct RssExpansion {
    Vector pilot;                // β₀, length p
    double pilot_rss = 0.0;      // eᵀWe
    Vector xtwe;                 // c, length p
    double response_ss = 0.0;    // yᵀWy, for the rounding a row-by-row sum would carry
    std::size_t n_obs = 0;
};

// The expansion about the weighted least-squares fit β₀ solving
// (G + r·I) β₀ = XᵀWy with the relative ridge of `ridged_solve`: next to
// the fits at small λ, where the RSS is smallest, so eᵀWe never dwarfs it.
// One pass over X: e is formed in long double (y may carry a large offset
// that the fit cancels), the sums are taken a block of rows at a time and
// the blocks added in long double. `xtwx` and `xtwy` are G and XᵀWy of `x`,
// `y` and the weights (absent = ones). nullopt when a weight is negative or
// NaN, or G + r·I cannot be factored: then the RSS is summed over the data.
std::optional<RssExpansion> expand_rss(const ModelMatrix& x, std::span<const double> y,
                                       std::optional<std::span<const double>> weights, const Matrix& xtwx,
                                       std::span<const double> xtwy);

// RSS(β) from the expansion and G = `xtwx`, the quadratic forms in long
// double. Its rounding scales with eᵀWe + 2|Δ|ᵀ|c| + |Δ|ᵀ|G||Δ|, which grows
// past the RSS when β moves far from β₀ along directions X hardly sees.
// nullopt unless that is at most a hundredth of what a sum over the rows
// would carry, RSS·√n (a long sum) plus 2·√(RSS·yᵀWy / n) (μ rounded against
// y), and the result is positive and finite: small or noisy problems, whose
// pass over the data is cheap and as accurate, keep summing over the rows.
// Precondition: β, β₀ and c have length p and `xtwx` is p × p.
std::optional<double> expanded_rss(const RssExpansion& expansion, const Matrix& xtwx, std::span<const double> beta);

}  // namespace pelun
