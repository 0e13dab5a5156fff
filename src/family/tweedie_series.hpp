// The series W(y, φ, p) of the Tweedie (compound Poisson–gamma) density for
// 1 < p < 2: the density of y > 0 is W(y, φ, p)/y · exp((yθ − κ(θ))/φ).
// Summed around its largest term, in logarithms, so that it neither
// overflows nor loses the small terms that matter.
#pragma once

#include <cstddef>

namespace pelun {

// Terms smaller than the largest by this factor in logarithm (104·log 2, a
// relative size of 2⁻¹⁰⁴) end the walk in either direction.
inline constexpr double tweedie_series_log_threshold = 72.0873067782343;

// log W(y, φ, p) for y > 0 and 1 < p < 2, with φ floored at 1e-12; 0 for
// any other p (the series does not apply). The walk starts at the index of
// the largest term, j* = max(1, ⌊y^(2−p)/((2 − p)φ)⌋), goes up until a term
// falls below the threshold (that term still counted) or `upward_cap` terms
// past j*, and, when ⌊…⌋ > 1, down towards 1 the same way (at most
// `upward_cap` terms below j*, which only a y/φ beyond any real data reaches).
// Precondition: y > 0.
double tweedie_log_series(double y, double phi, double p, std::size_t upward_cap = 1001);

}  // namespace pelun
