#include "basis/cr_local_form.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "basis/cr_spline.hpp"

namespace pelun {
namespace {

struct KnotCase {
    std::string name;
    Vector knots;
};

std::ostream& operator<<(std::ostream& os, const KnotCase& c) { return os << c.name; }

Vector even_knots(std::size_t k, double lo, double hi) {
    Vector t(k);
    for (std::size_t j = 0; j < k; ++j) t[j] = lo + (hi - lo) * static_cast<double>(j) / static_cast<double>(k - 1);
    return t;
}

const std::vector<KnotCase> knot_cases = {
    {"three knots", {0.0, 0.4, 1.0}},
    {"uneven nine", {-1.0, -0.7, -0.2, 0.1, 0.15, 0.6, 1.1, 1.3, 2.0}},
    {"even twenty", even_knots(20, -3.0, 5.0)},
    {"even forty", even_knots(40, 0.0, 1.0)},
};

// Random points spread past both ends, every knot itself, and points a hair
// inside and outside the ends.
Vector points_for(const Vector& t) {
    const double lo = t.front(), hi = t.back(), span = hi - lo;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(lo - 0.4 * span, hi + 0.4 * span);
    Vector x(200);
    for (double& v : x) v = u(rng);
    x.insert(x.end(), t.begin(), t.end());
    for (const double eps : {1e-12, 1e-6}) {
        x.push_back(lo - eps * span);
        x.push_back(lo + eps * span);
        x.push_back(hi - eps * span);
        x.push_back(hi + eps * span);
    }
    return x;
}

class CrLocalForm : public ::testing::TestWithParam<KnotCase> {};

// Σ_a weight_a · L(j + offset_a, ·) is the dense basis row, to rounding, at
// points inside, on and beyond the knots.
TEST_P(CrLocalForm, WeightedLocalRowsAreTheBasisRows) {
    const Vector& t = GetParam().knots;
    const std::size_t k = t.size();
    const Vector x = points_for(t);
    const Matrix dense = cr_basis(t, std::span<const double>(x));
    const Matrix map = cr_local_map(t);
    ASSERT_EQ(map.rows(), 2 * k);
    ASSERT_EQ(map.cols(), k);
    const auto offsets = cr_local_offsets(k);
    std::vector<std::uint32_t> interval(x.size());
    Vector weights(4 * x.size());
    cr_local_intervals(t, std::span<const double>(x), interval);
    CrLocalWeights(t).into(x, interval, weights);
    for (std::size_t r = 0; r < x.size(); ++r) {
        ASSERT_LE(interval[r], k - 2) << "x = " << x[r];
        double scale = 1.0;
        for (std::size_t i = 0; i < k; ++i) scale = std::max(scale, std::abs(dense(r, i)));
        for (std::size_t i = 0; i < k; ++i) {
            double v = 0.0;
            for (std::size_t a = 0; a < 4; ++a) v += weights[4 * r + a] * map(interval[r] + offsets[a], i);
            EXPECT_NEAR(v, dense(r, i), 1e-13 * scale) << "x = " << x[r] << ", basis function " << i;
        }
    }
}

// The interval of a point inside the knots is the one that holds it.
// Inside the knots a point's interval holds it, and a point on an interior
// knot takes the interval that knot starts; outside, the end interval.
TEST_P(CrLocalForm, PointsFallInTheirInterval) {
    const Vector& t = GetParam().knots;
    const Vector x = points_for(t);
    std::vector<std::uint32_t> interval(x.size());
    cr_local_intervals(t, std::span<const double>(x), interval);
    for (std::size_t r = 0; r < x.size(); ++r) {
        const auto last_left_knot = std::upper_bound(t.begin() + 1, t.end() - 1, x[r]) - t.begin() - 1;
        EXPECT_EQ(interval[r], static_cast<std::uint32_t>(last_left_knot)) << "x = " << x[r];
        if (x[r] < t.front() || x[r] > t.back()) continue;
        const std::size_t j = interval[r];
        EXPECT_LE(t[j], x[r]);
        EXPECT_LE(x[r], t[j + 1]);
    }
}

// Natural ends, and a linear function of the knots has no curvature.
TEST_P(CrLocalForm, SecondDerivativesVanishAtTheEndsAndOnLines) {
    const Vector& t = GetParam().knots;
    const std::size_t k = t.size();
    const Matrix m = cr_knot_second_derivatives(t);
    ASSERT_EQ(m.rows(), k);
    for (std::size_t i = 0; i < k; ++i) {
        EXPECT_EQ(m(0, i), 0.0);
        EXPECT_EQ(m(k - 1, i), 0.0);
    }
    double scale = 0.0;
    for (const double v : m.values()) scale = std::max(scale, std::abs(v));
    for (std::size_t row = 1; row + 1 < k; ++row) {
        double on_line = 0.0;
        for (std::size_t i = 0; i < k; ++i) on_line += m(row, i) * (2.0 * t[i] - 1.0);
        EXPECT_NEAR(on_line, 0.0, 1e-12 * scale * (1.0 + std::abs(t.back()) + std::abs(t.front())));
    }
}

INSTANTIATE_TEST_SUITE_P(Knots, CrLocalForm, ::testing::ValuesIn(knot_cases), [](const auto& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
});

TEST(CrLocalFormNaN, ANaNPointHasTheLastIntervalAndNaNWeights) {
    const Vector t = {0.0, 1.0, 2.0, 3.0};
    const Vector x = {std::numeric_limits<double>::quiet_NaN()};
    std::vector<std::uint32_t> interval(1);
    Vector weights(4);
    cr_local_intervals(t, std::span<const double>(x), interval);
    CrLocalWeights(t).into(x, interval, weights);
    EXPECT_EQ(interval[0], 2u);
    for (const double w : weights) EXPECT_TRUE(std::isnan(w));
}

}  // namespace
}  // namespace pelun
