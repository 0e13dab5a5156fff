/*
 * Tests a Newton minimiser and its helpers. score_with_hessian turns a gradient objective into
 * value, gradient and a finite-difference Hessian. make_positive_definite symmetrises a matrix and
 * raises small or NaN eigenvalues to 1e-8. newton_search steps with that matrix, caps each step at
 * max-norm 5, and runs a line search of up to ten trials. It stops on a small gradient or a small
 * relative change, and fails after 50 iterations or when its interrupt hook fires. Objectives here
 * count their calls or record each trial point, so the tests can check the order and number of
 * evaluations.
 */
#include "outer/newton_search.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace pelun {
namespace {

// f(ρ) = Σ cᵢ (ρᵢ − tᵢ)² + κ·(ρ₀ − t₀)⁴ with its exact gradient.
GradientObjective quartic_bowl(Vector target, Vector curvature, double quartic, int* calls = nullptr) {
    // The lambda copies target, curvature and the quartic weight, so the objective outlives the
    // caller's vectors. rho must be non-empty, because component 0 is read unconditionally, and no
    // longer than target and curvature.
    return [=](const Vector& rho) -> Result<ScoreEval> {
        // With a null pointer the evaluation is simply not counted.
        if (calls) ++*calls;
        ScoreEval out{0.0, Vector(rho.size())};
        for (std::size_t i = 0; i < rho.size(); ++i) {
            const double d = rho[i] - target[i];
            out.value += curvature[i] * d * d;
            out.gradient[i] = 2.0 * curvature[i] * d;
        }
        // Only component 0 gets the quartic term, which makes ρ₀ the one non-quadratic direction,
        // so a Newton step is not exact there. The bowl test allows 1e-3 in ρ₀ but 1e-6 in the
        // others.
        const double d0 = rho[0] - target[0];
        // The constant 1 puts the minimum value at 1, which the bowl test checks to 1e-8.
        out.value += quartic * d0 * d0 * d0 * d0 + 1.0;
        out.gradient[0] += 4.0 * quartic * d0 * d0 * d0;
        return out;
    };
}

// Each evaluation runs score_with_hessian on g at that point, so one Hessian evaluation costs
// several gradient calls.
HessianObjective with_hessian(GradientObjective g) {
    return [g](const Vector& rho) { return score_with_hessian(g, rho); };
}

TEST(ScoreWithHessian, CentralDifferencesOfTheGradient) {
    // f = ρ₀²ρ₁ + exp(ρ₁): Hessian [[2ρ₁, 2ρ₀], [2ρ₀, exp(ρ₁)]].
    const GradientObjective f = [](const Vector& r) -> Result<ScoreEval> {
        return ScoreEval{r[0] * r[0] * r[1] + std::exp(r[1]), {2 * r[0] * r[1], r[0] * r[0] + std::exp(r[1])}};
    };
    // At (0.7, −0.3) the exact Hessian has 2ρ₁ = −0.6 and exp(−0.3) on the diagonal and 2ρ₀ = 1.4
    // off it. Both off-diagonal entries must match 1.4, so the result is symmetric.
    const auto out = score_with_hessian(f, {0.7, -0.3});
    ASSERT_TRUE(out.has_value());
    EXPECT_NEAR(out->hessian(0, 0), -0.6, 1e-8);
    EXPECT_NEAR(out->hessian(0, 1), 1.4, 1e-8);
    EXPECT_NEAR(out->hessian(1, 0), 1.4, 1e-8);
    EXPECT_NEAR(out->hessian(1, 1), std::exp(-0.3), 1e-8);
    EXPECT_EQ(out->gradient.size(), 2u);
}

TEST(ScoreWithHessian, PassesOnTheFirstFailure) {
    int calls = 0;
    const GradientObjective f = [&](const Vector& r) -> Result<ScoreEval> {
        ++calls;
        // Any point left of 0 fails, so at ρ = 0 the centre evaluation succeeds while a probe on
        // the negative side fails.
        if (r[0] < 0) return fail(PelunError::singular_system("PIRLS factor: x"));
        return ScoreEval{0.0, {0.0}};
    };
    const auto out = score_with_hessian(f, {0.0});
    ASSERT_FALSE(out.has_value());
    // The error text comes back unchanged. With one coordinate, three gradient calls are made in
    // all.
    EXPECT_EQ(out.error().text, "PIRLS factor: x");
    EXPECT_EQ(calls, 3);
}

TEST(MakePositiveDefinite, RaisesSmallEigenvalues) {
    // Both −3 and NaN are replaced by the floor 1e-8, a positive 4 is kept, and an empty matrix
    // gives an empty one.
    EXPECT_EQ(make_positive_definite(Matrix::from_rows({{-3}}))(0, 0), 1e-8);
    EXPECT_EQ(make_positive_definite(Matrix::from_rows({{std::nan("")}}))(0, 0), 1e-8);
    EXPECT_EQ(make_positive_definite(Matrix::from_rows({{4}}))(0, 0), 4);
    EXPECT_TRUE(make_positive_definite(Matrix()).empty());
    // eigenvalues 3 and -1 with eigenvectors (1, 1)/√2 and (1, -1)/√2
    const Matrix fixed = make_positive_definite(Matrix::from_rows({{1, 2}, {2, 1}}));
    // Rebuild from the eigenpairs: 3·vvᵀ with v = (1, 1)/√2 gives 1.5 everywhere. The raised
    // 1e-8·wwᵀ with w = (1, −1)/√2 then adds 0.5e-8 on the diagonal and subtracts it off the
    // diagonal.
    const double hi = 3.0 / 2, lo = 1e-8 / 2;
    EXPECT_NEAR(fixed(0, 0), hi + lo, 1e-12);
    EXPECT_NEAR(fixed(0, 1), hi - lo, 1e-12);
    EXPECT_NEAR(fixed(1, 0), hi - lo, 1e-12);
    // an already positive definite matrix is reproduced
    const Matrix spd = make_positive_definite(Matrix::from_rows({{2, 0.5}, {0.5, 1}}));
    EXPECT_NEAR(spd(0, 0), 2, 1e-12);
    EXPECT_NEAR(spd(0, 1), 0.5, 1e-12);
    EXPECT_NEAR(spd(1, 1), 1, 1e-12);
}

TEST(MakePositiveDefinite, SymmetrisesFirst) {
    // The lower 0 and upper 1 average to 0.5. The symmetrised [[2, 0.5], [0.5, 2]] has eigenvalues
    // 2.5 and 1.5, so no eigenvalue is raised.
    const Matrix fixed = make_positive_definite(Matrix::from_rows({{2, 1}, {0, 2}}));
    EXPECT_NEAR(fixed(0, 1), 0.5, 1e-12);
    EXPECT_NEAR(fixed(1, 0), 0.5, 1e-12);
}

TEST(NewtonSearch, FindsTheMinimumOfASmoothBowl) {
    // Three coordinates with different curvatures, started at the origin. The search must report
    // convergence after at least one iteration.
    const auto out = newton_search(with_hessian(quartic_bowl({1.5, -2.0, 0.25}, {1.0, 3.0, 0.5}, 0.2)),
                                   Vector(3, 0.0));
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->converged);
    EXPECT_NEAR(out->rho[0], 1.5, 1e-3);
    EXPECT_NEAR(out->rho[1], -2.0, 1e-6);
    EXPECT_NEAR(out->rho[2], 0.25, 1e-6);
    EXPECT_NEAR(out->value, 1.0, 1e-8);
    EXPECT_GT(out->iterations, 0u);
}

TEST(NewtonSearch, StopsAtOnceWhenTheStartIsStationary) {
    // A zero gradient at the start ends the search before any iteration, and ρ stays exactly at
    // the start.
    const auto out = newton_search(with_hessian(quartic_bowl({0.0}, {1.0}, 0.0)), {0.0});
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->converged);
    EXPECT_EQ(out->iterations, 0u);
    EXPECT_EQ(out->rho, Vector{0.0});
}

TEST(NewtonSearch, CapsTheStepAtMaxNormFive) {
    // A quadratic with minimum at 12: the first trial is at 5, not 12.
    std::vector<double> trials;
    const GradientObjective bowl = quartic_bowl({12.0}, {1.0}, 0.0);
    // trials[0] is the start evaluation and trials[1] the first line-search trial.
    const HessianObjective recorded = [&](const Vector& rho) {
        trials.push_back(rho[0]);
        return score_with_hessian(bowl, rho);
    };
    // At 0 the gradient is −24 and the Hessian 2, so the full Newton step is +12, shrunk by the
    // cap to 5.
    const auto out = newton_search(recorded, {0.0});
    ASSERT_TRUE(out.has_value());
    ASSERT_GE(trials.size(), 2u);
    EXPECT_NEAR(trials[1], 5.0, 1e-9);
    EXPECT_NEAR(out->rho[0], 12.0, 1e-6);
}

TEST(NewtonSearch, TakesTheNegativeGradientStepForAnIndefiniteHessian) {
    // f = -ρ² + ρ⁴/4 near 0.1 has negative curvature; the 1×1 Hessian is raised
    // to 1e-8, so the step is -g·1e8, capped at 5.
    std::vector<double> trials;
    const GradientObjective f = [](const Vector& r) -> Result<ScoreEval> {
        return ScoreEval{-r[0] * r[0] + std::pow(r[0], 4) / 4, {-2 * r[0] + std::pow(r[0], 3)}};
    };
    const HessianObjective recorded = [&](const Vector& rho) {
        trials.push_back(rho[0]);
        return score_with_hessian(f, rho);
    };
    // At 0.1, g = −0.2 + 0.001 = −0.199 and H = −2 + 0.03 = −1.97. Raising H to 1e-8 makes the
    // step 0.199e8, which the cap cuts to 5, giving a trial at 5.1. The search then settles at a
    // minimum ±√2, where ρ³ = 2ρ.
    const auto out = newton_search(recorded, {0.1});
    ASSERT_TRUE(out.has_value());
    EXPECT_NEAR(trials[1], 5.1, 1e-9);
    EXPECT_NEAR(std::abs(out->rho[0]), std::sqrt(2.0), 1e-4);
}

TEST(NewtonSearch, LineSearchFailureKeepsThePointAndCountsTheIteration) {
    // Every trial point fails or is non-finite: ten trials, then stop.
    int trials = 0;
    const HessianObjective f = [&](const Vector& rho) -> Result<ScoreWithHessian> {
        // The start gives f = 1, g = 1 and H = 1. Trial calls then cycle through NaN, infinity and
        // an error. The test expects an error at a trial point to count as a rejected trial, not
        // to end the search.
        if (rho[0] == 0.0) return ScoreWithHessian{1.0, {1.0}, Matrix::from_rows({{1.0}})};
        ++trials;
        if (trials % 3 == 0) return fail(PelunError::singular_system("trial"));
        return ScoreWithHessian{trials % 3 == 1 ? std::nan("") : INFINITY, {0.0}, Matrix(1, 1)};
    };
    const auto out = newton_search(f, {0.0});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(trials, 10);
    EXPECT_EQ(out->rho, Vector{0.0});
    EXPECT_EQ(out->iterations, 1u);
    EXPECT_FALSE(out->converged);  // |g| = 1 is above 0.001·(1 + |f|)
    EXPECT_EQ(out->value, 1.0);
}

TEST(NewtonSearch, LineSearchFailureNearAStationaryPointCountsAsConverged) {
    const HessianObjective f = [&](const Vector& rho) -> Result<ScoreWithHessian> {
        // At the start |g| = 1e-4, which is below 0.001·(1 + 1) = 0.002. Every trial scores 2
        // against the start's 1, so no step is accepted.
        if (rho[0] == 0.0) return ScoreWithHessian{1.0, {1e-4}, Matrix::from_rows({{1.0}})};
        return ScoreWithHessian{2.0, {0.0}, Matrix(1, 1)};
    };
    const auto out = newton_search(f, {0.0});
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->converged);
}

TEST(NewtonSearch, RelativeChangeStopNeedsThreeSteps) {
    // Each step lowers f by a relative 1e-9 but the gradient stays large: only
    // the relative-change test can stop the search, and only once k > 2.
    int step = 0;
    const HessianObjective f = [&](const Vector& rho) -> Result<ScoreWithHessian> {
        (void)rho;
        // Successive calls give 100, 100 − 1e-7 and so on. The gradient 1 stays above 0.001·(1 +
        // 100) ≈ 0.1, so the gradient test never stops the search.
        const double value = 100.0 - 1e-7 * step++;
        return ScoreWithHessian{value, {1.0}, Matrix::from_rows({{1.0}})};
    };
    const auto out = newton_search(f, {0.0});
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->converged);
    EXPECT_EQ(out->iterations, 3u);
}

TEST(NewtonSearch, FiftyStepsWithoutConvergenceIsAnError) {
    // Always improving by a relative 1e-5, gradient never small.
    int step = 0;
    const HessianObjective f = [&](const Vector&) -> Result<ScoreWithHessian> {
        // Each call shrinks the value by a factor 0.99999. The reported grad_norm 2.0 is the
        // largest absolute entry, |−2|, not the Euclidean norm of about 2.016.
        const double value = 1000.0 * std::pow(0.99999, step++);
        return ScoreWithHessian{value, {0.25, -2.0}, Matrix::identity(2)};
    };
    const auto out = newton_search(f, {0.0, 0.0});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, ErrorKind::NotConverged);
    EXPECT_EQ(out.error().iters, 50u);
    EXPECT_EQ(out.error().grad_norm, 2.0);
    // The display prints 2.0 as 2.000e0.
    EXPECT_EQ(out.error().display(), "solver did not converge after 50 iterations (last grad norm = 2.000e0)");
}

TEST(NewtonSearch, ErrorAtTheStartIsReturned) {
    // A failing start evaluation becomes the search's error, with its text intact.
    const HessianObjective f = [](const Vector&) -> Result<ScoreWithHessian> {
        return fail(PelunError::singular_system("PIRLS factor: boom"));
    };
    const auto out = newton_search(f, {0.0});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().text, "PIRLS factor: boom");
}

// A hook that answers false to its first `quiet` polls and true after;
// `polls` counts every call.
InterruptCheck fires_after(int quiet, int& polls) {
    // polls is captured by reference, so the caller's counter must outlive the hook.
    return [quiet, &polls] { return ++polls > quiet; };
}

// Always improving by a relative 1e-5 with a large gradient: every iteration
// accepts its first trial, so evaluations = 1 + iterations.
HessianObjective endless_descent(int& evaluations) {
    // The call counter doubles as the exponent, so each evaluation is lower than the last,
    // whatever point is asked for.
    return [&evaluations](const Vector&) -> Result<ScoreWithHessian> {
        const double value = 1000.0 * std::pow(0.99999, evaluations++);
        return ScoreWithHessian{value, {0.25, -2.0}, Matrix::identity(2)};
    };
}

struct InterruptCase {
    int quiet_polls;          // polls answered false before the hook fires
    std::size_t iterations;   // iterations completed when the search stops
    int evaluations;          // objective calls made before it stops
};

class NewtonSearchInterrupt : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(NewtonSearchInterrupt, StopsAtThePollThatFiresWithTheIterationsDone) {
    // Polls come before the start evaluation and before each iteration's trials.
    const InterruptCase c = GetParam();
    int polls = 0, evaluations = 0;
    const auto out = newton_search(endless_descent(evaluations), {0.0, 0.0}, fires_after(c.quiet_polls, polls));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, ErrorKind::Interrupted);
    EXPECT_EQ(out.error().iters, c.iterations);
    EXPECT_EQ(evaluations, c.evaluations);
    EXPECT_EQ(polls, c.quiet_polls + 1);  // not asked again once it fired
}

// Polls come before the start evaluation and before each iteration. So q quiet polls (q ≥ 1) allow
// the start evaluation plus q − 1 iterations: q = 4 stops with 3 iterations and 4 evaluations. q =
// 50 stops just before the 50th iteration, ahead of the 50-iteration limit.
INSTANTIATE_TEST_SUITE_P(Polls, NewtonSearchInterrupt,
                         ::testing::Values(InterruptCase{0, 0, 0}, InterruptCase{1, 0, 1},
                                           InterruptCase{2, 1, 2}, InterruptCase{4, 3, 4},
                                           InterruptCase{50, 49, 50}),
                         [](const auto& info) { return "quiet" + std::to_string(info.param.quiet_polls); });

// Four objectives that end in different ways must give identical results with a hook that answers
// false to all 1000 polls it could get: a converged bowl, a stationary start, a failed line search
// and a relative-change stop.
TEST(NewtonSearch, AHookThatNeverFiresChangesNothing) {
    int step = 0;
    const HessianObjective line_search_fails = [](const Vector& rho) -> Result<ScoreWithHessian> {
        if (rho[0] == 0.0) return ScoreWithHessian{1.0, {1.0}, Matrix::from_rows({{1.0}})};
        return ScoreWithHessian{2.0, {0.0}, Matrix(1, 1)};
    };
    const HessianObjective relative_stop = [&step](const Vector&) -> Result<ScoreWithHessian> {
        return ScoreWithHessian{100.0 - 1e-7 * step++, {1.0}, Matrix::from_rows({{1.0}})};
    };
    const struct {
        const char* name;
        HessianObjective objective;
        Vector start;
    } cases[] = {
        {"bowl", with_hessian(quartic_bowl({1.5, -2.0, 0.25}, {1.0, 3.0, 0.5}, 0.2)), Vector(3, 0.0)},
        {"stationary start", with_hessian(quartic_bowl({0.0}, {1.0}, 0.0)), {0.0}},
        {"line search fails", line_search_fails, {0.0}},
        {"relative change", relative_stop, {0.0}},
    };
    for (const auto& c : cases) {
        // relative_stop keeps its count in step, so step is reset before each run to give both
        // runs the same sequence of values.
        step = 0;
        const auto plain = newton_search(c.objective, c.start);
        step = 0;
        int polls = 0;
        const auto hooked = newton_search(c.objective, c.start, fires_after(1000, polls));
        ASSERT_TRUE(plain && hooked) << c.name;
        EXPECT_EQ(hooked->rho, plain->rho) << c.name;
        EXPECT_EQ(hooked->value, plain->value) << c.name;
        EXPECT_EQ(hooked->grad_norm, plain->grad_norm) << c.name;
        EXPECT_EQ(hooked->iterations, plain->iterations) << c.name;
        EXPECT_EQ(hooked->converged, plain->converged) << c.name;
        // once at the start and once per iteration begun
        EXPECT_EQ(static_cast<std::size_t>(polls), plain->iterations + 1) << c.name;
    }
}

TEST(MaxAbs, IgnoresNaN) {
    // NaN entries are skipped, so {1, NaN, −3} gives 3, and an empty vector gives 0.
    EXPECT_EQ(max_abs(Vector{1.0, std::nan(""), -3.0}), 3.0);
    EXPECT_EQ(max_abs(Vector{}), 0.0);
}

}  // namespace
}  // namespace pelun
