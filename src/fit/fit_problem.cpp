#include "fit/fit_problem.hpp"

#include <utility>

namespace pelun {

Result<ScoreWithHessian> FitProblem::criterion_with_hessian(const Vector& params) const {
    const GradientObjective score = [&](const Vector& at) { return criterion(at); };
    return score_with_hessian(score, params);
}

Result<NewtonOutcome> minimise_criterion(const FitProblem& problem, Vector start,
                                         const InterruptCheck& interrupted) {
    const HessianObjective objective = [&](const Vector& params) { return problem.criterion_with_hessian(params); };
    return newton_search(objective, std::move(start), interrupted);
}

}  // namespace pelun
