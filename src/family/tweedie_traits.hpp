// Per-observation formulas of the Tweedie family (log link, V = μ^p,
// 1 < p < 2) and its shape coordinates log φ and log((p − 1)/(2 − p)).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>

#include "family/clamps.hpp"
#include "family/family_table.hpp"
#include "family/link.hpp"
#include "family/tweedie_shape_gradient.hpp"
#include "linalg/matrix.hpp"

namespace pelun {

// The range the power is held to in the inner fit, and the dispersion's
// floor: beyond them the series and the deviance lose their precision.
inline constexpr double tweedie_min_power = 1.05;
inline constexpr double tweedie_max_power = 1.95;
inline constexpr double tweedie_min_phi = 1e-6;

// The saturated log-density of one observation y > 0:
// log W(y, φ, p) − log y + y^(2−p)/((1 − p)(2 − p)·φ̃), φ̃ = max(φ, 1e-12);
// 0 for y ≤ 0, and log W = 0 when p is outside (1, 2).
double tweedie_log_normaliser(double y, double phi, double p);

struct TweedieTraits {
    using Link = LogLink;
    using Params = TweedieParams;
    static constexpr FamilyKind kind = FamilyKind::Tweedie;

    Params params;

    static double initial_mean(double y) { return at_least(y, 0.1); }

    double variance(double mu) const {
        return at_least(std::pow(at_least(mu, tiny_positive), params.power), tiny_positive);
    }
    double d_log_variance(double mu) const {
        return mu < tiny_positive || variance(mu) <= tiny_positive ? 0.0 : params.power / mu;
    }

    // 2·[y^(2−p)/((1 − p)(2 − p)) − y·μ̃^(1−p)/(1 − p) + μ̃^(2−p)/(2 − p)],
    // and 2·μ̃^(2−p)/(2 − p) for y = 0.
    double unit_deviance(double y, double mu) const {
        const double p = params.power;
        const double m = at_least(mu, tiny_positive);
        const double mu_2p = std::pow(m, 2.0 - p);
        if (y > 0.0)
            return 2.0 * (std::pow(y, 2.0 - p) / ((1.0 - p) * (2.0 - p)) - y * std::pow(m, 1.0 - p) / (1.0 - p) +
                          mu_2p / (2.0 - p));
        return 2.0 * mu_2p / (2.0 - p);
    }

    // φ = max(exp(s₀), 1e-6); p = 1 + 1/(1 + exp(−s₁)) held to [1.05, 1.95].
    static TweedieTraits from_coordinates(std::span<const double> s) {
        const double p = 1.0 + 1.0 / (1.0 + std::exp(-s[1]));
        return {{std::clamp(p, tweedie_min_power, tweedie_max_power), std::max(std::exp(s[0]), tweedie_min_phi)}};
    }
    TweedieTraits with_coordinates(std::span<const double> s) const { return from_coordinates(s); }
    Vector coordinates() const {
        return {std::log(params.phi), std::log((params.power - 1.0) / (2.0 - params.power))};
    }

    double log_normaliser(std::span<const double> y, std::span<const double> w) const {
        double c = 0.0;
        for (std::size_t i = 0; i < y.size(); ++i)
            if (y[i] > 0.0) c += w[i] * tweedie_log_normaliser(y[i], params.phi, params.power);
        return c;
    }

    double dispersion() const { return params.phi; }
    double reported_scale() const { return params.phi; }

    // The criterion's derivatives in the shape coordinates at fixed
    // coefficients (family/tweedie_shape_gradient.hpp): the joint search
    // takes them instead of refitting.
    std::optional<std::array<double, 2>> analytic_shape_gradient(std::span<const double> y,
                                                                 std::span<const double> w,
                                                                 std::span<const double> mu,
                                                                 double penalized_deviance,
                                                                 double null_space_dim) const {
        return tweedie_shape_gradient(y, w, mu, params.power, params.phi, penalized_deviance, null_space_dim);
    }

    // ½·∂log|H|/∂(log φ, s) at fixed μ, from the leverages aᵢ = xᵢᵀH⁻¹xᵢ: the
    // working weights W = w·μ̃^(2−p) move with the power, ∂W/∂p = −log μ̃·W,
    // and not with φ.
    std::array<double, 2> half_log_det_shape_gradient(std::span<const double> mu, std::span<const double> w,
                                                      std::span<const double> leverages) const {
        const double p = params.power;
        double slope = 0.0;
        for (std::size_t i = 0; i < mu.size(); ++i) {
            const double m = at_least(mu[i], tiny_positive);
            slope -= leverages[i] * std::log(m) * w[i] * std::pow(m, 2.0 - p);
        }
        return {0.0, 0.5 * (p - 1.0) * (2.0 - p) * slope};
    }
};

}  // namespace pelun
