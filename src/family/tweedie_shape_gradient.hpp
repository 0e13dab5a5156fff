// The derivatives of the Tweedie criterion in its shape coordinates at fixed
// coefficients: what lets the joint search of a Tweedie fit take its shape
// gradient and Hessian columns without refitting.
#pragma once

#include <array>
#include <optional>
#include <span>

namespace pelun {

// The largest table of y-free term parts built per call (it also stays
// within 256 entries per positive response); indices past it are computed
// as the walk reaches them.
inline constexpr std::size_t tweedie_gradient_table_cap = 1u << 20;

// (∂V/∂log φ, ∂V/∂s) of the Tweedie criterion
//   V = ½·log|H| + P_d/(2φ) − (Mp/2)·log(2πφ) − R − Σᵢ wᵢ·cᵢ(φ, p)
// at fixed μ and with ½·log|H| held fixed, where s = log((p − 1)/(2 − p)),
// P_d = λ·β̂ᵀSβ̂ + D is the penalized deviance at μ, cᵢ the saturated
// log-density (family/tweedie_traits.hpp) and w the prior weights, which
// count as frequency weights here as in the deviance. The series
// derivatives walk each positive yᵢ from its largest term (upward cap 10⁷).
// The s-component uses dp/ds = (p − 1)(2 − p) at the p given. nullopt when a
// result is not finite.
std::optional<std::array<double, 2>> tweedie_shape_gradient(std::span<const double> y, std::span<const double> w,
                                                            std::span<const double> mu, double p, double phi,
                                                            double penalized_deviance, double null_space_dim);

}  // namespace pelun
