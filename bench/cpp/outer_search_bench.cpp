// How the outer search spends its inner fits on Poisson models of two shapes
// (112 yearly counts with s(year); 4,863 daily counts with s(time, k = 100) +
// s(temperature) + te(pm10, o3)), under three searches: the envelope gradient
// evaluated in full at every trial (the earlier search), the exact gradient
// evaluated in full, and the exact gradient with each trial's gradient and
// Hessian evaluated only once its value is accepted (the search as it is).
// Prints the last gradient max-norm and ρ̂ too.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "design/additive_design.hpp"
#include "fit/standard_problem.hpp"
#include "inner/pirls_impl.hpp"
#include "linalg/blas.hpp"

namespace {

using namespace pelun;
using Clock = std::chrono::steady_clock;

// The criterion with the envelope gradient alone: how ½·log|H| follows the
// working weights is left out, as in the earlier search.
class EnvelopeProblem final : public FitProblem {
public:
    // Gives the inner fit the same PIRLS settings that main gives the exact problem, so the two
    // problems differ only in how the criterion is formed.
    EnvelopeProblem(const Design& design, std::span<const double> y)
        : summary_{design.penalties, design.penalty_ranks, design.penalty_logdets, design.null_space_dim},
          y_(y),
          inner_{design.penalties, design.x, y, std::nullopt, std::nullopt, 50, 1e-9} {}
    // Counts every inner fit, including those made through criterion. The count only grows, so run
    // subtracts the value it read at the start.
    Result<InnerFitResult> inner_fit(std::span<const double> rho) const override {
        ++inner_fits_;
        return pirls(PoissonTraits{}, inner_, rho);
    }
    std::size_t inner_fits() const { return inner_fits_; }
    // One inner fit per call, then its score. A failed fit is passed on unchanged.
    Result<ScoreEval> criterion(std::span<const double> rho) const override {
        auto fit = inner_fit(rho);
        if (!fit) return fail(std::move(fit.error()));
        return score_from_inner_fit(PoissonTraits{}, *fit, rho, summary_, y_);
    }

private:
    PenaltySummary summary_;
    std::span<const double> y_;
    PirlsProblem inner_;
    // Mutable so that the const inner_fit can count.
    mutable std::size_t inner_fits_ = 0;
};

struct Data {
    Matrix x;
    Vector y;
    std::vector<TermSpec> terms;
};

// Yearly counts from 1851 on, with a fixed seed. The rate drops in a logistic step centred on 1890
// with scale 6, plus a slow sine. In 1851 it is exp(0.2 + 1.1/(1 + e^−6.5)) ≈ exp(1.298) ≈ 3.66.
Data counts() {
    std::mt19937 rng(1851);
    Data d{Matrix(112, 1), Vector(112), {CrTermSpec{0, 10}}};
    for (std::size_t i = 0; i < 112; ++i) {
        const double year = 1851.0 + static_cast<double>(i);
        const double rate = std::exp(0.2 + 1.1 / (1.0 + std::exp((year - 1890.0) / 6.0)) +
                                     0.15 * std::sin((year - 1851.0) / 9.0));
        d.x(i, 0) = year;
        d.y[i] = std::poisson_distribution<int>(rate)(rng);
    }
    return d;
}

Data deaths() {
    const std::size_t n = 4863;
    std::mt19937 rng(1987);
    std::normal_distribution<double> normal(0.0, 1.0);
    // Columns are time, temperature, pm10 and o3. The terms are cr on time with k = 100, cr on
    // temperature with k = 10, and a 5 × 5 tensor on pm10 and o3.
    Data d{Matrix(n, 4), Vector(n), {CrTermSpec{0, 100}, CrTermSpec{1, 10}, TensorTermSpec{2, 3, 5, 5}}};
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i);
        const double season = std::cos(2.0 * std::numbers::pi * t / 365.25);
        const double temp = 12.0 - 12.0 * season + 4.0 * normal(rng);
        const double pm10 = std::exp(3.3 + 0.25 * season + 0.45 * normal(rng));
        // The floor at 0.5 keeps o3 positive however large the noise.
        const double o3 = std::max(0.5, 20.0 - 12.0 * season + 0.05 * (pm10 - 27.0) + 6.0 * normal(rng));
        // The linear predictor stays near 4.75, so the mean counts are near exp(4.75) ≈ 116.
        const double eta = 4.75 - 0.08 * t / static_cast<double>(n) + 0.07 * season +
                           0.04 * std::sin(2.0 * std::numbers::pi * t / 900.0) + 0.0004 * (temp - 12.0) * (temp - 12.0) +
                           0.0006 * (pm10 - 27.0) + 0.0015 * (o3 - 20.0) + 0.00003 * (pm10 - 27.0) * (o3 - 20.0);
        d.x(i, 0) = t;
        d.x(i, 1) = temp;
        d.x(i, 2) = pm10;
        d.x(i, 3) = o3;
        d.y[i] = std::poisson_distribution<int>(std::exp(eta))(rng);
    }
    return d;
}

// Eager asks for the gradient and Hessian at every trial; Lazy leaves that to minimise_criterion.
enum class Search { Eager, Lazy };

// Runs one search from ρ = 0 with m entries and prints a table row: iterations, the inner fits
// this search used, wall time, convergence, criterion, gradient norm and ρ̂.
template <class Problem>
void run(const char* label, const Problem& problem, std::size_t m, Search search) {
    const std::size_t fits_before = problem.inner_fits();
    const auto start = Clock::now();
    Result<NewtonOutcome> outcome;
    if (search == Search::Lazy) {
        outcome = minimise_criterion(problem, Vector(m, 0.0));
    } else {
        // Wraps criterion_with_hessian so that newton_search gets the full evaluation at every
        // trial point.
        const HessianObjective eager = [&](const Vector& rho) { return problem.criterion_with_hessian(rho); };
        outcome = newton_search(eager, Vector(m, 0.0));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!outcome) {
        std::printf("| %s | error: %s | | | |\n", label, outcome.error().text.c_str());
        return;
    }
    // Prints at most four entries of ρ̂ and fills absent ones with 0, so any entries past the
    // fourth are not shown.
    std::printf("| %s | %zu | %zu | %.3f | %s | %.6f | %.3g | %.3f %.3f %.3f %.3f |\n", label, outcome->iterations,
                problem.inner_fits() - fits_before, seconds, outcome->converged ? "yes" : "no", outcome->value, outcome->grad_norm, outcome->rho[0], m > 1 ? outcome->rho[1] : 0.0, m > 2 ? outcome->rho[2] : 0.0, m > 3 ? outcome->rho[3] : 0.0);
}

}  // namespace

int main() {
    set_blas_single_threaded();
    std::printf("| search | outer iterations | inner fits | time (s) | converged | criterion | last gradient max-norm | rho |\n|---|---|---|---|---|---|---|---|\n");
    for (const auto& [name, make] : {std::pair{"counts", &counts}, std::pair{"deaths", &deaths}}) {
        const Data d = make();
        auto design = build_additive_design(d.terms, d.x);
        if (!design) {
            std::printf("%s: design failed: %s\n", name, design.error().text.c_str());
            return 1;
        }
        // m is the number of penalties and so the length of ρ.
        const std::size_t m = design->penalties.size(), n = d.y.size();
        const EnvelopeProblem envelope(*design, d.y);
        const StandardProblem<PoissonTraits> exact(
            PoissonTraits{}, *design, d.y, PirlsProblem{design->penalties, design->x, d.y, std::nullopt, std::nullopt, 50, 1e-9});
        std::printf("| **%s** (n = %zu, %zu penalties) | | | | | | | |\n", name, n, m);
        run("envelope gradient, every trial in full", envelope, m, Search::Eager);
        run("exact gradient, every trial in full", exact, m, Search::Eager);
        // The same exact problem serves two searches; the inner_fits difference in run keeps their
        // fit counts apart.
        run("exact gradient, lazy Hessians", exact, m, Search::Lazy);
    }
    return 0;
}
