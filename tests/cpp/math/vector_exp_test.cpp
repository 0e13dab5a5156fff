#include "math/vector_exp.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "linalg/matrix.hpp"

namespace pelun {
namespace {

// The error in units of the last place of the long-double value.
double ulps(double got, long double want) {
    const long double spacing = std::nextafter(static_cast<double>(want), std::numeric_limits<double>::infinity()) -
                                static_cast<double>(want);
    return static_cast<double>(std::fabs(static_cast<long double>(got) - want) / spacing);
}

// Against expl across the range, near the bounds and near the points where
// the reduction switches from one power of two to the next.
TEST(VectorExp, WithinAnUlpOrSoOfTheLongDoubleValue) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> wide(-708.0, 708.0), narrow(-3.0, 3.0);
    Vector x;
    for (int i = 0; i < 200000; ++i) x.push_back(i % 2 ? wide(rng) : narrow(rng));
    for (int k = -1021; k <= 1021; k += 7)
        for (const double d : {-1e-9, 0.0, 1e-9}) x.push_back((k + 0.5) * 0.6931471805599453 + d);
    for (const double v : {0.0, -0.0, 1e-300, -1e-300, 708.0, -708.0, 1.0, -1.0}) x.push_back(v);
    Vector out(x.size());
    exp_into(x, out);
    double worst = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
        worst = std::max(worst, ulps(out[i], std::exp(static_cast<long double>(x[i]))));
    EXPECT_LE(worst, 1.5);  // 0.84 seen
}

// Beyond the bounds as std::exp: overflow, gradual underflow, the
// infinities and NaN, wherever they fall among four values; in place too.
TEST(VectorExp, OutsideTheBoundsAsStdExp) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    Vector x = {709.5, 710.0, -710.0, -745.0, -746.0, inf, -inf, nan, 1.0, 708.5, -708.5, 2.0, 800.0};
    Vector out(x.size());
    exp_into(x, out);
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::isnan(x[i])) {
            EXPECT_TRUE(std::isnan(out[i]));
        } else {
            EXPECT_EQ(out[i], std::exp(x[i])) << "x = " << x[i];
        }
    }
    Vector same = x;
    exp_into(same, same);
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!std::isnan(x[i]) && std::abs(x[i]) > 708.0) {
            EXPECT_EQ(same[i], std::exp(x[i])) << "x = " << x[i];
        }
    }
}

}  // namespace
}  // namespace pelun
