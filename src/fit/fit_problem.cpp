#include "fit/fit_problem.hpp"

#include <utility>

namespace pelun {

Result<NewtonOutcome> minimise_criterion(const FitProblem& problem, Vector start,
                                         const InterruptCheck& interrupted) {
    const GradientObjective score = [&](const Vector& params) { return problem.criterion(params); };
    const HessianObjective objective = [&](const Vector& params) { return score_with_hessian(score, params); };
    return newton_search(objective, std::move(start), interrupted);
}

}  // namespace pelun
