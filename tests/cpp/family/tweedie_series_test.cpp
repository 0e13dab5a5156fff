// The Tweedie series against the compound Poisson–gamma density summed
// directly: N ~ Poisson(λ) claims, each Gamma(shape a, scale s), with
// λ = μ^(2−p)/(φ(2−p)), a = (2−p)/(p−1), s = φ(p−1)μ^(p−1). For y > 0 that
// density equals W(y, φ, p)/y · exp((yθ − κ)/φ), θ = μ^(1−p)/(1−p),
// κ = μ^(2−p)/(2−p).
#include "family/tweedie_series.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace pelun {
namespace {

// log f(y) by the sum over claim counts, in long double with std::lgamma,
// over enough counts that the rest is negligible.
double log_density_by_claims(double y, double mu, double phi, double p) {
    const long double lambda = std::pow(mu, 2.0 - p) / (phi * (2.0 - p));
    const long double shape = (2.0 - p) / (p - 1.0);
    const long double scale = phi * (p - 1.0) * std::pow(mu, p - 1.0);
    const int most = 20000;
    long double peak = -INFINITY;
    std::vector<long double> logs(most);
    for (int j = 1; j <= most; ++j) {
        const long double poisson = j * std::log(lambda) - lambda - std::lgamma(j + 1.0L);
        const long double gamma = -std::lgamma(j * shape) - j * shape * std::log(scale) +
                                  (j * shape - 1.0L) * std::log(static_cast<long double>(y)) - y / scale;
        logs[j - 1] = poisson + gamma;
        peak = std::max(peak, logs[j - 1]);
    }
    long double sum = 0.0L;
    for (const long double l : logs) sum += std::exp(l - peak);
    return static_cast<double>(peak + std::log(sum));
}

double log_density_by_series(double y, double mu, double phi, double p) {
    const double theta = std::pow(mu, 1.0 - p) / (1.0 - p);
    const double kappa = std::pow(mu, 2.0 - p) / (2.0 - p);
    return tweedie_log_series(y, phi, p) - std::log(y) + (y * theta - kappa) / phi;
}

struct SeriesCase {
    const char* name;
    double y, mu, phi, p;
};

void PrintTo(const SeriesCase& c, std::ostream* os) {
    *os << c.name << " (y=" << c.y << ", mu=" << c.mu << ", phi=" << c.phi << ", p=" << c.p << ")";
}

class TweedieSeries : public ::testing::TestWithParam<SeriesCase> {};

TEST_P(TweedieSeries, MatchesTheCompoundPoissonGammaDensity) {
    const SeriesCase c = GetParam();
    const double expected = log_density_by_claims(c.y, c.mu, c.phi, c.p);
    EXPECT_NEAR(log_density_by_series(c.y, c.mu, c.phi, c.p), expected, 1e-9 * (1.0 + std::abs(expected)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TweedieSeries,
    ::testing::Values(SeriesCase{"typical", 1.3, 1.0, 1.0, 1.5}, SeriesCase{"near_poisson", 2.0, 1.5, 0.7, 1.08},
                      SeriesCase{"near_gamma", 0.8, 1.2, 0.5, 1.92}, SeriesCase{"small_y", 1e-3, 0.5, 2.0, 1.3},
                      SeriesCase{"large_y_over_phi", 60.0, 50.0, 0.05, 1.4},
                      SeriesCase{"peak_far_from_one", 40.0, 35.0, 0.2, 1.6},
                      SeriesCase{"tiny_phi_far_tail", 3.0, 1.0, 0.01, 1.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TweedieSeries, OutsideTheCompoundRangeTheSeriesIsSkipped) {
    for (const double p : {1.0, 2.0, 0.5, 2.5, std::nan("")}) EXPECT_EQ(tweedie_log_series(1.0, 1.0, p), 0.0) << p;
}

TEST(TweedieSeries, ExtremeRatiosStayFiniteAndBounded) {
    // The largest term's index saturates; the walk is still bounded.
    EXPECT_TRUE(std::isfinite(tweedie_log_series(1e300, 1e-300, 1.01)));
    EXPECT_TRUE(std::isfinite(tweedie_log_series(1e-300, 1e300, 1.99)));
    // φ is floored at 1e-12, so φ = 0 reads as 1e-12.
    EXPECT_EQ(tweedie_log_series(2.0, 0.0, 1.5), tweedie_log_series(2.0, 1e-12, 1.5));
}

}  // namespace
}  // namespace pelun
