// Per-observation formulas of the scaled t family (identity link) and its
// shape coordinates log σ² and log(ν − 2).
#pragma once

#include <algorithm>
#include <cmath>
#include <span>

#include "family/clamps.hpp"
#include "family/family_ops.hpp"
#include "family/family_table.hpp"
#include "family/link.hpp"
#include "linalg/matrix.hpp"
#include "linalg/views.hpp"

namespace pelun {

// Beyond ν = 1000 the t and Gaussian fits cannot be told apart, while the
// criterion keeps creeping towards ν = ∞ on data without outliers; the
// coordinate map saturates there so that the search ends.
inline constexpr double tdist_max_nu = 1000.0;

// ν − 2 = m·u/(m + u) with u = exp(s) and m = 998: about u while u ≪ m, and
// rising smoothly to m. A hard min(u, m) would leave a corner at the cap
// past which the criterion is flat, and a search that stepped there stopped
// on the plateau even when the data want a small ν.
inline double tdist_nu_of_coordinate(double s) {
    constexpr double m = tdist_max_nu - 2.0;
    const double u = std::exp(s);
    return std::isinf(u) ? tdist_max_nu : 2.0 + m * u / (m + u);
}

// The inverse of tdist_nu_of_coordinate for 2 < ν < 1000.
inline double tdist_coordinate_of_nu(double nu) {
    constexpr double m = tdist_max_nu - 2.0;
    return std::log(m * (nu - 2.0) / (m - (nu - 2.0)));
}

// log Γ((ν + 1)/2) − log Γ(ν/2) − ½·log(π ν σ²): the log normalising
// constant of the scaled t density.
double tdist_log_density_constant(double nu, double sigma2);

struct TDistTraits {
    using Link = IdentityLink;
    using Params = TDistParams;
    static constexpr FamilyKind kind = FamilyKind::TDist;

    Params params;

    // The start depends on the whole response: μ0ᵢ = (yᵢ + ȳ)/2, ȳ the mean
    // with the prior weights as frequencies (rows of weight 0 do not move it).
    static void initial_means(VectorView y, std::span<const double> w, std::span<double> mu0) {
        double total = 0.0, weight = 0.0;
        for (std::size_t i = 0; i < y.size(); ++i) {
            total += w[i] * y[i];
            weight += w[i];
        }
        const double mean = total / weight;
        for (std::size_t i = 0; i < y.size(); ++i) mu0[i] = (y[i] + mean) / 2.0;
    }
    static double initial_mean(double y) { return y; }

    // Only the generic working-value formula reads the variance; the t
    // family has its own (working_value below).
    double variance(double /*mu*/) const { return at_least(params.sigma2, tiny_positive); }

    // (ν + 1)·log(1 + (y − μ)²/(ν σ²)): minus twice the log-likelihood, up
    // to the normalising constant.
    double unit_deviance(double y, double mu) const {
        const double r = y - mu;
        return (params.nu + 1.0) * std::log1p(r * r / (params.nu * params.sigma2));
    }

    // Fisher scoring for the t likelihood: the expected information
    // w(ν + 1)/((ν + 3)σ²) as the weight (constant in μ) and the score step
    // in the working response, so that the fixed point is the penalized t
    // maximum and outliers are down-weighted through z. As ν → ∞ this is the
    // weighted least-squares fit with weights w/σ².
    static constexpr bool working_weights_fixed = true;  // the weight does not depend on μ
    WorkingValue working_value(double y, double mu, double eta, double w) const {
        const double nu = params.nu, sigma2 = at_least(params.sigma2, tiny_positive);
        const double r = y - mu;
        return {w * (nu + 1.0) / ((nu + 3.0) * sigma2), eta + (nu + 3.0) * sigma2 * r / (nu * sigma2 + r * r)};
    }

    static TDistTraits from_coordinates(std::span<const double> s) {
        return {{tdist_nu_of_coordinate(s[1]), std::exp(s[0])}};
    }
    TDistTraits with_coordinates(std::span<const double> s) const { return from_coordinates(s); }

    // A start at or past the saturation begins half-way up it, where the
    // criterion still answers to ν.
    Vector coordinates() const {
        const double nu = std::min(params.nu, 2.0 + (tdist_max_nu - 2.0) / 2.0);
        return {std::log(params.sigma2), tdist_coordinate_of_nu(nu)};
    }

    // Far up the saturation the criterion hardly answers to the coordinate
    // any more, and a search would keep stepping out along it; past ν ≈ 982
    // (e⁴ beyond where the map turns) the wall ½·(s − log 998 − 4)² gives it
    // somewhere to stop. It joins smoothly (value and slope 0 at its start).
    static double coordinate_wall(std::span<const double> s) {
        const double beyond = s[1] - (std::log(tdist_max_nu - 2.0) + 4.0);
        return beyond > 0.0 ? 0.5 * beyond * beyond : 0.0;
    }

    // The record keeps log σ² and log(ν − 2) of the fitted values.
    static Vector reported_shape(std::span<const double> s) {
        return {s[0], std::log(tdist_nu_of_coordinate(s[1]) - 2.0)};
    }

    double log_normaliser(std::span<const double> /*y*/, std::span<const double> w) const {
        double total_weight = 0.0;
        for (const double wi : w) total_weight += wi;
        return total_weight * tdist_log_density_constant(params.nu, params.sigma2);
    }

    // σ² scales the working weights, so H already carries it.
    static double dispersion() { return 1.0; }
    double reported_scale() const { return params.sigma2; }
};

}  // namespace pelun
