#include "family/ocat_probability.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace pelun {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(OcatProbability, CutPointsAccumulateTheGapsFromMinusOne) {
    EXPECT_EQ(cut_points(std::vector<double>{0.0}), (std::vector<double>{-inf, -1.0, 0.0, inf}));
    const std::vector<double> cuts = cut_points(std::vector<double>{std::log(2.0), std::log(3.0)});
    ASSERT_EQ(cuts.size(), 5u);
    EXPECT_EQ(cuts[0], -inf);
    EXPECT_EQ(cuts[1], -1.0);
    EXPECT_DOUBLE_EQ(cuts[2], 1.0);
    EXPECT_DOUBLE_EQ(cuts[3], 4.0);
    EXPECT_EQ(cuts[4], inf);
}

TEST(OcatProbability, CategoryRoundsHalvesAwayFromZeroAndClamps) {
    struct Case {
        double y;
        std::size_t category;
    };
    for (const Case& c : std::vector<Case>{{1.0, 1}, {2.4, 2}, {2.5, 3}, {3.4, 3}, {3.5, 3}, {0.4, 1},
                                           {-7.0, 1}, {std::nan(""), 1}, {1e300, 3}})
        EXPECT_EQ(category_of(c.y, 3), c.category) << c.y;
}

// Every form agrees with the plain difference of logistic values where that
// difference is exact enough, the probabilities over the categories sum to
// 1, and in the far tails they stay positive where the difference is 0.
TEST(OcatProbability, ProbabilitiesAreTheLogisticDifferencesAndSumToOne) {
    const std::vector<double> cuts = cut_points(std::vector<double>{std::log(0.7), std::log(2.5)});
    const auto logistic = [](double t) { return 1.0 / (1.0 + std::exp(-t)); };
    for (const double eta : {-6.0, -1.3, 0.0, 0.4, 2.0, 7.5}) {
        double total = 0.0;
        for (std::size_t r = 1; r <= 4; ++r) {
            const double p = category_probability(r, eta, cuts);
            EXPECT_NEAR(p, logistic(cuts[r] - eta) - logistic(cuts[r - 1] - eta), 1e-15) << eta << " " << r;
            total += p;
        }
        EXPECT_NEAR(total, 1.0, 1e-15) << eta;
    }
    // Both cut-points far above η: the difference of two values rounding to 1
    // is 0, while the probability is about e^{-40}·(1 − e^{-0.7}).
    const double far = category_probability(2, -41.0, cuts);
    EXPECT_GT(far, 0.0);
    EXPECT_NEAR(far / (std::exp(-40.0) - std::exp(-40.7)), 1.0, 1e-6);
}

// D1 and D2 are the derivatives of the per-observation deviance −2·log p.
TEST(OcatProbability, EtaDerivativesMatchCentralDifferences) {
    const std::vector<double> cuts = cut_points(std::vector<double>{std::log(1.5), std::log(0.5)});
    const std::vector<double> y = {1.0, 2.0, 3.0, 4.0};
    const double step = 1e-4;
    for (const double eta : {-3.0, -0.8, 0.3, 1.9, 5.0}) {
        for (const double yi : y) {
            const std::vector<double> one_y = {yi}, ones = {1.0};
            const auto dev = [&](double e) {
                const std::vector<double> at = {e};
                return ocat_deviance(cuts, VectorView(one_y), at, ones);
            };
            std::vector<double> d1(1), d2(1);
            const std::vector<double> at = {eta};
            ocat_eta_derivatives(cuts, VectorView(one_y), at, d1, d2);
            const double numeric_d1 = (dev(eta + step) - dev(eta - step)) / (2 * step);
            const double numeric_d2 = (dev(eta + step) - 2 * dev(eta) + dev(eta - step)) / (step * step);
            EXPECT_NEAR(d1[0], numeric_d1, 1e-7 * (1 + std::abs(numeric_d1))) << eta << " " << yi;
            EXPECT_NEAR(d2[0], numeric_d2, 1e-5 * (1 + std::abs(numeric_d2))) << eta << " " << yi;
            EXPECT_GE(d2[0], 0.0);
        }
    }
}

// An observation in the last category with η far below the first cut-point:
// its probability underflows and is floored, and the deviance and its
// derivatives stay finite.
TEST(OcatProbability, FarTailIsFlooredAndFinite) {
    const std::vector<double> cuts = cut_points(std::vector<double>{0.0});
    const std::vector<double> y = {3.0}, eta = {-800.0}, w = {2.0};
    EXPECT_EQ(category_probability(3, eta[0], cuts), 0.0);
    EXPECT_EQ(ocat_deviance(cuts, VectorView(y), eta, w), -2.0 * 2.0 * std::log(ocat_probability_floor));
    std::vector<double> d1(1), d2(1);
    ocat_eta_derivatives(cuts, VectorView(y), eta, d1, d2);
    EXPECT_TRUE(std::isfinite(d1[0]));
    EXPECT_TRUE(std::isfinite(d2[0]));
}

// An infinite η makes the extreme category certain: the open ends stay open.
TEST(OcatProbability, InfiniteEtaMakesTheExtremeCategoryCertain) {
    const std::vector<double> cuts = cut_points(std::vector<double>{0.0, 0.5});
    for (std::size_t r = 1; r <= 4; ++r) {
        EXPECT_EQ(category_probability(r, inf, cuts), r == 4 ? 1.0 : 0.0) << r;
        EXPECT_EQ(category_probability(r, -inf, cuts), r == 1 ? 1.0 : 0.0) << r;
    }
}

}  // namespace
}  // namespace pelun
