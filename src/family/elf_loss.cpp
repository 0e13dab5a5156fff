/*
 * Computes the extended log-F log normaliser κ.
 */
#include "family/elf_loss.hpp"

#include <algorithm>

#include "math/gamma_functions.hpp"

namespace pelun {

double elf_log_normaliser(double tau, double sigma, double lambda) {
    // The floors keep a and b positive when σ or λ is zero or negative, so log λ′ and lgamma stay
    // defined.
    const double s = std::max(sigma, 1e-12), l = std::max(lambda, 1e-12);
    const double a = l * tau / s, b = l * (1.0 - tau) / s;
    return a * std::log(tau) + b * std::log(1.0 - tau) - std::log(l) -
           (pelun::lgamma(a) + pelun::lgamma(b) - pelun::lgamma(a + b));
}

}  // namespace pelun
