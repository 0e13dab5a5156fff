#include "family/negbin_traits.hpp"

#include "math/gamma_functions.hpp"

namespace pelun {

namespace {

// Above this θ the Stirling form is the more accurate: the direct form loses
// about θ·log θ·2⁻⁵² to cancellation, the truncated series below less than
// 1e-20 at this size.
constexpr double stirling_theta = 100.0;

// log Γ(z) − [(z − ½)·log z − z + ½·log 2π], by its asymptotic series.
double stirling_correction(double z) {
    const double r = 1.0 / z, r2 = r * r;
    return r * (1.0 / 12.0 - r2 * (1.0 / 360.0 - r2 * (1.0 / 1260.0 - r2 / 1680.0)));
}

}  // namespace

double negbin_log_normaliser(double y, double theta) {
    const double y_log_y = y > 0.0 ? y * std::log(y) : 0.0;
    if (!std::isfinite(theta)) return y_log_y - y;
    if (theta >= stirling_theta) {
        // Stirling's formula for both log-gamma values; the y·log θ parts of
        // the four terms cancel exactly in this arrangement.
        return y_log_y - y - 0.5 * std::log1p(y / theta) + stirling_correction(theta + y) -
               stirling_correction(theta);
    }
    double c = pelun::lgamma(y + theta) - pelun::lgamma(theta) - theta * std::log1p(y / theta);
    if (y > 0.0) c -= y * std::log1p(theta / y);
    return c;
}

}  // namespace pelun
