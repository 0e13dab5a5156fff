// Per-observation formulas of the Gamma family (log link, V = μ²), and the
// scale the criterion solves for.
#pragma once

#include <cmath>
#include <span>

#include "family/clamps.hpp"
#include "family/family_table.hpp"
#include "family/link.hpp"
#include "math/gamma_functions.hpp"

namespace pelun {

// The Gamma scale of the criterion: the root of
// g(φ) = 2n(log φ + ψ(1/φ)) + D_p + Mp·φ by at most 30 safeguarded Newton
// updates from max(D_p/(n − Mp), 1e-8); never below 1e-8.
double gamma_scale_newton(double n, double null_space_dim, double penalized_deviance);

struct GammaTraits {
    using Link = LogLink;
    using Params = NoParams;
    static constexpr FamilyKind kind = FamilyKind::Gamma;

    static double initial_mean(double y) { return at_least(y, 0.001); }
    static double variance(double mu) { return at_least(mu * mu, tiny_positive); }
    static double d_log_variance(double mu) { return mu * mu < tiny_positive ? 0.0 : 2.0 / mu; }

    // The response check keeps y > 0; the floor on y only guards the logarithm.
    static double unit_deviance(double y, double mu) {
        const double yc = at_least(y, tiny_positive);
        const double m = at_least(mu, tiny_positive);
        return 2.0 * (std::log(m / yc) + (yc - m) / m);
    }

    // The unit deviance as 2(η − log y + (y − μ)/μ) with log μ = η, log y
    // formed once per fit; the plain formula below the floor on μ.
    static double response_term(double y) { return std::log(at_least(y, tiny_positive)); }
    static double unit_deviance_from_eta(double y, double mu, double eta, double log_y) {
        if (!(mu >= tiny_positive)) return unit_deviance(y, mu);
        const double yc = at_least(y, tiny_positive);
        return 2.0 * ((eta - log_y) + (yc - mu) / mu);
    }

    static double pearson_term(double y, double mu) {
        const double m = at_least(mu, tiny_positive);
        const double r = y - m;
        return r * r / (m * m);
    }

    static double criterion_scale(double n, double null_space_dim, double penalized_deviance) {
        return gamma_scale_newton(n, null_space_dim, penalized_deviance);
    }

    // Σ −logΓ(1/φ) − (log φ)/φ − 1/φ − log y.
    static double normalising_term(std::span<const double> y, double phi) {
        double c = 0.0;
        const double inv = 1.0 / phi;
        const double per_obs = -pelun::lgamma(inv) - std::log(phi) / phi - inv;
        for (const double yi : y) c += per_obs - std::log(at_least(yi, tiny_positive));
        return c;
    }
};

}  // namespace pelun
