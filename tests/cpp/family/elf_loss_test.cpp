#include "family/elf_loss.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace pelun {
namespace {

// The loss, its slopes and the deviance's zero, against direct formulas and
// central differences where the direct forms are exact enough.
TEST(ElfLoss, SlopesAreTheDerivativesOfTheLossOverSigma) {
    const ElfLoss loss{0.3, 0.7, 0.4};
    for (const double r : {-3.0, -0.5, 0.0, 0.2, 1.5, 4.0}) {
        const double direct = 0.4 * std::log1p(std::exp(r / 0.4)) - 0.7 * r;
        EXPECT_NEAR(loss.loss(r), direct, 1e-12) << r;
        const double h = 1e-5;
        const double first = (loss.loss(r + h) - loss.loss(r - h)) / (2 * h);
        const double second = (loss.loss(r + h) - 2 * loss.loss(r) + loss.loss(r - h)) / (h * h);
        const ElfLoss::Slopes s = loss.slopes(r);
        EXPECT_NEAR(s.gradient, first / 0.7, 1e-8) << r;
        EXPECT_NEAR(s.weight, second / 0.7, 1e-4) << r;
    }
    // Zero at r = λ·log((1 − τ)/τ), positive elsewhere.
    const double minimum = 0.4 * std::log(0.7 / 0.3);
    EXPECT_NEAR(loss.unit_deviance(minimum), 0.0, 1e-14);
    EXPECT_GT(loss.unit_deviance(minimum + 0.1), 0.0);
    EXPECT_GT(loss.unit_deviance(minimum - 0.1), 0.0);
}

// Far beyond the width the loss is the check loss, with no overflow, and the
// weight underflows to 0.
TEST(ElfLoss, LargeResidualsStayFiniteAndLinear) {
    const ElfLoss loss{0.25, 1.0, 1e-3};
    for (const double r : {-5.0, 5.0, -1e6, 1e6}) {
        const double check = r > 0 ? 0.25 * r : -0.75 * r;
        EXPECT_NEAR(loss.loss(r), check, 1e-12 * std::abs(r) + 1e-14) << r;
        EXPECT_TRUE(std::isfinite(loss.unit_deviance(r))) << r;
        EXPECT_LT(loss.slopes(r).weight, elf_weight_floor) << r;
    }
}

// exp(−d(r)/2 + κ) is a density in y: it integrates to 1.
TEST(ElfLoss, NormaliserMakesADensity) {
    for (const double tau : {0.1, 0.5, 0.8}) {
        const ElfLoss loss{tau, 0.6, 0.3};
        const double kappa = elf_log_normaliser(tau, 0.6, 0.3);
        double integral = 0.0;
        const double step = 1e-3;
        for (double r = -400.0; r < 400.0; r += step) integral += std::exp(-loss.unit_deviance(r) / 2 + kappa) * step;
        EXPECT_NEAR(integral, 1.0, 1e-7) << tau;
    }
}

}  // namespace
}  // namespace pelun
