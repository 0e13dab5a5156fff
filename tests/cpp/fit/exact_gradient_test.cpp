// The criterion's gradient for every PIRLS family is the derivative of its
// value: central differences of the value with full refits, at small and
// large smoothing parameters, with one penalty and with three.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "design/additive_design.hpp"
#include "design/cr_design.hpp"
#include "family/family.hpp"
#include "fit/standard_problem.hpp"
#include "inner/pirls_impl.hpp"

namespace pelun {
namespace {

// Pairs a family factory with the kind of response `simulate` must draw for it, so each quasi
// family is tested on the same kind of data as its base family.
struct FamilyCase {
    const char* name;
    Family (*family)();
    FamilyKind response;
};

// Three covariates on [0, 1] and a response of the family's kind whose mean
// follows a smooth additive log-mean (logit for the binary responses).
struct AdditiveData {
    Matrix x;
    Vector y;
    Vector w;
};

// Draws row by row: three covariates, then a weight in [0.5, 1.5), then the response. The weight
// is drawn whether or not a run uses it, so weighted and unweighted runs of one family see the
// same x and y.
AdditiveData simulate(FamilyKind kind, std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    AdditiveData d{Matrix(n, 3), Vector(n), Vector(n)};
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t c = 0; c < 3; ++c) d.x(i, c) = u(rng);
        // At x = (0.25, 0.5, 0), for example, η = 0.7·1 + 0 + 0.3·1 = 1.0, and a Poisson row then
        // has mean e².
        const double eta = 0.7 * std::sin(2 * M_PI * d.x(i, 0)) + 0.8 * (d.x(i, 1) - 0.5) * (d.x(i, 1) - 0.5) * 4.0 +
                           0.3 * std::cos(3.0 * d.x(i, 2));
        d.w[i] = 0.5 + u(rng);
        switch (kind) {
        case FamilyKind::Poisson:
            d.y[i] = std::poisson_distribution<int>(std::exp(1.0 + eta))(rng);
            break;
        case FamilyKind::Bernoulli:
            // The linear predictor is scaled by 1.5 before the logistic, which sharpens the
            // probabilities without changing their signs.
            d.y[i] = std::bernoulli_distribution(1.0 / (1.0 + std::exp(-1.5 * eta)))(rng) ? 1.0 : 0.0;
            break;
        case FamilyKind::Gamma:
            // Shape 2 with scale exp(η)/2 gives a mean of exactly exp(η).
            d.y[i] = std::gamma_distribution<double>(2.0, std::exp(eta) / 2.0)(rng);
            break;
        default: {  // inverse Gaussian-like positive response: a log-normal spread
            std::normal_distribution<double> noise(0.0, 0.5);
            d.y[i] = std::exp(eta + noise(rng));
        }
        }
    }
    return d;
}

const FamilyCase family_cases[] = {
    {"Poisson", &poisson_log, FamilyKind::Poisson},
    {"QuasiPoisson", &quasipoisson_log, FamilyKind::Poisson},
    {"Bernoulli", &bernoulli_logit, FamilyKind::Bernoulli},
    {"QuasiBinomial", &quasibinomial_logit, FamilyKind::Bernoulli},
    {"Gamma", &gamma_log, FamilyKind::Gamma},
    {"InverseGaussian", &inverse_gaussian_log, FamilyKind::InverseGaussian},
};

struct PenaltyCase {
    const char* name;
    std::size_t terms;  // 1: a single smooth; 3: three additive smooths
    // Each vector is one log smoothing-parameter point, with one entry per penalty. The values
    // reach from λ = e⁻² ≈ 0.14 to λ = e⁹ ≈ 8100.
    std::vector<Vector> rhos;
};

const PenaltyCase penalty_cases[] = {
    {"one penalty", 1, {{-2.0}, {1.0}, {5.0}, {9.0}}},
    {"three penalties", 3, {{-1.0, 2.0, 6.0}, {3.0, -2.0, 0.5}, {8.0, 8.0, -3.0}}},
};

// A single smooth uses only the first covariate with a basis of 10. Otherwise each of the three
// covariates gets its own cr term of basis 8.
Result<Design> design_of(const AdditiveData& d, std::size_t terms) {
    if (terms == 1) {
        Matrix first(d.x.rows(), 1);
        for (std::size_t i = 0; i < d.x.rows(); ++i) first(i, 0) = d.x(i, 0);
        return build_cr_design(first, 10);
    }
    const std::vector<TermSpec> specs{CrTermSpec{0, 8}, CrTermSpec{1, 8}, CrTermSpec{2, 8}};
    return build_additive_design(specs, d.x);
}

TEST(ExactGradient, EveryPirlsFamilyMatchesDifferencesOfTheRefittedValue) {
    // Central differences have O(h²) truncation error: about 1e-8 here, well inside the 1e-6
    // tolerance.
    const double h = 1e-4;
    for (const FamilyCase& fc : family_cases) {
        const AdditiveData d = simulate(fc.response, 400, 11);
        for (const bool weighted : {false, true}) {
            for (const PenaltyCase& pc : penalty_cases) {
                SCOPED_TRACE(std::string(fc.name) + ", " + pc.name + (weighted ? ", weighted" : ""));
                const auto design = design_of(d, pc.terms);
                ASSERT_TRUE(design.has_value()) << design.error().text;
                const auto weights = weighted ? std::optional<std::span<const double>>(d.w) : std::nullopt;
                const auto problem = make_standard_problem(fc.family(), *design, d.y, weights);
                ASSERT_TRUE(problem.has_value());
                for (const Vector& rho : pc.rhos) {
                    // `criterion` returns the value together with its gradient, so the analytic
                    // gradient is taken at the centre point only.
                    const auto at = (*problem)->criterion(rho);
                    ASSERT_TRUE(at.has_value());
                    for (std::size_t j = 0; j < rho.size(); ++j) {
                        Vector up = rho, down = rho;
                        up[j] += h;
                        down[j] -= h;
                        const auto f_up = (*problem)->criterion(up), f_down = (*problem)->criterion(down);
                        ASSERT_TRUE(f_up && f_down);
                        // The slope between ρ − h·e_j and ρ + h·e_j, each from its own refit.
                        const double numeric = (f_up->value - f_down->value) / (2.0 * h);
                        // The tolerance is relative when the slope is large: a slope of 50 allows
                        // 5.1e-5.
                        EXPECT_NEAR(at->gradient[j], numeric, 1e-6 * (1.0 + std::abs(numeric))) << "rho[" << j << "]";
                    }
                }
            }
        }
    }
}


// Counters filled by `search`, so the lazy and eager searches can be compared point for point.
struct SearchRecord {
    NewtonOutcome outcome;
    std::size_t points = 0;     // trial points whose value was evaluated
    std::size_t completed = 0;  // points completed with gradient and Hessian
    std::size_t inner_fits = 0;
};

// Runs `newton_search` from ρ = 0 in m dimensions. With `lazy` set, the objective supplies values
// with a deferred completion; otherwise every evaluation brings its gradient and Hessian at once.
SearchRecord search(const StandardProblem<PoissonTraits>& problem, std::size_t m, bool lazy) {
    SearchRecord record;
    const std::size_t fits_before = problem.inner_fits();
    Result<NewtonOutcome> outcome;
    if (lazy) {
        const PointObjective objective = [&](const Vector& rho) -> Result<CriterionPoint> {
            ++record.points;
            auto point = problem.criterion_point(rho);
            if (!point) return point;
            // The completion is moved out and captured by value, because `point->complete` is
            // reassigned just below. The wrapper counts only the completions the search actually
            // calls.
            auto complete = std::move(point->complete);
            point->complete = [&record, complete]() {
                ++record.completed;
                return complete();
            };
            return point;
        };
        outcome = newton_search(objective, Vector(m, 0.0));
    } else {
        const HessianObjective objective = [&](const Vector& rho) {
            ++record.points;
            // The eager objective completes every point it evaluates, so both counters rise
            // together.
            ++record.completed;
            return problem.criterion_with_hessian(rho);
        };
        outcome = newton_search(objective, Vector(m, 0.0));
    }
    EXPECT_TRUE(outcome.has_value());
    record.outcome = *outcome;
    // The problem's fit counter is cumulative, so only the difference belongs to this search.
    record.inner_fits = problem.inner_fits() - fits_before;
    return record;
}

// The search evaluates a trial's gradient and Hessian only when its value is
// accepted: a rejected trial costs one inner fit, and the search visits the
// same points, bit for bit, as when every trial is evaluated in full.
TEST(LazyHessian, RejectedTrialsCostOneInnerFitAndChangeNothing) {
    std::size_t rejections = 0;
    for (const unsigned seed : {21u, 22u, 23u, 24u}) {
        SCOPED_TRACE(seed);
        const AdditiveData d = simulate(FamilyKind::Poisson, 300, seed);
        const auto design = design_of(d, 3);
        ASSERT_TRUE(design.has_value());
        // One problem object serves both searches. Any difference between them can come only from
        // the objective.
        const StandardProblem<PoissonTraits> problem(
            PoissonTraits{}, *design, d.y, PirlsProblem{design->penalties, design->x, d.y, std::nullopt, std::nullopt, 50, 1e-9});
        const std::size_t m = 3;

        const SearchRecord lazy = search(problem, m, true);
        const SearchRecord eager = search(problem, m, false);
        // Exact equality: deferring the Hessian must not change any rounding along the search.
        EXPECT_EQ(lazy.outcome.rho, eager.outcome.rho);
        EXPECT_EQ(lazy.outcome.value, eager.outcome.value);
        EXPECT_EQ(lazy.outcome.grad_norm, eager.outcome.grad_norm);
        EXPECT_EQ(lazy.outcome.iterations, eager.outcome.iterations);
        EXPECT_EQ(lazy.outcome.converged, eager.outcome.converged);
        EXPECT_EQ(lazy.points, eager.points);

        // One fit per point's value, 2m more per completed point.
        EXPECT_EQ(lazy.inner_fits, lazy.points + 2 * m * lazy.completed);
        // With m = 3, each eager point costs 7 fits. A lazy search of 10 points with 8 completed
        // costs 10 + 48 = 58 fits, against 70 eager.
        EXPECT_EQ(eager.inner_fits, eager.points * (1 + 2 * m));
        rejections += lazy.points - lazy.completed;
    }
    // Without at least one rejected trial, the lazy and eager counts would coincide and the test
    // would prove nothing.
    EXPECT_GT(rejections, 0u) << "the cases must reach rejected trials";
}

}  // namespace
}  // namespace pelun
