// One Gaussian single-smooth fit at n = 10⁶ (cr, k = 20): the smoothing
// search and the final fit with every criterion evaluation summing the RSS
// over the data (as before) against the RSS expanded about the least-squares
// fit (one more pass over X when the problem is made, then O(p²) per
// evaluation). Both from the same design; the design build is timed apart.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <utility>

#include "bench_timing.hpp"
#include "design/cr_design.hpp"
#include "fit/standard_problem.hpp"
#include "inner/penalized_solve.hpp"
#include "linalg/blas.hpp"

namespace {

using namespace pelun;
using bench::median_seconds;

struct Outcome {
    Vector rho;
    Vector beta;
    double deviance = 0.0;
    std::size_t iterations = 0;
};

// The search from ρ = 0 and the final full fit, as the driver runs them.
Result<Outcome> fit(const Design& design, std::span<const double> y, GaussianProblem inner) {
    const StandardProblem<GaussianTraits> problem(GaussianTraits{}, design, y, std::move(inner));
    auto search = minimise_criterion(problem, Vector(design.penalties.size(), 0.0));
    if (!search) return fail(std::move(search.error()));
    auto final_fit = problem.inner_fit(search->rho);
    if (!final_fit) return fail(std::move(final_fit.error()));
    return Outcome{search->rho, final_fit->beta, final_fit->deviance, search->iterations};
}

// The problem as it was made before: cross-products only.
GaussianProblem summed_over_data(const Design& design, std::span<const double> y) {
    const Vector ones(y.size(), 1.0);
    WeightedCrossproducts cross = weighted_crossproducts(design.x, ones, y);
    return GaussianProblem{design.penalties, design.x, y, std::move(cross.xtwx), std::move(cross.xtwz)};
}

}  // namespace

int main() {
    set_blas_single_threaded();  // as inside the Python module

    const std::size_t n = 1'000'000, k = 20;
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.3);
    Matrix covariate(n, 1);
    Vector y(n);
    for (std::size_t i = 0; i < n; ++i) {
        covariate(i, 0) = uniform(rng);
        y[i] = std::sin(2.0 * M_PI * covariate(i, 0)) + noise(rng);
    }

    Result<Design> design = fail_invalid("not built");
    const double build_time = median_seconds(3, [&] { design = build_cr_design(covariate, k); });
    if (!design) {
        std::printf("design failed: %s\n", design.error().text.c_str());
        return 1;
    }

    Result<Outcome> before = fail_invalid("not run"), now = fail_invalid("not run");
    const auto [before_time, now_time] = bench::interleaved_medians(
        5, [&] { before = fit(*design, y, summed_over_data(*design, y)); },
        [&] {
            auto problem = make_gaussian_problem(design->penalties, design->x, y);
            if (problem) now = fit(*design, y, std::move(*problem));
        });
    if (!before || !now) {
        std::printf("fit failed\n");
        return 1;
    }

    // The set-up alone: cross-products, and cross-products with the expansion.
    double checksum = 0.0;
    const auto [cross_time, expanded_time] = bench::interleaved_medians(
        5, [&] { checksum += summed_over_data(*design, y).xtwy[0]; },
        [&] {
            auto problem = make_gaussian_problem(design->penalties, design->x, y);
            if (problem && problem->rss_expansion) checksum += problem->rss_expansion->pilot_rss;
        });

    double rho_change = 0.0, beta_change = 0.0, beta_size = 0.0;
    for (std::size_t j = 0; j < now->rho.size(); ++j)
        rho_change = std::max(rho_change, std::abs(now->rho[j] - before->rho[j]));
    for (std::size_t j = 0; j < now->beta.size(); ++j) {
        beta_change = std::max(beta_change, std::abs(now->beta[j] - before->beta[j]));
        beta_size = std::max(beta_size, std::abs(before->beta[j]));
    }
    std::printf("n = %zu, k = %zu, p = %zu; design build %.1f ms (median of 3)\n", n, k, design->x.cols(),
                build_time * 1e3);
    std::printf("search + final fit, RSS summed over the data:  %8.1f ms (%zu iterations)\n", before_time * 1e3,
                before->iterations);
    std::printf("search + final fit, RSS from the expansion:    %8.1f ms (%zu iterations)\n", now_time * 1e3,
                now->iterations);
    std::printf("ratio %.2f (medians of 5, in turns)\n", before_time / now_time);
    std::printf("set-up: cross-products %.1f ms, with the expansion %.1f ms (medians of 5, in turns; checksum %.6g)\n",
                cross_time * 1e3, expanded_time * 1e3, checksum);
    std::printf("|Δρ̂| = %.3g, max |Δβ| / max |β| = %.3g, deviance %.12g vs %.12g\n", rho_change,
                beta_change / beta_size, now->deviance, before->deviance);
    return 0;
}
