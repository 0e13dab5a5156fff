/*
 * Turns log-gaps into increasing cut-points, maps each response to a category, and evaluates
 * logistic category probabilities. The deviance and its η-derivatives both take the cuts from
 * cut_points and, for each observation, call category_of and category_probability. They floor each
 * probability before taking its logarithm or dividing by it.
 */
#include "family/ocat_probability.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pelun {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// F′(t) = e^{−|t|}/(1 + e^{−|t|})²; 0 at ±∞.
double logistic_density(double t) {
    if (std::isinf(t)) return 0.0;
    const double e = std::exp(-std::abs(t));
    return e / ((1.0 + e) * (1.0 + e));
}

// F″(t) = s·(B − B²)/(1 + B)³ with B = e^{−|t|}, s = 1 for t ≤ 0 and −1
// above; 0 at ±∞.
double logistic_density_slope(double t) {
    if (std::isinf(t)) return 0.0;
    const double b = std::exp(-std::abs(t));
    const double value = (b - b * b) / ((1.0 + b) * (1.0 + b) * (1.0 + b));
    return t <= 0.0 ? value : -value;
}

}  // namespace

std::vector<double> cut_points(std::span<const double> thresholds) {
    std::vector<double> cuts;
    cuts.reserve(thresholds.size() + 3);
    cuts.push_back(-infinity);
    cuts.push_back(-1.0);
    // Each gap is exp(θ) > 0, so the cuts strictly increase; θ = (0, 0) gives −1, 0 and 1.
    for (const double theta : thresholds) cuts.push_back(cuts.back() + std::exp(theta));
    cuts.push_back(infinity);
    return cuts;
}

std::size_t category_of(double y, std::size_t n_categories) {
    const double r = std::round(y);
    // Rounding 2.6 gives 3, while 0.4, negatives and NaN all land in category 1.
    if (std::isnan(r) || r <= 1.0) return 1;
    if (r >= static_cast<double>(n_categories)) return n_categories;
    return static_cast<std::size_t>(r);
}

double category_probability(std::size_t category, double eta, std::span<const double> cuts) {
    // The open ends stay open whatever η is, an infinite one included.
    const bool lower_open = cuts[category - 1] == -infinity, upper_open = cuts[category] == infinity;
    const double upper = upper_open ? infinity : cuts[category] - eta;
    const double lower = lower_open ? -infinity : cuts[category - 1] - eta;
    if (lower_open && upper_open) return 1.0;
    if (lower_open) return 1.0 / (std::exp(-upper) + 1.0);
    if (upper_open) return 1.0 / (std::exp(lower) + 1.0);
    // a and b are e^{−|t|} at the two ends, so each is at most 1 and no exponential overflows. The
    // three branches below are F(upper) − F(lower), rewritten for both ends below 0, both above 0,
    // and ends straddling 0.
    const double a = std::exp(-std::abs(lower)), b = std::exp(-std::abs(upper));
    if (upper < 0.0) return b / (b + 1.0) - a / (a + 1.0);
    // Both ends above 0: 1/(1 + a) − 1/(1 + b) over one denominator, so two values near 1 are
    // never subtracted.
    if (lower > 0.0) return (a - b) / ((a + 1.0) * (b + 1.0));
    return (1.0 - a * b) / ((a + 1.0) * (b + 1.0));
}

double ocat_deviance(std::span<const double> cuts, VectorView y, std::span<const double> eta,
                     std::span<const double> w) {
    // cuts holds R + 1 values.
    const std::size_t n_categories = cuts.size() - 1;
    double total = 0.0;
    for (std::size_t i = 0; i < eta.size(); ++i) {
        const double p = category_probability(category_of(y[i], n_categories), eta[i], cuts);
        // Without the floor, a p that underflows to 0 would make the deviance infinite.
        total += -2.0 * w[i] * std::log(std::max(p, ocat_probability_floor));
    }
    return total;
}

void ocat_eta_derivatives(std::span<const double> cuts, VectorView y, std::span<const double> eta,
                          std::span<double> d1, std::span<double> d2) {
    const std::size_t n_categories = cuts.size() - 1;
    for (std::size_t i = 0; i < eta.size(); ++i) {
        const std::size_t r = category_of(y[i], n_categories);
        const double upper = cuts[r] - eta[i], lower = cuts[r - 1] - eta[i];
        const double p = std::max(category_probability(r, eta[i], cuts), ocat_probability_floor);
        // Both arguments are cut − η, so dp/dη = F′(lower) − F′(upper).
        const double slope = logistic_density(lower) - logistic_density(upper);  // dp/dη
        const double curvature = logistic_density_slope(upper) - logistic_density_slope(lower);  // d²p/dη²
        d1[i] = -2.0 * slope / p;
        // From D = −2·log p: D′ = −2p′/p and D″ = 2(p′²/p − p″)/p, with the floored p.
        d2[i] = 2.0 * (slope * slope / p - curvature) / p;
    }
}

}  // namespace pelun
