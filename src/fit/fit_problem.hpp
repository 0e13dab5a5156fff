// What every fit path's problem offers its driver: the inner fit and the
// criterion at a point of the outer search, and the search itself.
#pragma once

#include <span>

#include "inner/inner_fit_result.hpp"
#include "linalg/matrix.hpp"
#include "outer/newton_search.hpp"
#include "score/score_eval.hpp"
#include "util/error.hpp"

namespace pelun {

// A fit problem is built once per fit from the design and the data and read
// by every evaluation; the outer parameters are the log smoothing parameters
// followed by whatever else the path searches over (shape coordinates,
// cut-point gaps). Each call starts its inner fit afresh: nothing is carried
// from one evaluation to the next.
class FitProblem {
public:
    virtual ~FitProblem() = default;

    // The coefficients at these outer parameters, with everything the
    // summaries of a final fit read (factor, working weights, and the mean
    // where the family's scale is estimated from it).
    virtual Result<InnerFitResult> inner_fit(std::span<const double> params) const = 0;

    // The criterion and its gradient at these outer parameters.
    virtual Result<ScoreEval> criterion(std::span<const double> params) const = 0;

    // The criterion's value at these outer parameters, completed on demand
    // with its gradient and the Hessian the Newton step uses: column i is
    // the central difference of criterion()'s gradient with step
    // hessian_step() in parameter i (score_with_hessian). The completion
    // gives exactly what criterion() and those differences give. By default
    // the value comes with the gradient; a problem whose gradient costs more
    // than its value defers it to the completion.
    virtual Result<CriterionPoint> criterion_point(const Vector& params) const;

    // The step of the Hessian's differences: 1e-5 unless a problem's
    // parameters call for another.
    virtual double hessian_step() const { return 1e-5; }

    // The completed point, for callers that want all of it at once.
    Result<ScoreWithHessian> criterion_with_hessian(const Vector& params) const;

protected:
    // The completion of a point whose value and gradient are `centre`.
    Result<ScoreWithHessian> complete_point(const Vector& params, ScoreEval centre) const;
};

// The damped Newton search of the problem's criterion from `start`, with the
// problem's criterion_point at each point;
// `interrupted` is polled between its iterations (see newton_search).
Result<NewtonOutcome> minimise_criterion(const FitProblem& problem, Vector start,
                                         const InterruptCheck& interrupted = {});

}  // namespace pelun
