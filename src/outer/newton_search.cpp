/*
 * Minimises a criterion over a parameter vector by damped Newton steps. Each iteration clamps the
 * Hessian to a positive definite matrix, solves for a direction, caps its size, then halves it
 * until the value drops enough. Objectives give a value first, plus a completion that yields the
 * gradient and Hessian, which is called only for an accepted trial. The HessianObjective overload
 * wraps a full evaluation into that form. score_with_hessian builds a Hessian from central
 * differences of gradients.
 */
#include "outer/newton_search.hpp"

#include <algorithm>
#include <cmath>

#include "linalg/lapack.hpp"

namespace pelun {

namespace {

// A ← (A + Aᵀ)/2 for a square A: each off-diagonal pair becomes its mean.
void symmetrise(Matrix& a) {
    for (std::size_t r = 0; r < a.rows(); ++r)
        for (std::size_t c = r + 1; c < a.cols(); ++c) {
            const double mean = 0.5 * (a(r, c) + a(c, r));
            a(r, c) = mean;
            a(c, r) = mean;
        }
}

constexpr double kGradientTolerance = 5e-7;
constexpr double kRelativeValueTolerance = 1e-7;
constexpr std::size_t kMaxIterations = 50;
constexpr double kMaxStep = 5.0;
constexpr double kSufficientDecrease = 1e-10;
constexpr double kShrink = 0.5;
// Halving from 1 gives alpha = 1, 1/2, …, 1/512 ≈ 0.00195. The next value, 1/1024, is below 0.001,
// so each iteration tries at most ten steps.
constexpr double kSmallestStepFactor = 0.001;
constexpr double kStallTolerance = 0.001;
constexpr double kEigenFloor = 1e-8;

// max(v, floor) that also replaces NaN by the floor.
double raise_to(double v, double floor) { return v >= floor ? v : floor; }

// Solves H⁺d = −g. Because the clamped H⁺ is positive definite, gᵀd < 0, so d points downhill.
Vector newton_direction(const Matrix& hessian, const Vector& gradient) {
    Vector negative_gradient(gradient.size());
    for (std::size_t i = 0; i < gradient.size(); ++i) negative_gradient[i] = -gradient[i];
    auto solved = lu_solve(make_positive_definite(hessian), negative_gradient);
    // A singular system falls back to steepest descent.
    return solved ? std::move(*solved) : negative_gradient;
}

}  // namespace

double max_abs(std::span<const double> v) {
    double largest = 0.0;
    for (const double x : v)
        if (std::abs(x) > largest) largest = std::abs(x);  // NaN compares false
    return largest;
}

Result<ScoreWithHessian> score_with_hessian(const GradientObjective& objective, const Vector& rho, double step) {
    auto centre = objective(rho);
    if (!centre) return fail(std::move(centre.error()));
    return score_with_hessian(objective, rho, std::move(*centre), step);
}

Result<ScoreWithHessian> score_with_hessian(const GradientObjective& objective, const Vector& rho,
                                            ScoreEval centre, double step) {
    const std::size_t m = rho.size();
    // The centre's value and gradient are kept as given. Only the Hessian comes from the 2m extra
    // gradient evaluations.
    ScoreWithHessian out{centre.value, std::move(centre.gradient), Matrix(m, m)};
    Vector shifted = rho;
    for (std::size_t i = 0; i < m; ++i) {
        shifted[i] = rho[i] + step;
        auto up = objective(shifted);
        if (!up) return fail(std::move(up.error()));
        shifted[i] = rho[i] - step;
        auto down = objective(shifted);
        if (!down) return fail(std::move(down.error()));
        shifted[i] = rho[i];
        // Column i is the whole gradient's central difference along eᵢ. For example, gradient
        // entries 3.0 and 1.0 at ρᵢ ± 1e-5 give 1e5.
        for (std::size_t r = 0; r < m; ++r)
            out.hessian(r, i) = (up->gradient[r] - down->gradient[r]) / (2.0 * step);
    }
    // Finite differences leave H(r, c) and H(c, r) slightly unequal, and averaging them returns a
    // symmetric matrix.
    symmetrise(out.hessian);
    return out;
}

Matrix make_positive_definite(Matrix hessian) {
    const std::size_t m = hessian.rows();
    if (m == 0) return hessian;
    if (m == 1) {
        hessian(0, 0) = raise_to(hessian(0, 0), kEigenFloor);
        return hessian;
    }
    symmetrise(hessian);
    const auto eigen = symmetric_eigen(hessian);
    if (!eigen) {
        for (std::size_t i = 0; i < m; ++i) hessian(i, i) = raise_to(hessian(i, i), kEigenFloor);
        return hessian;
    }
    // V · diag(λ⁺) · Vᵀ
    Matrix out(m, m);
    // Rebuilds Σₖ λₖ⁺ vₖvₖᵀ from the eigenvector columns. For example, eigenvalues −2 and 3 become
    // 1e-8 and 3, while the eigenvectors are unchanged.
    for (std::size_t k = 0; k < m; ++k) {
        const double lambda = raise_to(eigen->values[k], kEigenFloor);
        for (std::size_t r = 0; r < m; ++r) {
            const double scaled = lambda * eigen->vectors(r, k);
            for (std::size_t c = 0; c < m; ++c) out(r, c) += scaled * eigen->vectors(c, k);
        }
    }
    return out;
}

Result<NewtonOutcome> newton_search(const HessianObjective& objective, Vector rho_start,
                                    const InterruptCheck& interrupted) {
    // The full evaluation is done at once, and the completion hands back the stored result instead
    // of evaluating again.
    const PointObjective eager = [&](const Vector& rho) -> Result<CriterionPoint> {
        auto full = objective(rho);
        if (!full) return fail(std::move(full.error()));
        const double value = full->value;
        return CriterionPoint{value, [evaluated = std::move(*full)]() -> Result<ScoreWithHessian> { return evaluated; }};
    };
    return newton_search(eager, std::move(rho_start), interrupted);
}

Result<NewtonOutcome> newton_search(const PointObjective& objective, Vector rho_start,
                                    const InterruptCheck& interrupted) {
    const auto stop_requested = [&] { return interrupted && interrupted(); };
    if (stop_requested()) return fail(PelunError::interrupted(0));
    auto start_point = objective(rho_start);
    if (!start_point) return fail(std::move(start_point.error()));
    auto start = start_point->complete();
    if (!start) return fail(std::move(start.error()));
    ScoreWithHessian current = std::move(*start);
    Vector rho = std::move(rho_start);
    // Set to infinity so that the relative-change test cannot pass before any step has been
    // accepted.
    double previous_value = INFINITY;
    std::size_t k = 0;

    const auto outcome = [&](double grad_norm, bool converged) {
        return NewtonOutcome{rho, current.value, grad_norm, k, converged};
    };

    while (true) {
        const double f = current.value;
        const double grad_norm = max_abs(current.gradient);
        // The tolerance scales with |f|. For example, f = 100 gives a threshold of 5e-7 × 101 ≈
        // 5.05e-5.
        if (grad_norm < kGradientTolerance * (1.0 + std::abs(f))) return outcome(grad_norm, true);
        // previous_value is the value before the latest accepted step, so this compares successive
        // accepted values. The k > 2 condition requires three steps first.
        if (k > 2 && std::abs(f - previous_value) / std::max(std::abs(f), 1.0) < kRelativeValueTolerance)
            return outcome(grad_norm, true);
        // Each iteration costs several evaluations: the caller may stop between them.
        if (stop_requested()) return fail(PelunError::interrupted(k));

        Vector step = newton_direction(current.hessian, current.gradient);
        const double step_norm = max_abs(step);
        // Scales the whole step so that its largest entry is 5, which keeps its direction. For
        // example, a largest |sᵢ| of 20 multiplies every entry by 0.25.
        if (step_norm > kMaxStep)
            for (double& s : step) s *= kMaxStep / step_norm;
        ++k;

        // The required decrease is proportional to |f|. For f = 0, any strictly negative trial
        // value passes.
        const double threshold = f - kSufficientDecrease * std::abs(f);
        bool accepted = false;
        Vector trial_rho(rho.size());
        for (double alpha = 1.0; alpha >= kSmallestStepFactor; alpha *= kShrink) {
            for (std::size_t i = 0; i < rho.size(); ++i) trial_rho[i] = rho[i] + alpha * step[i];
            auto trial = objective(trial_rho);
            // Failed and non-finite trials are rejected like an increase; the
            // gradient and Hessian are evaluated only for a decrease.
            if (!trial || !std::isfinite(trial->value) || !(trial->value < threshold)) continue;
            auto completed = trial->complete();
            if (!completed) continue;
            previous_value = f;
            rho = trial_rho;
            current = std::move(*completed);
            accepted = true;
            break;
        }
        // No trial decreased f. Convergence is then judged by the looser 1e-3 gradient test,
        // applied to the gradient norm from this iteration's start.
        if (!accepted) return outcome(grad_norm, grad_norm < kStallTolerance * (1.0 + std::abs(f)));
        // This check comes after an accepted step, so the 50th accepted step fails even if the
        // next loop head would have met a stopping test.
        if (k == kMaxIterations) return fail(PelunError::not_converged(k, max_abs(current.gradient)));
    }
}

}  // namespace pelun
