/*
 * Evaluates one observation's saturated Tweedie log-density, taking log W from the series only
 * when p lies inside (1, 2).
 */
#include "family/tweedie_traits.hpp"

#include "family/tweedie_series.hpp"

namespace pelun {

double tweedie_log_normaliser(double y, double phi, double p) {
    if (!(y > 0.0)) return 0.0;
    const double log_w = (p > 1.0 && p < 2.0) ? tweedie_log_series(y, phi, p) : 0.0;
    return log_w - std::log(y) + std::pow(y, 2.0 - p) / ((1.0 - p) * (2.0 - p) * std::max(phi, 1e-12));
}

}  // namespace pelun
