// Timings of the inner fit's hot spots on a large single-smooth problem: the
// weighted cross-products XᵀWX and one complete Poisson PIRLS fit.
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench_timing.hpp"
#include "design/cr_design.hpp"
#include "family/family.hpp"
#include "inner/penalized_solve.hpp"
#include "inner/pirls.hpp"
#include "linalg/blas.hpp"

namespace {

using pelun::bench::median_seconds;

}  // namespace

// Builds one Poisson single-smooth problem at n = 10⁶ with k = 10, then times two things on its
// design: seven weighted cross-product passes with made-up weights, and five complete PIRLS fits
// at one fixed ρ.
int main() {
    using namespace pelun;
    set_blas_single_threaded();  // as inside the Python module

    const std::size_t n = 1'000'000, k = 10;
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    Matrix covariate(n, 1);
    Vector y(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = uniform(rng);
        covariate(i, 0) = t;
        // Each count is Poisson with mean exp(1 + sin 6t), so the log mean runs from 0 to 2; t =
        // 0, for example, gives a mean of e ≈ 2.72.
        y[i] = std::poisson_distribution<int>(std::exp(1.0 + std::sin(6.0 * t)))(rng);
    }
    auto design = build_cr_design(covariate, k);
    if (!design) {
        std::printf("design failed: %s\n", design.error().text.c_str());
        return 1;
    }
    const Matrix& x = design->x;
    const std::size_t p = x.cols();

    // Weights lie in [0.5, 1.5), so every one is positive. They are drawn after the covariate from
    // the same generator, so a run always sees the same values.
    Vector w(n), z(n);
    for (std::size_t i = 0; i < n; ++i) {
        w[i] = 0.5 + uniform(rng);
        z[i] = uniform(rng);
    }
    // Declared outside the timed lambda and passed to each call, so whatever it holds carries over
    // from one repeat to the next.
    Matrix scratch;
    double checksum = 0.0;
    const double cross_time = median_seconds(7, [&] {
        const WeightedCrossproducts cross = weighted_crossproducts(x, w, z, scratch);
        checksum += cross.xtwx(0, 0);
    });

    // Fits the real Poisson counts y, not the made-up w and z above, with ρ holding a single zero.
    const PirlsProblem problem{.penalties = design->penalties, .x = x, .y = y};
    const std::vector<double> rho = {0.0};
    std::size_t iterations = 0;
    bool converged = false, failed = false;
    // A failure only sets the flag, because returning from the lambda cannot stop median_seconds;
    // the remaining repeats still run.
    const double fit_time = median_seconds(5, [&] {
        auto fit = pirls(poisson_log(), problem, rho);
        if (!fit) {
            failed = true;
            return;
        }
        // These keep the values from the last repeat, not from the median one.
        iterations = fit->iterations;
        converged = fit->converged;
        checksum += fit->deviance;
    });
    if (failed) {
        std::printf("PIRLS failed\n");
        return 1;
    }

    std::printf("n = %zu, p = %zu\n", n, p);
    std::printf("weighted_crossproducts: %.2f ms (median of 7)\n", cross_time * 1e3);
    std::printf("Poisson PIRLS fit:      %.2f ms (median of 5), %zu iterations, converged = %s\n",
                fit_time * 1e3, iterations, converged ? "true" : "false");
    std::printf("per iteration:          %.2f ms\n", fit_time * 1e3 / static_cast<double>(iterations));
    std::printf("(checksum %.6g)\n", checksum);
    return 0;
}
