/*
 * Computes the scaled t density's log normalising constant from ν and σ².
 */
#include "family/tdist_traits.hpp"

#include <numbers>

#include "math/gamma_functions.hpp"

namespace pelun {

double tdist_log_density_constant(double nu, double sigma2) {
    return pelun::lgamma((nu + 1.0) / 2.0) - pelun::lgamma(nu / 2.0) -
           0.5 * std::log(std::numbers::pi * nu * sigma2);
}

}  // namespace pelun
