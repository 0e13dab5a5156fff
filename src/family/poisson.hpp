// Per-observation formulas of the Poisson family (log link), shared by the
// quasi-Poisson family (family/quasi.hpp).
#pragma once

#include <cmath>
#include <span>

#include "family/clamps.hpp"
#include "family/family_ops.hpp"
#include "family/family_table.hpp"
#include "family/link.hpp"

namespace pelun {

struct PoissonTraits {
    using Link = LogLink;
    using Params = NoParams;
    static constexpr FamilyKind kind = FamilyKind::Poisson;

    // Every response below 0.1, zero included, starts at 0.1.
    static double initial_mean(double y) { return at_least(y, 0.1); }
    static double variance(double mu) { return at_least(mu, tiny_positive); }
    // V′(μ)/V(μ); 0 below the floor.
    static double d_log_variance(double mu) { return mu < tiny_positive ? 0.0 : 1.0 / mu; }

    static double unit_deviance(double y, double mu) {
        const double m = at_least(mu, tiny_positive);
        if (y > 0.0) return 2.0 * (y * std::log(y / m) - (y - m));
        return 2.0 * m;
    }

    // The unit deviance as 2(y·log y − y·η + μ − y) with log μ = η: the
    // logarithm of y is taken once per fit, none per evaluation. Below the
    // floor on μ, log μ is not η and the plain formula holds.
    static double response_term(double y) { return y > 0.0 ? y * std::log(y) : 0.0; }
    static double unit_deviance_from_eta(double y, double mu, double eta, double y_log_y) {
        if (!(mu >= tiny_positive)) return unit_deviance(y, mu);
        return 2.0 * (y_log_y - y * eta - (y - mu));
    }

    // W = w/(V·g′²) and z = η + g′(y − μ) with V = μ and g′ = 1/μ, both
    // floored: w·μ and η + (y − μ)/μ, one division where the generic form
    // takes three.
    static WorkingValue working_value(double y, double mu, double eta, double w) {
        const double m = at_least(mu, tiny_positive);
        return {w * m, eta + (y - mu) / m};
    }

    static double pearson_term(double y, double mu) {
        const double m = at_least(mu, tiny_positive);
        const double r = y - m;
        return r * r / m;
    }

    // Σ over y > 0 of y·log y − y; zeros contribute nothing. The scale is
    // fixed at 1.
    static double normalising_term(std::span<const double> y, double /*phi*/) {
        double c = 0.0;
        for (const double yi : y)
            if (yi > 0.0) c += yi * std::log(yi) - yi;
        return c;
    }
};

}  // namespace pelun
