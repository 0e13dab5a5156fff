/*
 * Fits a standard family: fit_standard_family checks the data, builds the family's problem through
 * make_standard_problem, runs the smoothing-parameter search, refits at the optimum and assembles
 * the record. fitted_scale then picks the scale by the family's scale rule from that final fit.
 * The offset is subtracted from y for the Gaussian closed form and added to η for PIRLS.
 */
#include "fit/standard_driver.hpp"

#include <cmath>
#include <span>
#include <utility>

#include "family/gaussian.hpp"
#include "family/visit_family.hpp"
#include "fit/contiguous_response.hpp"
#include "fit/data_checks.hpp"
#include "fit/record_assembly.hpp"
#include "fit/standard_problem.hpp"
#include "inner/penalized_solve.hpp"

namespace pelun {

namespace {

// The scale by the family's rule, from the final inner fit.
double fitted_scale(const Family& family, const InnerFitResult& fit, const Design& design, std::size_t p,
                    std::span<const double> rho, std::span<const double> y,
                    std::optional<std::span<const double>> weights, double edf_total) {
    switch (scale_kind(family.kind)) {
        case ScaleKind::Fixed:
            return 1.0;
        case ScaleKind::Estimated: {
            const double penalty = penalty_quadratic(fit.beta, total_penalty(design.penalties, rho, p));
            // Reads the penalised deviance, deviance plus β̂ᵀSβ̂ at the fitted ρ, against n minus
            // the null-space dimension; e.g. 100 observations and a null space of 2 give 98.
            return gaussian_scale(fit.deviance + penalty, static_cast<double>(fit.n_obs) -
                                                              static_cast<double>(design.null_space_dim));
        }
        case ScaleKind::Pearson:
            return weights ? pearson_scale(family, y, fit.mu, *weights, edf_total)
                           : pearson_scale(family, y, fit.mu, edf_total);
        case ScaleKind::FamilySpecific:
            break;
    }
    return std::nan("");  // families with a scale of their own have their own path
}

}  // namespace

Result<FittedGam> fit_standard_family(const Family& family, Design design, VectorView y,
                                      const std::optional<Vector>& weights, const std::optional<Vector>& offset,
                                      const FitHooks& hooks) {
    // Compact when the design was built that way, so the row count and the summaries read the same
    // matrix as the inner fits.
    const ModelMatrix x = design_model_matrix(design);
    if (auto checked = check_fit_data(family, x.rows(), y, weights); !checked) return fail(checked.error());
    if (auto checked = check_offset(offset, x.rows()); !checked) return fail(checked.error());

    Vector y_copy;
    const std::span<const double> y_values = contiguous_response(y, y_copy);
    std::optional<std::span<const double>> w_values;
    if (weights) w_values = std::span<const double>(*weights);

    // The Gaussian closed form fits y − offset; PIRLS carries the offset in η.
    Vector shifted_y;
    std::span<const double> fitted_y = y_values;
    std::optional<std::span<const double>> eta_offset;
    // shifted_y holds y − offset and must outlive the problem that borrows fitted_y.
    if (offset && family.kind == FamilyKind::Gaussian)
        fitted_y = response_less_offset(y_values, *offset, shifted_y);
    else if (offset)
        eta_offset = std::span<const double>(*offset);

    auto problem = make_standard_problem(family, design, fitted_y, w_values, eta_offset);
    if (!problem) return fail(problem.error());
    // ρ starts at 0 for each penalty; with no penalties the start is empty.
    auto search = minimise_criterion(**problem, Vector(design.penalties.size(), 0.0), hooks.interrupted);
    if (!search) return fail(search.error());

    // Runs through inner_fit, which for the Gaussian gives the full fit whose deviance the scale
    // reads, not the coefficients-only fit of the search.
    auto final_fit = (*problem)->inner_fit(search->rho);
    if (!final_fit) return fail(final_fit.error());
    FitSummaries summaries = summarise_inner_fit(*final_fit, x, design.penalties, search->rho);
    const double scale =
        fitted_scale(family, *final_fit, design, x.cols(), search->rho, y_values, w_values, summaries.edf_total);

    report_convergence(hooks.report, *search, final_fit->converged);
    // Copied so the record's ρ does not depend on the search result moved in beside it.
    Vector rho = search->rho;
    return assemble_record({std::move(*final_fit), std::move(summaries), std::move(*search), std::move(rho), scale,
                            link_kind(family.kind), {}, std::move(design.predictor), x.rows()});
}

}  // namespace pelun
