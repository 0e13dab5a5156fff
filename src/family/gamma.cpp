/*
 * Solves for the Gamma scale the criterion profiles out, by a guarded Newton iteration on g(φ)
 * with its derivative written out.
 */
#include "family/gamma.hpp"

#include <algorithm>
#include <cmath>

namespace pelun {

double gamma_scale_newton(double n, double null_space_dim, double penalized_deviance) {
    const double mp = null_space_dim;
    const double dp = penalized_deviance;
    const auto g = [&](double phi) { return 2.0 * n * (std::log(phi) + pelun::digamma(1.0 / phi)) + dp + mp * phi; };
    const auto g_prime = [&](double phi) {
        return (2.0 * n / phi) * (1.0 - pelun::trigamma(1.0 / phi) / phi) + mp;
    };
    // Starts from D_p over the residual degrees of freedom, floored at scale_floor: D_p = 10, n =
    // 25, Mp = 5 gives φ = 0.5.
    double phi = std::max(dp / (n - mp), scale_floor);
    const double tol = (std::abs(dp) + mp + 1.0) * 1e-10;
    for (int update = 0; update < 30; ++update) {
        const double value = g(phi);
        if (std::abs(value) < tol) break;
        const double slope = g_prime(phi);
        if (std::abs(slope) < 1e-15) break;
        double next = phi - value / slope;
        if (std::isnan(next)) next = 0.1 * phi;
        // Each step stays within a factor of ten of φ, so a NaN step falls back to 0.1φ and no
        // single update jumps far.
        next = std::min(std::max(next, 0.1 * phi), 10.0 * phi);
        next = std::max(next, scale_floor);
        if (std::isinf(next)) break;
        if (std::abs(next - phi) < 1e-12 * phi) {
            phi = next;
            break;
        }
        phi = next;
    }
    return std::max(phi, scale_floor);
}

}  // namespace pelun
