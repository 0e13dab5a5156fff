// Per-observation formulas of the Bernoulli family (logit link), shared by
// the quasi-binomial family (family/quasi.hpp).
#pragma once

#include <cmath>
#include <span>

#include "family/clamps.hpp"
#include "family/family_table.hpp"
#include "family/link.hpp"

namespace pelun {

struct BernoulliTraits {
    using Link = LogitLink;
    using Params = NoParams;
    static constexpr FamilyKind kind = FamilyKind::Bernoulli;

    // Prior weights play no part in the start.
    static double initial_mean(double y) { return (y + 0.5) / 2.0; }

    // μ(1 − μ) at the same clamped mean m that the link derivative uses, so
    // the working weight V·g′² reduces to m(1 − m) and stays within
    // [~1e-15, 1/4]. With an unclamped μ here a saturated mean (μ = 1.0 from
    // η > 37, or μ below 1e-15) would get a weight of up to 1e270, and the
    // relative ridge of the solve would then swamp every other direction.
    static double variance(double mu) {
        const double m = clamp_probability(mu);
        return at_least(m * (1.0 - m), tiny_positive);
    }

    // V′(μ)/V(μ) = (1 − 2μ)/(μ(1 − μ)); 0 where the clamp holds V constant.
    static double d_log_variance(double mu) {
        if (!(mu >= probability_low && mu <= probability_high)) return 0.0;
        return (1.0 - 2.0 * mu) / (mu * (1.0 - mu));
    }

    static double unit_deviance(double y, double mu) {
        const double m = clamp_probability(mu);
        const double from_ones = y > 0.0 ? y * std::log(y / m) : 0.0;
        const double from_zeros = y < 1.0 ? (1.0 - y) * std::log((1.0 - y) / (1.0 - m)) : 0.0;
        return 2.0 * (from_ones + from_zeros);
    }

    static double pearson_term(double y, double mu) {
        const double m = clamp_probability(mu);
        const double r = y - m;
        return r * r / (m * (1.0 - m));
    }

    // Σ over 0 < y < 1 of ỹ·log ỹ + (1 − ỹ)·log(1 − ỹ), ỹ the clamped
    // response; 0/1 responses contribute nothing. The scale is fixed at 1.
    static double normalising_term(std::span<const double> y, double /*phi*/) {
        double c = 0.0;
        for (const double yi : y) {
            if (!(yi > 0.0 && yi < 1.0)) continue;
            const double t = clamp_probability(yi);
            c += t * std::log(t) + (1.0 - t) * std::log(1.0 - t);
        }
        return c;
    }
};

}  // namespace pelun
