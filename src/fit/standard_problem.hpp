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
#include "score/weight_path.hpp"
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
          penalties_{design.penalties, design.penalty_ranks, design.penalty_logdets, design.null_space_dim,
                     design.penalty_groups},
          y_(y),
          inner_(std::move(inner)) {
        if constexpr (!closed_form) {
            // What every inner fit would otherwise form again from y alone:
            // unit weights, the family's start and its response terms.
            if (!inner_.prior_weights) {
                ones_.assign(y.size(), 1.0);
                inner_.prior_weights = std::span<const double>(ones_);
            }
            if (!inner_.eta_start) {
                Vector mu(y.size());
                start_eta_.resize(y.size());
                initial_mean(family_, VectorView(y), *inner_.prior_weights, mu);
                initial_eta(family_, mu, start_eta_);
                inner_.eta_start = std::span<const double>(start_eta_);
            }
            response_terms_ = response_terms(family_, y);
            inner_.response_terms = response_terms_;
            start_ = pirls_start(family_, inner_);
            inner_.start = &start_;
            inner_.scratch = &scratch_;
        }
        if constexpr (family_row(F::kind).scale == ScaleKind::Fixed)
            fixed_scale_term_ = family_.normalising_term(y, 1.0);
    }
    // The inner problem points into ones_, start_eta_, response_terms_, start_ and scratch_.
    StandardProblem(const StandardProblem&) = delete;
    StandardProblem& operator=(const StandardProblem&) = delete;

    Result<InnerFitResult> inner_fit(std::span<const double> rho) const override {
        ++inner_fits_;
        if constexpr (closed_form)
            return gaussian_closed_form(inner_, rho, ClosedFormOutput::FinalFit);  // the scale reads the deviance
        else
            return pirls(family_, inner_, rho);
    }

    // How many inner fits the problem has run, for the record of a search's cost.
    std::size_t inner_fits() const { return inner_fits_; }

    // One inner fit, and the criterion's exact gradient there.
    Result<ScoreEval> criterion(std::span<const double> rho) const override {
        auto fit = criterion_fit(rho);
        if (!fit) return fail(std::move(fit.error()));
        add_weight_path(*fit, rho);
        ScoreEval score = score_from_inner_fit(family_, *fit, rho, penalties_, y_, fixed_scale_term_);
        if constexpr (!closed_form) scratch_.hand_back(std::move(*fit));
        return score;
    }

    // The value from one inner fit; the working weights' part of the
    // gradient, and the Hessian's refits, only when the point is completed.
    Result<CriterionPoint> criterion_point(const Vector& rho) const override {
        auto fit = criterion_fit(rho);
        if (!fit) return fail(std::move(fit.error()));
        const double value = score_from_inner_fit(family_, *fit, rho, penalties_, y_, fixed_scale_term_).value;
        auto kept = std::make_shared<InnerFitResult>(std::move(*fit));
        return CriterionPoint{value, [this, rho, kept]() {
                                  add_weight_path(*kept, rho);
                                  return complete_point(
                                      rho, score_from_inner_fit(family_, *kept, rho, penalties_, y_, fixed_scale_term_));
                              }};
    }

private:
    // The Gaussian closed form without the n-vectors the criterion does not
    // read; PIRLS as it is.
    Result<InnerFitResult> criterion_fit(std::span<const double> rho) const {
        if constexpr (closed_form) {
            ++inner_fits_;
            return gaussian_closed_form(inner_, rho, ClosedFormOutput::CoefficientsOnly);
        }
        else
            return inner_fit(rho);
    }

    // Attaches how ½·log|H| follows the working weights as ρ moves the fit,
    // unless the fit carries its own (the inverse Gaussian's observed H).
    // When H^N cannot be solved with, the gradient stays the envelope one.
    void add_weight_path(InnerFitResult& fit, std::span<const double> rho) const {
        if constexpr (!closed_form) {
            if (fit.gradient_correction) return;
            auto terms = weight_path_terms(family_, inner_.x, y_, prior_weights(), inner_.penalties, rho, fit);
            if (terms) fit.gradient_correction = GradientCorrection{{}, std::move(*terms)};
        }
    }

    std::span<const double> prior_weights() const {
        if constexpr (closed_form) return {};
        else return *inner_.prior_weights;
    }

    F family_;
    PenaltySummary penalties_;
    std::span<const double> y_;
    InnerProblem inner_;
    Vector ones_;             // the unit prior weights of a PIRLS problem given none
    Vector start_eta_;        // the family's starting η, the same for every inner fit
    Vector response_terms_;   // the family's response terms, when its deviance reads η
    PirlsStart start_;        // the first iteration's values, the same for every inner fit
    std::optional<double> fixed_scale_term_;  // the criterion's normalising term, when the scale is fixed
    mutable PirlsScratch scratch_;            // lent to every inner fit in turn, with the records' spares
    mutable std::size_t inner_fits_ = 0;
};

// The design's model matrix as the inner fits read it: its compact form
// when it was built in that form, else its dense matrix.
ModelMatrix design_model_matrix(const Design& design);

// The problem of a standard family held as a value. Precondition: the sizes
// of y, weights and offset match the design (checked by the driver). The
// Gaussian problem forms its cross-products here; it takes no offset (its
// driver fits y − offset instead), every PIRLS problem adds it to η.
Result<std::unique_ptr<FitProblem>> make_standard_problem(
    const Family& family, const Design& design, std::span<const double> y,
    std::optional<std::span<const double>> weights,
    std::optional<std::span<const double>> offset = std::nullopt);

}  // namespace pelun
