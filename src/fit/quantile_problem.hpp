// The fit problem of smooth quantile regression on a built single-smooth
// design: the extended log-F inner fit from a fixed warm start at any ρ, and
// the criterion with its envelope gradient there.
#pragma once

#include <numeric>
#include <optional>
#include <span>

#include "design/design.hpp"
#include "fit/elf_warm_start.hpp"
#include "fit/fit_problem.hpp"
#include "inner/elf_inner_fit.hpp"
#include "score/reml_criterion.hpp"

namespace pelun {

// Borrows the design, the response, the weights and the start, which must
// outlive it.
class QuantileProblem final : public FitProblem {
public:
    QuantileProblem(const Design& design, std::span<const double> y, std::optional<std::span<const double>> weights,
                    double tau, const ElfStart& start)
        : penalties_{design.penalties, design.penalty_ranks, design.penalty_logdets, design.null_space_dim,
                     design.penalty_groups},
          inner_{design.penalties, design.x, y, weights, ElfLoss{tau, start.sigma, start.lambda}, start.beta},
          // C = Σᵢ wᵢ·κ: each row's log normalising constant, counted as often
          // as its frequency weight says.
          normaliser_(elf_log_normaliser(tau, start.sigma, start.lambda) *
                      (weights ? std::accumulate(weights->begin(), weights->end(), 0.0)
                               : static_cast<double>(y.size()))) {}

    Result<InnerFitResult> inner_fit(std::span<const double> rho) const override {
        return elf_inner_fit(inner_, rho);
    }

    // The fixed-scale criterion: ½(D + P) − C + ½ log|H| − R − (Mp/2) log 2π.
    Result<ScoreEval> criterion(std::span<const double> rho) const override {
        auto fit = inner_fit(rho);
        if (!fit) return fail(std::move(fit.error()));
        const reml_detail::PenaltyTerms terms = reml_detail::penalty_terms(*fit, rho, penalties_);
        return reml_detail::fixed_scale_score(terms, *fit, penalties_, normaliser_);
    }

private:
    PenaltySummary penalties_;
    ElfProblem inner_;
    double normaliser_;
};

}  // namespace pelun
