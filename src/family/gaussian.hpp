// Per-observation formulas of the Gaussian family (identity link, V = 1), and
// the Gaussian scale and normalising term, which the quasi families and the
// inverse Gaussian share in the criterion.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

#include "family/clamps.hpp"
#include "family/family_table.hpp"
#include "family/link.hpp"

namespace pelun {

inline constexpr double two_pi = 6.283185307179586;

// The penalized deviance over the residual degrees of freedom; NaN when they
// are not positive.
inline double gaussian_scale(double penalized_deviance, double residual_df) {
    if (!(residual_df > 0.0)) return std::numeric_limits<double>::quiet_NaN();
    return penalized_deviance / residual_df;
}

// The scale profiled out of the criterion: the Gaussian scale over n − Mp,
// floored. The criterion calls it only when n − Mp ≥ 1.
inline double profiled_gaussian_scale(double n, double null_space_dim, double penalized_deviance) {
    return at_least(gaussian_scale(penalized_deviance, n - null_space_dim), scale_floor);
}

// −(n/2)·log(2πφ), the log normalising term of n Gaussian observations.
inline double gaussian_normalising_term(std::size_t n, double phi) {
    return -(static_cast<double>(n) / 2.0) * std::log(two_pi * phi);
}

struct GaussianTraits {
    using Link = IdentityLink;
    using Params = NoParams;
    static constexpr FamilyKind kind = FamilyKind::Gaussian;

    // The Gaussian fit is closed-form and needs no start; the response itself
    // is the start an identity-link iteration would use.
    static double initial_mean(double y) { return y; }
    static double variance(double /*mu*/) { return 1.0; }
    static double d_log_variance(double /*mu*/) { return 0.0; }
    static double unit_deviance(double y, double mu) {
        const double r = y - mu;
        return r * r;
    }
    static double pearson_term(double y, double mu) { return unit_deviance(y, mu); }

    static double criterion_scale(double n, double null_space_dim, double penalized_deviance) {
        return profiled_gaussian_scale(n, null_space_dim, penalized_deviance);
    }
    static double normalising_term(std::span<const double> y, double phi) {
        return gaussian_normalising_term(y.size(), phi);
    }
};

}  // namespace pelun
