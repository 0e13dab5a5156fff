// The fit problem of a shape family (negative binomial, scaled t, Tweedie):
// the criterion over the joint vector x = (ρ, shape coordinates) of a
// single-smooth design, its gradient and the Hessian of the Newton search.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "design/design.hpp"
#include "family/ocat_traits.hpp"
#include "family/shape_traits.hpp"
#include "fit/fit_problem.hpp"
#include "inner/ocat_newton.hpp"
#include "inner/pirls.hpp"
#include "linalg/cholesky_inverse.hpp"
#include "score/shape_criterion.hpp"
#include "score/weight_path.hpp"
#include "util/error.hpp"

namespace pelun {

// Steps of the finite differences: gradients from criterion values use
// 1e-5; Hessian columns from refitted gradients use 1e-4, whose own
// gradients carry the 1e-5 differences.
inline constexpr double shape_value_step = 1e-5;
inline constexpr double shape_refit_hessian_step = 1e-4;

// The inner fit of a shape family at fixed shape: PIRLS, or the full Newton
// fit of the ordered categorical family.
template <ShapeFamilyTraits F>
Result<InnerFitResult> shape_inner_fit(const F& family, const PirlsProblem& problem, std::span<const double> rho) {
    return pirls(family, problem, rho);
}
inline Result<InnerFitResult> shape_inner_fit(const OcatTraits& family, const PirlsProblem& problem,
                                              std::span<const double> rho) {
    return ocat_newton(family.params.thresholds, problem, rho);
}

// Borrows the design, the response, the weights and the offset (added to η
// in every inner fit), which must outlive it. `start` fixes what the
// coordinates do not (the number of categories).
template <ShapeFamilyTraits F>
class ShapeProblem final : public FitProblem {
public:
    // An inner fit and the family values it was run with.
    struct ShapeFit {
        InnerFitResult fit;
        F family;
    };

    ShapeProblem(F start, const Design& design, std::span<const double> y,
                 std::optional<std::span<const double>> weights,
                 std::optional<std::span<const double>> offset = std::nullopt)
        : start_(std::move(start)),
          penalties_{design.penalties, design.penalty_ranks, design.penalty_logdets, design.null_space_dim,
                     design.penalty_groups},
          y_(y),
          ones_(weights ? 0 : y.size(), 1.0),
          w_(weights ? *weights : std::span<const double>(ones_)),
          inner_{design.penalties, design.x, y, weights, std::nullopt, 50, 1e-9, offset} {}
    // w_ may point into ones_.
    ShapeProblem(const ShapeProblem&) = delete;
    ShapeProblem& operator=(const ShapeProblem&) = delete;

    // The family at the shape coordinates of x (x without its ρ).
    F family_at(std::span<const double> x) const { return start_.with_coordinates(x.subspan(1)); }

    // The adapter: the inner fit at ρ = x₀ with the family of the remaining
    // coordinates; its error is returned unchanged.
    Result<ShapeFit> fit_with_shape(std::span<const double> x) const {
        const F family = family_at(x);
        auto fit = shape_inner_fit(family, inner_, x.first(1));
        if (!fit) return fail(std::move(fit.error()));
        return ShapeFit{std::move(*fit), family};
    }

    Result<InnerFitResult> inner_fit(std::span<const double> x) const override {
        auto shaped = fit_with_shape(x);
        if (!shaped) return fail(std::move(shaped.error()));
        return std::move(shaped->fit);
    }

    // The joint score: the criterion at a refit, ∂/∂ρ by the envelope rule,
    // the shape components from the family's own derivatives where it has
    // them and by central differences of refitted values otherwise.
    Result<ScoreEval> criterion(std::span<const double> x) const override {
        return joint_score(Vector(x.begin(), x.end()));
    }

    // The value from one refit; the gradient (whose shape components may
    // refit again) and the Hessian only when the point is completed. The
    // Hessian's columns are differences of joint gradients refitted at
    // x ± 1e-4·eᵢ, then symmetrised; any failing evaluation fails the
    // completion. (Columns from gradients at the base's coefficients would
    // miss how β̂ moves with the Tweedie power: they overstate the curvature,
    // and for a response in large units the search crawled into its
    // iteration limit.)
    Result<CriterionPoint> criterion_point(const Vector& x) const override {
        auto shaped = fit_with_shape(x);
        if (!shaped) return fail(std::move(shaped.error()));
        const double value = frozen_score(*shaped, x).value;
        auto kept = std::make_shared<const ShapeFit>(std::move(*shaped));
        return CriterionPoint{value, [this, x, kept]() -> Result<ScoreWithHessian> {
                                  auto centre = joint_score_at(*kept, x);
                                  if (!centre) return fail(std::move(centre.error()));
                                  return complete_point(x, std::move(*centre));
                              }};
    }

    double hessian_step() const override { return shape_refit_hessian_step; }

    // The joint gradient at x from the base evaluation's inner fit, without
    // refitting: λ and the shape from x; β̂ᵀSβ̂, tr(H⁻¹S), μ̂, D and the
    // leverages of H from the base. The shape components carry ½·∂log|H|/∂s
    // through the working weights at μ̂. nullopt when the family's
    // derivatives are not finite there.
    std::optional<Vector> eval_grad_frozen_beta(const ShapeFit& base, const FrozenShapeScore& frozen,
                                                std::span<const double> leverages, std::span<const double> x) const
        requires HasAnalyticShapeGradient<F>
    {
        const F family = family_at(x);
        const double lambda = std::exp(x[0]);
        const double phi = family.dispersion();
        const auto shape = family.analytic_shape_gradient(y_, w_, base.fit.mu, lambda * frozen.q + base.fit.deviance,
                                                          static_cast<double>(penalties_.null_space_dim));
        if (!shape) return std::nullopt;
        const auto log_det = family.half_log_det_shape_gradient(base.fit.mu, w_, leverages);
        Vector gradient{0.5 * lambda * frozen.trace + lambda * frozen.q / (2.0 * phi) -
                        0.5 * static_cast<double>(penalties_.ranks[0])};
        for (std::size_t i = 0; i < shape->size(); ++i) {
            const double g = (*shape)[i] + log_det[i];
            if (!std::isfinite(g)) return std::nullopt;
            gradient.push_back(g);
        }
        return gradient;
    }

private:
    // The criterion at x from the inner fit there, with the family's wall.
    FrozenShapeScore frozen_score(const ShapeFit& shaped, std::span<const double> x) const {
        FrozenShapeScore score = frozen_shape_score(shaped.family, shaped.fit, x[0], penalties_, y_, w_);
        if constexpr (requires { F::coordinate_wall(x.subspan(1)); }) score.value += F::coordinate_wall(x.subspan(1));
        return score;
    }

    Result<double> refitted_value(const Vector& x) const {
        auto shaped = fit_with_shape(x);
        if (!shaped) return fail(std::move(shaped.error()));
        return frozen_score(*shaped, x).value;
    }

    Result<ScoreEval> joint_score(const Vector& x) const {
        auto shaped = fit_with_shape(x);
        if (!shaped) return fail(std::move(shaped.error()));
        return joint_score_at(*shaped, x);
    }

    // The joint score from the refit at x: ∂/∂ρ by the envelope rule plus
    // how ½·log|H| follows the working weights as ρ moves the fit.
    Result<ScoreEval> joint_score_at(const ShapeFit& shaped, const Vector& x) const {
        const FrozenShapeScore frozen = frozen_score(shaped, x);
        ScoreEval out{frozen.value, Vector(x.size(), 0.0)};
        out.gradient[0] = frozen.rho_gradient;
        // The leverages of H, formed once for the two gradients that read them.
        Vector leverages;
        if constexpr (HasAnalyticShapeGradient<F>) leverages = row_quadratic_forms(inner_.x, shaped.fit.chol);
        if constexpr (HasWeightSlopes<F>) {
            const auto path = weight_path_terms(shaped.family, inner_.x, y_, w_, inner_.penalties,
                                                std::span<const double>(x).first(1), shaped.fit, leverages);
            if (path) out.gradient[0] += (*path)[0];
        }
        if constexpr (HasAnalyticShapeGradient<F>) {
            if (auto analytic = eval_grad_frozen_beta(shaped, frozen, leverages, x)) {
                for (std::size_t i = 1; i < x.size(); ++i) out.gradient[i] = (*analytic)[i];
                return out;
            }
        }
        Vector shifted = x;
        for (std::size_t i = 1; i < x.size(); ++i) {
            shifted[i] = x[i] + shape_value_step;
            auto up = refitted_value(shifted);
            if (!up) return fail(std::move(up.error()));
            shifted[i] = x[i] - shape_value_step;
            auto down = refitted_value(shifted);
            if (!down) return fail(std::move(down.error()));
            shifted[i] = x[i];
            out.gradient[i] = (*up - *down) / (2.0 * shape_value_step);
        }
        return out;
    }

    F start_;
    PenaltySummary penalties_;
    std::span<const double> y_;
    Vector ones_;                // the unit weights when none were given
    std::span<const double> w_;  // the prior weights, or ones_
    PirlsProblem inner_;
};

}  // namespace pelun
