/*
 * Checks the fit hooks, an interrupt poll and an optional report, through every fit entry point.
 * `describe_non_convergence` is checked first, for each combination of failed parts. The three
 * entry points are run through one table against shared Poisson data, so the same assertions hold
 * for all. A hook that fires must end the fit with an Interrupted error and leave the report
 * untouched. A hook that never fires must change nothing in the result and must fill the report. A
 * separated binary fit checks that the report names the inner fit as the part that failed.
 */
#include "fit/fit_hooks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "design/cr_design.hpp"
#include "fit/additive_fit.hpp"
#include "fit/single_smooth_fit.hpp"
#include "fit/standard_driver.hpp"

namespace pelun {
namespace {

// Fields in order: search converged, final fit converged, iterations, last gradient max-norm. The
// norm prints with four significant figures, so 0.123446 becomes 1.234e-1.
TEST(DescribeNonConvergence, NamesEachPartThatFailed) {
    const struct {
        FitReport report;
        const char* text;
    } cases[] = {
        {{true, true, 6, 1e-9}, ""},
        {{false, true, 3, 0.123446},
         "the outer smoothing-parameter search did not converge (3 iterations, last gradient max-norm = 1.234e-1)"},
        {{true, false, 6, 1e-9}, "the final inner fit did not converge"},
        {{false, false, 1, 2.0},
         "the outer smoothing-parameter search did not converge (1 iterations, last gradient max-norm = 2.000e0); "
         "the final inner fit did not converge"},
    };
    // When both parts converged, the description is the empty string.
    for (const auto& c : cases) EXPECT_EQ(describe_non_convergence(c.report), c.text);
}

// Two covariates and a Poisson count with log-mean smooth in both.
struct Data {
    Matrix x;
    Vector y;
};

// The fixed seed gives every entry point identical data. At x = (0.25, 0), η = 2 and the mean
// count is e² ≈ 7.4.
Data poisson_data(std::size_t n) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Data d{Matrix(n, 2), Vector(n)};
    for (std::size_t i = 0; i < n; ++i) {
        d.x(i, 0) = u(rng);
        d.x(i, 1) = u(rng);
        const double eta = 1.0 + std::sin(2 * M_PI * d.x(i, 0)) + 0.5 * d.x(i, 1);
        d.y[i] = static_cast<double>(std::poisson_distribution<int>(std::exp(eta))(rng));
    }
    return d;
}

// A Poisson request of either kind on the data.
template <class Request>
Request poisson_request(const Data& d) {
    // Both request types are filled through the same three fields, so one template serves both.
    Request request;
    request.family_name = "poisson";
    request.x = d.x;
    request.y = d.y;
    return request;
}

// Every fit entry point with the same data, run with the given hooks.
using EntryPoint = std::function<Result<FittedGam>(const Data&, const FitHooks&)>;

const struct {
    const char* name;
    EntryPoint run;
} kEntryPoints[] = {
    {"fit_standard_family",
     [](const Data& d, const FitHooks& hooks) {
         auto design = build_cr_design(d.x, 8);
         // A design failure is turned into the fit's own error result rather than dereferenced.
         return design ? fit_standard_family(poisson_log(), std::move(*design), d.y, std::nullopt, std::nullopt, hooks)
                       : Result<FittedGam>(fail(design.error()));
     }},
    {"fit_single_smooth",
     [](const Data& d, const FitHooks& hooks) {
         auto request = poisson_request<FitRequest>(d);
         request.k = 8;
         // The single-smooth path needs a plan first. Its error is forwarded in the same way.
         auto plan = plan_single_smooth_fit(request);
         return plan ? fit_single_smooth(request, *plan, hooks) : Result<FittedGam>(fail(plan.error()));
     }},
    {"fit_additive_model",
     [](const Data& d, const FitHooks& hooks) {
         auto request = poisson_request<AdditiveFitRequest>(d);
         request.terms = {CrTermSpec{0, 8}, CrTermSpec{1, 6}};
         return fit_additive_model(request, hooks);
     }},
};

TEST(FitHooks, EveryEntryPointStopsWhenTheHookFires) {
    const Data d = poisson_data(300);
    for (const auto& entry : kEntryPoints) {
        int polls = 0;
        // Sentinel values: had the fit written a report, 99 would have been overwritten.
        FitReport report{true, true, 99, 9.0};
        // quiet at the start and before the first iteration, fires before the second
        const auto out = entry.run(d, {[&polls] { return ++polls > 2; }, &report});
        ASSERT_FALSE(out.has_value()) << entry.name;
        EXPECT_EQ(out.error().kind, ErrorKind::Interrupted) << entry.name;
        EXPECT_EQ(out.error().iters, 1u) << entry.name;
        EXPECT_EQ(polls, 3) << entry.name;
        EXPECT_EQ(report.iterations, 99u) << entry.name;  // no record, no report
    }
}

TEST(FitHooks, AHookThatNeverFiresLeavesTheRecordAsItWasAndReportsIt) {
    const Data d = poisson_data(300);
    for (const auto& entry : kEntryPoints) {
        // Empty hooks: no poll and no report.
        const auto plain = entry.run(d, {});
        int polls = 0;
        FitReport report;
        // The threshold is never reached, so the poll only counts.
        const auto hooked = entry.run(d, {[&polls] { return ++polls > 1000; }, &report});
        ASSERT_TRUE(plain && hooked) << entry.name;
        EXPECT_EQ(hooked->beta, plain->beta) << entry.name;
        EXPECT_EQ(hooked->rho, plain->rho) << entry.name;
        EXPECT_EQ(hooked->reml_value, plain->reml_value) << entry.name;
        EXPECT_EQ(hooked->n_iters, plain->n_iters) << entry.name;
        EXPECT_TRUE(plain->converged) << entry.name;
        // One poll at the start plus one before each iteration.
        EXPECT_EQ(static_cast<std::size_t>(polls), plain->n_iters + 1) << entry.name;
        EXPECT_TRUE(report.search_converged && report.final_fit_converged) << entry.name;
        EXPECT_EQ(report.iterations, plain->n_iters) << entry.name;
        // The reported gradient norm must be small relative to the criterion's size.
        EXPECT_LT(report.grad_norm, 1e-3 * (1.0 + std::abs(plain->reml_value))) << entry.name;
    }
}

TEST(FitHooks, ReportSaysWhichPartOfARecordDidNotConverge) {
    // Complete separation: the final inner fit runs off towards infinite
    // coefficients.
    Matrix x(100, 1);
    Vector y(100);
    for (std::size_t i = 0; i < 100; ++i) {
        x(i, 0) = static_cast<double>(i) / 99.0;
        // Rows with i ≥ 50 (x ≥ 50/99 ≈ 0.505) are 1 and the rest 0, so a threshold separates them
        // perfectly.
        y[i] = x(i, 0) > 0.5 ? 1.0 : 0.0;
    }
    auto design = build_cr_design(x, 10);
    ASSERT_TRUE(design.has_value());
    // Both flags start true, so a false can only come from the fit.
    FitReport report{true, true, 0, 0.0};
    const auto fit = fit_standard_family(bernoulli_logit(), std::move(*design), y, std::nullopt, std::nullopt, {{}, &report});
    ASSERT_TRUE(fit.has_value());
    EXPECT_FALSE(fit->converged);
    // The record's `converged` is the conjunction of the two reported parts.
    EXPECT_EQ(report.search_converged && report.final_fit_converged, fit->converged);
    EXPECT_FALSE(report.final_fit_converged);
    EXPECT_EQ(report.iterations, fit->n_iters);
}

}  // namespace
}  // namespace pelun
