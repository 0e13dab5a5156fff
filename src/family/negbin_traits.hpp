// Per-observation formulas of the negative binomial family (log link,
// V = μ + μ²/θ) and its shape coordinate log θ.
#pragma once

#include <cmath>
#include <span>

#include "family/clamps.hpp"
#include "family/family_table.hpp"
#include "family/link.hpp"
#include "family/poisson.hpp"
#include "linalg/matrix.hpp"

namespace pelun {

// cᵢ(θ) = log Γ(y + θ) − log Γ(θ) + y·log(y/(y + θ)) + θ·log(θ/(θ + y)), the
// saturated log-likelihood of one observation plus log Γ(y + 1). For large θ
// it is taken from Stirling's series, where the direct form would lose the
// small difference of two huge log-gamma values; it tends to the Poisson
// term y·log y − y as θ → ∞.
double negbin_log_normaliser(double y, double theta);

struct NegBinTraits {
    using Link = LogLink;
    using Params = NegBinParams;
    static constexpr FamilyKind kind = FamilyKind::NegBin;

    Params params;

    static double initial_mean(double y) { return at_least(y, 0.1); }

    double variance(double mu) const { return at_least(mu + mu * mu / params.theta, tiny_positive); }
    // (1 + 2μ/θ)/(μ + μ²/θ); the Poisson 1/μ at θ = ∞.
    double d_log_variance(double mu) const {
        const double v = mu + mu * mu / params.theta;
        return v < tiny_positive ? 0.0 : (1.0 + 2.0 * mu / params.theta) / v;
    }

    // 2·[y·log(y/μ̃) − (y + θ)·log((y + θ)/(μ̃ + θ))], and 2θ·log((μ̃ + θ)/θ)
    // for y = 0, with the ratios written as log1p so that a large θ keeps its
    // precision; an infinite θ is the Poisson limit.
    double unit_deviance(double y, double mu) const {
        const double theta = params.theta;
        if (!std::isfinite(theta)) return PoissonTraits::unit_deviance(y, mu);
        const double m = at_least(mu, tiny_positive);
        if (y > 0.0) return 2.0 * (y * std::log(y / m) - (y + theta) * std::log1p((y - m) / (m + theta)));
        return 2.0 * theta * std::log1p(m / theta);
    }

    static NegBinTraits from_coordinates(std::span<const double> s) { return {{std::exp(s[0])}}; }
    NegBinTraits with_coordinates(std::span<const double> s) const { return from_coordinates(s); }
    Vector coordinates() const { return {std::log(params.theta)}; }

    double log_normaliser(std::span<const double> y, std::span<const double> w) const {
        double c = 0.0;
        for (std::size_t i = 0; i < y.size(); ++i) c += w[i] * negbin_log_normaliser(y[i], params.theta);
        return c;
    }

    // θ is not a dispersion: the likelihood is fully specified.
    static double dispersion() { return 1.0; }
    static double reported_scale() { return 1.0; }
};

}  // namespace pelun
