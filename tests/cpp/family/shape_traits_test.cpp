#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "family/family_ops.hpp"
#include "family/negbin_traits.hpp"
#include "family/poisson.hpp"
#include "family/tdist_traits.hpp"
#include "family/tweedie_traits.hpp"

namespace pelun {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// The direct formula in long double, whose extra precision absorbs the
// cancellation of the two log-gamma values for the θ tested here.
double negbin_normaliser_reference(double y, double theta) {
    const long double yl = y, tl = theta;
    long double c = std::lgamma(yl + tl) - std::lgamma(tl) + tl * std::log(tl / (tl + yl));
    if (y > 0) c += yl * std::log(yl / (yl + tl));
    return static_cast<double>(c);
}

TEST(NegBinTraits, NormaliserMatchesTheDirectFormulaOnBothSidesOfTheSwitch) {
    for (const double theta : {0.3, 5.0, 99.0, 100.0, 101.0, 1e3, 1e5})
        for (const double y : {0.0, 1.0, 3.0, 40.0, 500.0})
            EXPECT_NEAR(negbin_log_normaliser(y, theta), negbin_normaliser_reference(y, theta), 1e-9)
                << "theta=" << theta << " y=" << y;
}

TEST(NegBinTraits, LargeThetaIsThePoissonLimit) {
    const PoissonTraits poisson;
    const NegBinTraits huge{{1e15}}, infinite{{inf}};
    for (const double y : {0.0, 1.0, 7.0, 120.0}) {
        const double poisson_term = y > 0 ? y * std::log(y) - y : 0.0;
        EXPECT_NEAR(negbin_log_normaliser(y, 1e15), poisson_term, 1e-9) << y;
        EXPECT_EQ(negbin_log_normaliser(y, inf), poisson_term) << y;
        for (const double mu : {0.5, 7.0, 300.0}) {
            EXPECT_NEAR(huge.unit_deviance(y, mu), poisson.unit_deviance(y, mu), 1e-9 * (1 + y)) << y << " " << mu;
            EXPECT_EQ(infinite.unit_deviance(y, mu), poisson.unit_deviance(y, mu));
        }
    }
}

TEST(NegBinTraits, ZeroResponseHasNoNormaliserAndTheStatedDeviance) {
    const NegBinTraits family{{2.5}};
    EXPECT_EQ(negbin_log_normaliser(0.0, 2.5), 0.0);
    EXPECT_NEAR(family.unit_deviance(0.0, 4.0), 2 * 2.5 * std::log((4.0 + 2.5) / 2.5), 1e-14);
}

// The coordinates map into range the way each family defines; the Tweedie
// power and dispersion are held to their clamps, ν to (2, 1000].
TEST(ShapeTraits, CoordinatesMapIntoRange) {
    struct Case {
        double s0, s1, phi, p;
    };
    for (const Case& c : std::vector<Case>{{0.0, 0.0, 1.0, 1.5},
                                           {0.0, 10.0, 1.0, 1.95},
                                           {0.0, -10.0, 1.0, 1.05},
                                           {0.0, inf, 1.0, 1.95},
                                           {0.0, -inf, 1.0, 1.05},
                                           {-20.0, 0.0, 1e-6, 1.5},
                                           {-inf, 0.0, 1e-6, 1.5}}) {
        const Vector s{c.s0, c.s1};
        const TweedieTraits family = TweedieTraits::from_coordinates(s);
        EXPECT_EQ(family.params.power, c.p) << c.s1;
        EXPECT_DOUBLE_EQ(family.params.phi, c.phi) << c.s0;
    }
    // ν rises with its coordinate, about 2 + e^s while e^s ≪ 998, and stays
    // below 1000, reaching it only at +∞.
    double previous = 2.0;
    for (const double s : {-30.0, -1.0, 0.0, 3.0, std::log(998.0), 7.0, 12.0, 40.0}) {
        const TDistTraits family = TDistTraits::from_coordinates(Vector{0.0, s});
        EXPECT_GT(family.params.nu, previous) << s;
        EXPECT_LT(family.params.nu, tdist_max_nu) << s;
        previous = family.params.nu;
    }
    EXPECT_NEAR(TDistTraits::from_coordinates(Vector{0.0, std::log(2.0)}).params.nu, 4.0, 0.005);
    EXPECT_EQ(TDistTraits::from_coordinates(Vector{0.0, inf}).params.nu, tdist_max_nu);
    for (const double nu : {2.5, 4.0, 30.0, 400.0})
        EXPECT_NEAR(tdist_nu_of_coordinate(tdist_coordinate_of_nu(nu)), nu, 1e-12 * nu) << nu;
    // A start at or past the saturation begins half-way up it.
    const double start = TDistTraits{{5000.0, 1.0}}.coordinates()[1];
    EXPECT_DOUBLE_EQ(start, tdist_coordinate_of_nu(501.0));
    // The record reports log(ν − 2) of the value the fit used.
    EXPECT_NEAR(TDistTraits::reported_shape(Vector{0.1, 7.0})[1],
                std::log(TDistTraits::from_coordinates(Vector{0.1, 7.0}).params.nu - 2.0), 1e-15);
    // The start coordinates read back to the starting values.
    const TweedieTraits tweedie{{1.3, 0.7}};
    const TweedieTraits back = TweedieTraits::from_coordinates(tweedie.coordinates());
    EXPECT_DOUBLE_EQ(back.params.power, 1.3);
    EXPECT_DOUBLE_EQ(back.params.phi, 0.7);
    EXPECT_DOUBLE_EQ(NegBinTraits::from_coordinates(NegBinTraits{{3.5}}.coordinates()).params.theta, 3.5);
}

// The t working values are Fisher scoring for the t likelihood: a residual
// far out moves z much less than a least-squares fit would, and as ν grows
// they become the least-squares weights w/σ² and response y.
TEST(TDistTraits, WorkingValuesDownWeightOutliersAndTendToLeastSquares) {
    const TDistTraits t4{{4.0, 0.25}};
    const WorkingValue near = working_value(t4, 1.1, 1.0, 1.0, 2.0);
    EXPECT_DOUBLE_EQ(near.weight, 2.0 * 5.0 / (7.0 * 0.25));
    const WorkingValue far = working_value(t4, 21.0, 1.0, 1.0, 1.0);
    EXPECT_LT(far.response - 1.0, 0.2);  // the residual is 20
    const TDistTraits wide{{1e9, 0.25}};
    const WorkingValue limit = working_value(wide, 3.0, 1.0, 1.0, 2.0);
    EXPECT_NEAR(limit.weight, 2.0 / 0.25, 1e-7);
    EXPECT_NEAR(limit.response, 3.0, 1e-7);
}

TEST(TDistTraits, StartIsHalfwayToTheMean) {
    const std::vector<double> y = {1.0, 2.0, 6.0};
    std::vector<double> mu0(3);
    initial_mean(TDistTraits{{5.0, 1.0}}, VectorView(y), std::vector<double>{1.0, 1.0, 1.0}, mu0);
    EXPECT_EQ(mu0, (std::vector<double>{2.0, 2.5, 4.5}));
    // Weights count as frequencies: weight 0 drops a row from the mean.
    initial_mean(TDistTraits{{5.0, 1.0}}, VectorView(y), std::vector<double>{1.0, 3.0, 0.0}, mu0);
    EXPECT_EQ(mu0, (std::vector<double>{1.375, 1.875, 3.875}));
}

// The saturated log-density is log of the density at μ = y: summed with the
// deviance term it gives the Tweedie log-density, whose integral over y (the
// mass at zero plus the continuous part) is 1.
TEST(TweedieTraits, NormaliserGivesADensityThatIntegratesToOne) {
    for (const double p : {1.2, 1.5, 1.8}) {
        const double phi = 0.8, mu = 1.7;
        const TweedieTraits family{{p, phi}};
        const double mass_at_zero = std::exp(-std::pow(mu, 2 - p) / (phi * (2 - p)));
        double integral = 0.0;
        const double step = 1e-3;
        for (double y = step / 2; y < 40.0; y += step) {
            const double log_density =
                tweedie_log_normaliser(y, phi, p) - family.unit_deviance(y, mu) / (2.0 * phi);
            integral += std::exp(log_density) * step;
        }
        EXPECT_NEAR(mass_at_zero + integral, 1.0, 2e-3) << p;
    }
}

}  // namespace
}  // namespace pelun
