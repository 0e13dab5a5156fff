#include "family/tweedie_series.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "math/gamma_functions.hpp"

namespace pelun {

namespace {

// log of term j: j·κ − log Γ(j + 1) − log Γ(−jα) − j·α·log y.
struct SeriesTerms {
    double alpha;      // (2 − p)/(1 − p), negative
    double kappa;      // log φ/(1 − p) + α·log(p − 1) − log(2 − p)
    double log_y;

    double log_term(double j) const {
        return j * kappa - pelun::lgamma(j + 1.0) - pelun::lgamma(-j * alpha) - j * alpha * log_y;
    }
};

// ⌊estimate⌋ as a term index: NaN gives 0, values past the signed 64-bit
// range saturate.
double floor_index(double estimate) {
    const double floored = std::floor(estimate);
    if (std::isnan(floored)) return 0.0;
    constexpr double largest = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    return std::min(std::max(floored, 0.0), largest);
}

}  // namespace

TweedieSeriesPeak tweedie_series_peak(double y, double phi, double p) {
    const double estimate = floor_index(std::pow(y, 2.0 - p) / ((2.0 - p) * std::max(phi, 1e-12)));
    return {std::max(1.0, estimate), estimate};
}

double tweedie_log_series(double y, double phi, double p, std::size_t upward_cap) {
    if (!(p > 1.0 && p < 2.0)) return 0.0;
    const double phi_floored = std::max(phi, 1e-12);
    const double alpha = (2.0 - p) / (1.0 - p);
    const SeriesTerms terms{alpha,
                            std::log(phi_floored) / (1.0 - p) + alpha * std::log(p - 1.0) - std::log(2.0 - p),
                            std::log(y)};
    const TweedieSeriesPeak peak = tweedie_series_peak(y, phi, p);
    const double log_peak = terms.log_term(peak.j_star);
    double sum = 0.0;
    walk_tweedie_series(
        peak, upward_cap, [&](double j) { return terms.log_term(j); },
        [&](double /*j*/, double log_term) { sum += std::exp(log_term - log_peak); });
    return log_peak + std::log(sum);
}

}  // namespace pelun
