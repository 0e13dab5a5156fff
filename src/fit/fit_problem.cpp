/*
 * Evaluates the criterion once per point and defers the finite-difference Hessian to the point's
 * complete() call, so the Hessian is built only when asked for. criterion_with_hessian and
 * minimise_criterion both go through the virtual criterion_point, so a problem that overrides it
 * changes both.
 */
#include "fit/fit_problem.hpp"

#include <utility>

namespace pelun {

Result<ScoreWithHessian> FitProblem::complete_point(const Vector& params, ScoreEval centre) const {
    const GradientObjective score = [&](const Vector& at) { return criterion(at); };
    return score_with_hessian(score, params, std::move(centre), hessian_step());
}

Result<CriterionPoint> FitProblem::criterion_point(const Vector& params) const {
    auto centre = criterion(params);
    if (!centre) return fail(std::move(centre.error()));
    const double value = centre->value;
    // The completion captures params and the evaluated centre by value but the problem through
    // this, so the problem must outlive every returned point.
    return CriterionPoint{value, [this, params, evaluated = std::move(*centre)]() {
                              return complete_point(params, evaluated);
                          }};
}

Result<ScoreWithHessian> FitProblem::criterion_with_hessian(const Vector& params) const {
    auto point = criterion_point(params);
    if (!point) return fail(std::move(point.error()));
    return point->complete();
}

Result<NewtonOutcome> minimise_criterion(const FitProblem& problem, Vector start,
                                         const InterruptCheck& interrupted) {
    const PointObjective objective = [&](const Vector& params) { return problem.criterion_point(params); };
    return newton_search(objective, std::move(start), interrupted);
}

}  // namespace pelun
