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

double tweedie_log_series(double y, double phi, double p, std::size_t upward_cap) {
    if (!(p > 1.0 && p < 2.0)) return 0.0;
    const double phi_floored = std::max(phi, 1e-12);
    const double alpha = (2.0 - p) / (1.0 - p);
    const SeriesTerms terms{alpha,
                            std::log(phi_floored) / (1.0 - p) + alpha * std::log(p - 1.0) - std::log(2.0 - p),
                            std::log(y)};

    const double estimate = floor_index(std::pow(y, 2.0 - p) / ((2.0 - p) * phi_floored));
    const double j_star = std::max(1.0, estimate);
    const double log_peak = terms.log_term(j_star);
    const double floor_value = log_peak - tweedie_series_log_threshold;

    // Term indices are counted in whole steps from j*, so the walk stays
    // bounded even where j* is too large for consecutive doubles.
    double sum = 0.0;
    for (std::size_t step = 0; step <= upward_cap; ++step) {
        const double log_term = terms.log_term(j_star + static_cast<double>(step));
        sum += std::exp(log_term - log_peak);
        if (log_term < floor_value) break;
    }
    if (estimate > 1.0) {
        const double below = std::min(j_star - 1.0, static_cast<double>(upward_cap));
        for (double step = 1.0; step <= below; step += 1.0) {
            const double log_term = terms.log_term(j_star - step);
            sum += std::exp(log_term - log_peak);
            if (log_term < floor_value) break;
        }
    }
    return log_peak + std::log(sum);
}

}  // namespace pelun
