/*
 * Fits a single-smooth quantile regression. It checks the data, takes a warm start, and runs a
 * damped Newton search over ρ from 0 on the quantile problem's criterion. It then refits at the
 * chosen ρ and assembles the record. The warm start fixes the loss's σ and λ for the whole search,
 * and its coefficients start every inner fit.
 */
#include "fit/quantile_driver.hpp"

#include <span>
#include <string>
#include <utility>

#include "fit/contiguous_response.hpp"
#include "fit/data_checks.hpp"
#include "fit/quantile_problem.hpp"
#include "fit/record_assembly.hpp"

namespace pelun {

Result<FittedGam> fit_quantile(const Family& family, Design design, VectorView y,
                               const std::optional<Vector>& weights, const std::optional<Vector>& offset,
                               const FitHooks& hooks) {
    if (auto checked = check_fit_data(family, design.x.rows(), y, weights); !checked) return fail(checked.error());
    if (auto checked = check_offset(offset, design.x.rows()); !checked) return fail(checked.error());
    // Only a single penalty is accepted, so ρ and the search start each have one entry.
    if (design.penalties.size() != 1)
        return fail_invalid("ELF/quantile is restricted to single-smooth fits in 94b; got " +
                            std::to_string(design.penalties.size()) + " terms");

    // With the identity link an offset is fitted as the response y − offset.
    Vector y_copy, shifted_y;
    // y_copy and shifted_y own the storage y_values may point into, and the problem borrows that
    // span, so both must outlive the problem.
    std::span<const double> y_values = contiguous_response(y, y_copy);
    if (offset) y_values = response_less_offset(y_values, *offset, shifted_y);
    std::optional<std::span<const double>> w_values;
    if (weights) w_values = std::span<const double>(*weights);

    const ElfParams& params = family.parameters<ElfParams>();
    auto start = elf_warm_start(design, y_values, w_values, params);
    if (!start) return fail(std::move(start.error()));
    const QuantileProblem problem(design, y_values, w_values, params.tau, *start);

    // The search starts at ρ = 0, that is λ = 1.
    auto search = minimise_criterion(problem, Vector(1, 0.0), hooks.interrupted);
    if (!search) return fail(std::move(search.error()));
    auto final_fit = problem.inner_fit(search->rho);
    if (!final_fit) return fail(std::move(final_fit.error()));

    Vector rho = search->rho;
    FitSummaries summaries = summarise_inner_fit(*final_fit, design.x, design.penalties, rho);
    // The report is filled before the search and the final fit are moved into the record parts.
    report_convergence(hooks.report, *search, final_fit->converged);
    // σ is the loss's scale, already inside H through the working weights.
    RecordParts parts{std::move(*final_fit), std::move(summaries), std::move(*search), std::move(rho), start->sigma,
                      LinkKind::Identity, {}, std::move(design.predictor), design.x.rows(), 1.0};
    // The trailing 1.0 is the covariance scale, so vcov is H⁻¹ unscaled while the record's scale
    // is σ.
    return assemble_record(std::move(parts));
}

}  // namespace pelun
