// The fit problem of a standard family on a built design: the Gaussian closed
// form or PIRLS at any ρ, and the criterion with its envelope gradient there.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "design/design.hpp"
#include "family/family.hpp"
#include "family/family_traits.hpp"
#include "family/gaussian.hpp"
#include "fit/fit_problem.hpp"
#include "inner/closed_form.hpp"
#include "inner/pirls.hpp"
#include "score/reml_criterion.hpp"
#include "util/error.hpp"

namespace pelun {

// Borrows the design, the response and the weights, which must outlive it.
template <CriterionFamily F>
class StandardProblem final : public FitProblem {
public:
    // The Gaussian family has a closed form; every other standard family
    // runs PIRLS with at most 50 iterations and tolerance 1e-9.
    static constexpr bool closed_form = std::is_same_v<F, GaussianTraits>;
    using InnerProblem = std::conditional_t<closed_form, GaussianProblem, PirlsProblem>;

    StandardProblem(F family, const Design& design, std::span<const double> y, InnerProblem inner)
        : family_(std::move(family)),
          penalties_{design.penalties, design.penalty_ranks, design.penalty_logdets, design.null_space_dim},
          y_(y),
          inner_(std::move(inner)) {}

    Result<InnerFitResult> inner_fit(std::span<const double> rho) const override {
        if constexpr (closed_form)
            return gaussian_closed_form(inner_, rho);
        else
            return pirls(family_, inner_, rho);
    }

    // One inner fit; the Gaussian one without the n-vectors the criterion
    // does not read.
    Result<ScoreEval> criterion(std::span<const double> rho) const override {
        Result<InnerFitResult> fit;
        if constexpr (closed_form)
            fit = gaussian_closed_form(inner_, rho, ClosedFormOutput::CoefficientsOnly);
        else
            fit = inner_fit(rho);
        if (!fit) return fail(std::move(fit.error()));
        return score_from_inner_fit(family_, *fit, rho, penalties_, y_);
    }

private:
    F family_;
    PenaltySummary penalties_;
    std::span<const double> y_;
    InnerProblem inner_;
};

// The problem of a standard family held as a value. Precondition: the sizes
// of y and weights match the design (checked by the driver). The Gaussian
// problem forms its cross-products here.
Result<std::unique_ptr<FitProblem>> make_standard_problem(const Family& family, const Design& design,
                                                          std::span<const double> y,
                                                          std::optional<std::span<const double>> weights);

}  // namespace pelun
