// The ordered categorical model: category r of a response has probability
// F(α_r − η) − F(α_{r−1} − η) under the logistic distribution function F,
// with cut-points α built from log-gaps. Its deviance and the deviance's
// derivatives in η, computed without differences of nearly equal numbers.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "linalg/views.hpp"

namespace pelun {

// The floor of a category probability inside a logarithm: the smallest
// normal double, so that far-tail observations keep a finite deviance.
inline constexpr double ocat_probability_floor = 2.2250738585072014e-308;

// α₀ = −∞, α₁ = −1, αⱼ = αⱼ₋₁ + exp(θⱼ₋₂) for j = 2 … R − 1, α_R = +∞
// (R + 1 values; R = θ.size() + 2).
std::vector<double> cut_points(std::span<const double> thresholds);

// round(y) with halves away from zero, clamped to [1, R]; NaN gives 1.
std::size_t category_of(double y, std::size_t n_categories);

// P(category r | η) for the cut-points α (1 ≤ r ≤ R), by the form that keeps
// its precision where the two distribution values are close.
double category_probability(std::size_t category, double eta, std::span<const double> cuts);

// D = Σᵢ −2·wᵢ·log(max(pᵢ, floor)), in observation order.
double ocat_deviance(std::span<const double> cuts, VectorView y, std::span<const double> eta,
                     std::span<const double> w);

// D1ᵢ = ∂Dᵢ/∂ηᵢ and D2ᵢ = ∂²Dᵢ/∂ηᵢ² of Dᵢ = −2·log p̃ᵢ (the observed second
// derivative, ≥ 0), written into d1 and d2 (length n each).
void ocat_eta_derivatives(std::span<const double> cuts, VectorView y, std::span<const double> eta,
                          std::span<double> d1, std::span<double> d2);

}  // namespace pelun
