// Per-observation formulas of the inverse Gaussian family (log link, V = μ³).
#pragma once

#include <cmath>
#include <span>

#include "family/clamps.hpp"
#include "family/family_table.hpp"
#include "family/gaussian.hpp"
#include "family/link.hpp"

namespace pelun {

// Supplies the inverse Gaussian formulas to the generic loops; its scale and normalising term
// reuse the Gaussian profiled scale and the 2π constant.
struct InverseGaussianTraits {
    using Link = LogLink;
    using Params = NoParams;
    static constexpr FamilyKind kind = FamilyKind::InverseGaussian;

    static double initial_mean(double y) { return at_least(y, 0.001); }
    // Floored so the working weights never divide by zero; d_log_variance returns 0 on the same
    // floor, as a clamp holds V constant there.
    static double variance(double mu) { return at_least(mu * mu * mu, tiny_positive); }
    static double d_log_variance(double mu) { return mu * mu * mu < tiny_positive ? 0.0 : 3.0 / mu; }

    // Unlike the other families this deviance carries no factor 2.
    static double unit_deviance(double y, double mu) {
        const double yc = at_least(y, tiny_positive);
        const double m = at_least(mu, tiny_positive);
        const double r = yc - m;
        // With y = 2 and μ = 1: r = 1, giving 1/(2·1) = 0.5.
        return r * r / (yc * (m * m));
    }

    static double pearson_term(double y, double mu) {
        const double m = at_least(mu, tiny_positive);
        const double r = y - m;
        return r * r / (m * m * m);
    }

    static double criterion_scale(double n, double null_space_dim, double penalized_deviance) {
        return profiled_gaussian_scale(n, null_space_dim, penalized_deviance);
    }

    // Σ −½·log(2πφ) − 1.5·log y.
    static double normalising_term(std::span<const double> y, double phi) {
        double c = 0.0;
        // Each observation adds the same −½·log(2πφ) plus its own −1.5·log y, with y floored to
        // keep the logarithm finite.
        for (const double yi : y) c += -0.5 * std::log(two_pi * phi) - 1.5 * std::log(at_least(yi, tiny_positive));
        return c;
    }
};

}  // namespace pelun
