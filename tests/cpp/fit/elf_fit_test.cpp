#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "design/cr_design.hpp"
#include "fit/elf_warm_start.hpp"
#include "inner/elf_inner_fit.hpp"
#include "inner/penalized_solve.hpp"
#include "linalg/blas.hpp"

namespace pelun {
namespace {

struct Data {
    Matrix x;
    Vector y;
};

Data heteroscedastic(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 1.0);
    Data d{Matrix(n, 1), Vector(n)};
    for (std::size_t i = 0; i < n; ++i) {
        const double x = u(rng);
        d.x(i, 0) = x;
        d.y[i] = std::sin(2 * M_PI * x) + (0.3 + 0.5 * x) * noise(rng);
    }
    return d;
}

// The residual quantile sits at sorted position round((n − 1)τ), halves away
// from zero: with an intercept-only fit the shifted start is that residual
// plus the mean. A design of one level (re) is only an intercept.
TEST(ElfWarmStart, ShiftsToTheResidualAtTheRoundedPosition) {
    struct Case {
        std::vector<double> y;
        double tau;
        std::size_t position;  // in the sorted responses
    };
    const std::vector<Case> cases = {
        {{4.0, 1.0, 3.0, 2.0}, 0.5, 2},                              // round(1.5) = 2
        {{7.0}, 0.3, 0},                                             // n = 1
        {{5, 3, 9, 1, 0, 2, 8, 4, 6, 10, 7.5}, 0.9, 9},              // round(9.0) = 9
        {{5, 3, 9, 1, 0, 2, 8, 4, 6, 10, 7.5}, 0.05, 1},             // round(0.5) = 1
    };
    for (const Case& c : cases) {
        const std::size_t n = c.y.size();
        Design design;
        design.x = Matrix(n, 1);
        for (std::size_t i = 0; i < n; ++i) design.x(i, 0) = 1.0;
        design.penalties = {Matrix(1, 1)};
        const auto start = elf_warm_start(design, c.y, std::nullopt, ElfParams{c.tau, 0.0, 0.0});
        ASSERT_TRUE(start);
        std::vector<double> sorted = c.y;
        std::sort(sorted.begin(), sorted.end());
        // The ridge moves the least-squares intercept by a relative 1e-7.
        EXPECT_NEAR(start->beta[0], sorted[c.position], 1e-5 * (1 + std::abs(sorted[c.position])))
            << "tau=" << c.tau << " n=" << n;
        EXPECT_EQ(start->lambda, start->sigma);
    }
}

// Frequency weights: the start of weighted rows is the start of the rows
// repeated, residual quantile and scale included.
TEST(ElfWarmStart, IntegerWeightsMatchRepeatedRows) {
    const std::vector<double> y = {0.5, 2.0, -1.0, 4.0, 3.0};
    const std::vector<double> w = {1, 3, 0, 2, 1};
    std::vector<double> repeated;
    for (std::size_t i = 0; i < y.size(); ++i)
        for (int k = 0; k < static_cast<int>(w[i]); ++k) repeated.push_back(y[i]);
    const auto intercept_design = [](std::size_t n) {
        Design design;
        design.x = Matrix(n, 1);
        for (std::size_t i = 0; i < n; ++i) design.x(i, 0) = 1.0;
        design.penalties = {Matrix(1, 1)};
        return design;
    };
    for (const double tau : {0.2, 0.5, 0.85}) {
        const auto weighted =
            elf_warm_start(intercept_design(y.size()), y, std::span<const double>(w), ElfParams{tau, 0.0, 0.0});
        const auto plain = elf_warm_start(intercept_design(repeated.size()), repeated, std::nullopt,
                                          ElfParams{tau, 0.0, 0.0});
        ASSERT_TRUE(weighted && plain);
        EXPECT_NEAR(weighted->beta[0], plain->beta[0], 1e-9) << tau;
        EXPECT_NEAR(weighted->sigma, plain->sigma, 1e-12) << tau;
    }
}

TEST(ElfWarmStart, ConstantResponseUsesTheScaleFloorAndUserValuesWin) {
    Design design;
    design.x = Matrix(5, 1);
    for (std::size_t i = 0; i < 5; ++i) design.x(i, 0) = 1.0;
    design.penalties = {Matrix(1, 1)};
    const std::vector<double> y(5, 2.5);
    const auto automatic = elf_warm_start(design, y, std::nullopt, ElfParams{0.5, 0.0, 0.0});
    ASSERT_TRUE(automatic);
    EXPECT_NEAR(automatic->sigma, 0.05 * std::sqrt(2 * M_PI * 1e-6) / (2 * std::log(2.0)), 1e-15);
    const auto user = elf_warm_start(design, y, std::nullopt, ElfParams{0.5, 2.0, 0.0});
    ASSERT_TRUE(user);
    EXPECT_EQ(user->sigma, 2.0);
    EXPECT_EQ(user->lambda, 2.0);
}

struct FitSetup {
    Data data;
    Design design;
    ElfStart start;
};

FitSetup setup(double tau, unsigned seed) {
    FitSetup s{heteroscedastic(400, seed), {}, {}};
    s.design = *build_cr_design(s.data.x, 10);
    s.start = *elf_warm_start(s.design, s.data.y, std::nullopt, ElfParams{tau, 0.0, 0.0});
    return s;
}

// At convergence the penalized gradient vanishes, Xᵀg = S_λβ: the ridge of
// the Newton system shapes the steps, not the fixed point.
TEST(ElfInnerFit, ConvergesToTheStationaryPoint) {
    const FitSetup s = setup(0.8, 1);
    const ElfProblem problem{s.design.penalties, s.design.x, s.data.y, std::nullopt,
                             ElfLoss{0.8, s.start.sigma, s.start.lambda}, s.start.beta};
    const Vector rho = {1.0};
    const auto fit = elf_inner_fit(problem, rho);
    ASSERT_TRUE(fit);
    EXPECT_TRUE(fit->converged);
    Vector g(s.data.y.size());
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = problem.loss.slopes(s.data.y[i] - fit->eta[i]).gradient;
    const Vector data_side = matvec_t(s.design.x, g);
    const Vector penalty_side = matvec(total_penalty(s.design.penalties, rho), fit->beta);
    for (std::size_t j = 0; j < data_side.size(); ++j) EXPECT_NEAR(data_side[j], penalty_side[j], 1e-7) << j;

    // Started at its own optimum, the fit takes one tiny step and stops.
    ElfProblem again = problem;
    again.beta_start = fit->beta;
    const auto refit = elf_inner_fit(again, rho);
    ASSERT_TRUE(refit);
    EXPECT_TRUE(refit->converged);
    EXPECT_EQ(refit->iterations, 1u);
}

// The fit of y + c is the fit of y moved by c, however far c moves it (the
// intercept is unpenalized).
TEST(ElfInnerFit, ShiftingTheResponseShiftsTheFit) {
    FitSetup s = setup(0.3, 4);
    const ElfLoss loss{0.3, s.start.sigma, s.start.lambda};
    const Vector rho = {6.0};  // a heavy penalty: a ridge in the fixed point would show most
    const ElfProblem problem{s.design.penalties, s.design.x, s.data.y, std::nullopt, loss, s.start.beta};
    const auto base = elf_inner_fit(problem, rho);
    ASSERT_TRUE(base);
    for (const double c : {1e3, 1e5}) {
        Vector shifted = s.data.y;
        for (double& v : shifted) v += c;
        Vector start = s.start.beta;
        start[0] += c;  // column 0 is the intercept
        const ElfProblem moved{s.design.penalties, s.design.x, shifted, std::nullopt, loss, start};
        const auto fit = elf_inner_fit(moved, rho);
        ASSERT_TRUE(fit);
        for (std::size_t i = 0; i < shifted.size(); ++i)
            EXPECT_NEAR(fit->eta[i] - c, base->eta[i], 1e-9 * c) << c << " " << i;
    }
}

TEST(ElfInnerFit, NoIterationsKeepsTheStartAndIsNotConverged) {
    const FitSetup s = setup(0.5, 2);
    ElfProblem problem{s.design.penalties, s.design.x, s.data.y, std::nullopt,
                       ElfLoss{0.5, s.start.sigma, s.start.lambda}, s.start.beta};
    problem.max_iter = 0;
    const auto fit = elf_inner_fit(problem, Vector{0.0});
    ASSERT_TRUE(fit);
    EXPECT_FALSE(fit->converged);
    EXPECT_EQ(fit->iterations, 0u);
    EXPECT_EQ(fit->beta, s.start.beta);
    EXPECT_EQ(fit->deviance, fit->wrss);
}

TEST(ElfInnerFit, RefusesInvalidLossParameters) {
    const FitSetup s = setup(0.5, 3);
    struct Case {
        ElfLoss loss;
        const char* message;
    };
    for (const Case& c : {Case{{1.0, 1.0, 1.0}, "ELF \u03c4 must be in (0, 1); got 1"},
                          Case{{0.5, 0.0, 1.0}, "ELF \u03c3 and \u03bb must be > 0; got \u03c3=0 \u03bb=1"},
                          Case{{0.5, 1.0, -2.0}, "ELF \u03c3 and \u03bb must be > 0; got \u03c3=1 \u03bb=-2"}}) {
        const ElfProblem problem{s.design.penalties, s.design.x, s.data.y, std::nullopt, c.loss, std::nullopt};
        const auto fit = elf_inner_fit(problem, Vector{0.0});
        ASSERT_FALSE(fit);
        EXPECT_EQ(fit.error().kind, ErrorKind::InvalidParameter);
        EXPECT_EQ(fit.error().text, c.message);
    }
}

}  // namespace
}  // namespace pelun
