#include "family/tweedie_shape_gradient.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "family/clamps.hpp"
#include "family/tweedie_series.hpp"
#include "math/gamma_functions.hpp"

namespace pelun {

namespace {

constexpr std::size_t gradient_walk_cap = 10'000'000;

// The parts of the series terms that do not depend on y, and their
// derivatives. With α = (2 − p)/(1 − p) and
// κ = log φ/(1 − p) + α·log(p − 1) − log(2 − p):
//   L_j = j·κ − log Γ(j + 1) − log Γ(−jα) − j·α·log y,
//   ∂L_j/∂p = j·∂κ/∂p + j·ψ(−jα)·α′ − j·α′·log y,   α′ = 1/(1 − p)²,
//   ∂L_j/∂log φ = j/(1 − p).
class SeriesDerivativeTerms {
public:
    SeriesDerivativeTerms(double p, double phi, std::size_t table_size)
        : alpha_((2.0 - p) / (1.0 - p)),
          alpha_prime_(1.0 / ((1.0 - p) * (1.0 - p))),
          kappa_(std::log(phi) / (1.0 - p) + alpha_ * std::log(p - 1.0) - std::log(2.0 - p)),
          kappa_prime_(std::log(phi) * alpha_prime_ + alpha_prime_ * std::log(p - 1.0) + alpha_ / (p - 1.0) +
                       1.0 / (2.0 - p)),
          log_phi_slope_(1.0 / (1.0 - p)) {
        base_.resize(table_size);
        slope_p_.resize(table_size);
        for (std::size_t j = 1; j <= table_size; ++j) {
            base_[j - 1] = base_term(static_cast<double>(j));
            slope_p_[j - 1] = slope_p_term(static_cast<double>(j));
        }
    }

    double alpha() const { return alpha_; }
    double alpha_prime() const { return alpha_prime_; }
    double log_phi_slope() const { return log_phi_slope_; }

    // The y-free parts of L_j and ∂L_j/∂p, from the table where it reaches.
    double base(double j) const { return in_table(j) ? base_[index(j)] : base_term(j); }
    double slope_p(double j) const { return in_table(j) ? slope_p_[index(j)] : slope_p_term(j); }

private:
    bool in_table(double j) const { return j <= static_cast<double>(base_.size()); }
    static std::size_t index(double j) { return static_cast<std::size_t>(j) - 1; }
    double base_term(double j) const { return j * kappa_ - pelun::lgamma(j + 1.0) - pelun::lgamma(-j * alpha_); }
    double slope_p_term(double j) const { return j * kappa_prime_ + j * pelun::digamma(-j * alpha_) * alpha_prime_; }

    double alpha_, alpha_prime_, kappa_, kappa_prime_, log_phi_slope_;
    std::vector<double> base_, slope_p_;
};

// ∂d/∂p of the unit deviance 2·[y^b/(ab) − y·μ^a/a + μ^b/b], a = 1 − p,
// b = 2 − p (the first part only for y > 0).
double unit_deviance_slope_p(double y, double mu, double p) {
    const double a = 1.0 - p, b = 2.0 - p;
    const double m = at_least(mu, tiny_positive);
    const double log_m = std::log(m);
    const double mu_b = std::pow(m, b);
    double slope = mu_b * (1.0 - b * log_m) / (b * b);
    if (y > 0.0) {
        const double y_b = std::pow(y, b);
        slope += y_b / (a * b) * (-std::log(y) + (3.0 - 2.0 * p) / (a * b));
        slope += y * std::pow(m, a) * (a * log_m - 1.0) / (a * a);
    }
    return 2.0 * slope;
}

}  // namespace

std::optional<std::array<double, 2>> tweedie_shape_gradient(std::span<const double> y, std::span<const double> w,
                                                            std::span<const double> mu, double p, double phi,
                                                            double penalized_deviance, double null_space_dim) {
    const double phi_floored = std::max(phi, 1e-12);
    const double a = 1.0 - p, b = 2.0 - p;

    double largest_start = 1.0, positive = 0.0;
    for (const double yi : y)
        if (yi > 0.0) {
            largest_start = std::max(largest_start, tweedie_series_peak(yi, phi_floored, p).j_star);
            positive += 1.0;
        }
    // The table reaches the largest start, but never much further than the
    // walks themselves could: a few large responses among few rows would
    // otherwise pay for a table they visit a sliver of.
    const double table_reach = std::min({64.0 + largest_start, 64.0 + 256.0 * positive,
                                         static_cast<double>(tweedie_gradient_table_cap)});
    const std::size_t table_size = static_cast<std::size_t>(table_reach);
    const SeriesDerivativeTerms terms(p, phi_floored, table_size);

    // Σ wᵢ·∂log Wᵢ/∂p, Σ wᵢ·∂log Wᵢ/∂log φ, Σ wᵢ·yᵢ^b/(ab·φ) and its
    // p-derivative, and the deviance's p-derivative.
    double log_w_p = 0.0, log_w_phi = 0.0, saturated = 0.0, saturated_p = 0.0, deviance_p = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double yi = y[i];
        deviance_p += w[i] * unit_deviance_slope_p(yi, mu[i], p);
        if (!(yi > 0.0)) continue;
        const double log_y = std::log(yi);
        const double y_free_slope = -log_y * terms.alpha_prime();
        const TweedieSeriesPeak peak = tweedie_series_peak(yi, phi_floored, p);
        const auto log_term = [&](double j) { return terms.base(j) - j * terms.alpha() * log_y; };
        const double log_peak = log_term(peak.j_star);
        double total = 0.0, sum_p = 0.0, sum_j = 0.0;
        walk_tweedie_series(peak, gradient_walk_cap, log_term, [&](double j, double l) {
            const double weight = std::exp(l - log_peak);
            total += weight;
            sum_p += weight * (terms.slope_p(j) + j * y_free_slope);
            sum_j += weight * j;
        });
        log_w_p += w[i] * sum_p / total;
        log_w_phi += w[i] * terms.log_phi_slope() * sum_j / total;

        const double y_b = std::pow(yi, b);
        saturated += w[i] * y_b / (a * b * phi_floored);
        saturated_p += w[i] * y_b / (a * b * phi_floored) * (-log_y + (3.0 - 2.0 * p) / (a * b));
    }

    const double g_log_phi =
        saturated - 0.5 * null_space_dim - penalized_deviance / (2.0 * phi_floored) - log_w_phi;
    const double g_power = (p - 1.0) * (2.0 - p) * (deviance_p / (2.0 * phi_floored) - saturated_p - log_w_p);
    if (!std::isfinite(g_log_phi) || !std::isfinite(g_power)) return std::nullopt;
    return std::array<double, 2>{g_log_phi, g_power};
}

}  // namespace pelun
