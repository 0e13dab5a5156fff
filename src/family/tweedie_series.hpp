// The series W(y, φ, p) of the Tweedie (compound Poisson–gamma) density for
// 1 < p < 2: the density of y > 0 is W(y, φ, p)/y · exp((yθ − κ(θ))/φ).
// Summed around its largest term, in logarithms, so that it neither
// overflows nor loses the small terms that matter.
#pragma once

#include <cmath>
#include <cstddef>

namespace pelun {

// Terms smaller than the largest by this factor in logarithm (104·log 2, a
// relative size of 2⁻¹⁰⁴) end the walk in either direction.
inline constexpr double tweedie_series_log_threshold = 72.0873067782343;

// Where the walk starts: j* = max(1, ⌊y^(2−p)/((2 − p)φ)⌋) and the floored
// estimate itself (0 for NaN, saturated past the signed 64-bit range), whose
// size decides whether the walk also goes down.
struct TweedieSeriesPeak {
    double j_star;
    double estimate;
};
TweedieSeriesPeak tweedie_series_peak(double y, double phi, double p);

// Calls visit(j, L_j) for the terms of the series in walking order, with
// log_term(j) = L_j: up from j* until a term falls below L_{j*} minus the
// threshold (that term still visited) or `cap` terms past j*; then, when the
// estimate exceeds 1, down towards 1 the same way (at most `cap` terms below
// j*). Indices are counted in whole steps from j*, so the walk stays bounded
// even where j* is too large for consecutive doubles.
template <class LogTerm, class Visit>
void walk_tweedie_series(const TweedieSeriesPeak& peak, std::size_t cap, LogTerm&& log_term, Visit&& visit) {
    const double j_star = peak.j_star;
    const double floor_value = log_term(j_star) - tweedie_series_log_threshold;
    for (std::size_t step = 0; step <= cap; ++step) {
        const double j = j_star + static_cast<double>(step);
        const double l = log_term(j);
        visit(j, l);
        if (l < floor_value) break;
    }
    if (peak.estimate > 1.0) {
        const double below = std::fmin(j_star - 1.0, static_cast<double>(cap));
        for (double step = 1.0; step <= below; step += 1.0) {
            const double j = j_star - step;
            const double l = log_term(j);
            visit(j, l);
            if (l < floor_value) break;
        }
    }
}

// log W(y, φ, p) for y > 0 and 1 < p < 2, with φ floored at 1e-12; 0 for
// any other p (the series does not apply). The walk is walk_tweedie_series
// with `upward_cap` as its cap. Precondition: y > 0.
double tweedie_log_series(double y, double phi, double p, std::size_t upward_cap = 1001);

}  // namespace pelun
