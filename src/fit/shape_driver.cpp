/*
 * Fits the shape families on a single-smooth design by one joint search over the log smoothing
 * parameter and the family's shape coordinates. fit_shape_family checks the data, the offset and
 * the one-penalty restriction, makes the response contiguous, and dispatches on the family kind to
 * fit_with_traits with the matching traits. fit_with_traits builds a ShapeProblem, minimises from
 * ρ = 0 and the starting coordinates, refits at the optimum and assembles the record. For the
 * ordered categorical family, categories holding no positive weight only add a caution before the
 * fit.
 */
#include "fit/shape_driver.hpp"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "family/negbin_traits.hpp"
#include "family/ocat_traits.hpp"
#include "family/tdist_traits.hpp"
#include "family/tweedie_traits.hpp"
#include "family/ocat_probability.hpp"
#include "fit/contiguous_response.hpp"
#include "fit/data_checks.hpp"
#include "fit/record_assembly.hpp"
#include "fit/shape_problem.hpp"

namespace pelun {

namespace {

// The categories without any observation of positive weight: the cut-point
// between such a category and its neighbour has nothing to be estimated from.
std::vector<std::size_t> empty_categories(std::size_t n_categories, std::span<const double> y,
                                          std::optional<std::span<const double>> weights) {
    // Indexed by what category_of returns, with one slot beyond n_categories so that categories
    // 1..n_categories index directly; slot 0 is never read.
    std::vector<double> weight(n_categories + 1, 0.0);
    // Without weights each row counts 1; e.g. unit weights with rows in categories 1, 1 and 3 of 3
    // give weight[1] = 2, weight[2] = 0 and weight[3] = 1.
    for (std::size_t i = 0; i < y.size(); ++i) weight[category_of(y[i], n_categories)] += weights ? (*weights)[i] : 1.0;
    std::vector<std::size_t> empty;
    for (std::size_t r = 1; r <= n_categories; ++r)
        if (!(weight[r] > 0.0)) empty.push_back(r);
    return empty;
}

std::string empty_categories_caution(std::size_t n_categories, const std::vector<std::size_t>& empty) {
    std::string list;
    for (const std::size_t r : empty) list += (list.empty() ? "" : ", ") + std::to_string(r);
    // The wording follows the count, e.g. "category 2 of 1..=3 … bounding it" against "categories
    // 2, 4 of 1..=5 … bounding them".
    const bool one = empty.size() == 1;
    return "ocat: no observation with positive weight falls in categor" + std::string(one ? "y " : "ies ") + list +
           " of 1..=" + std::to_string(n_categories) + ", so the cut-points bounding " + (one ? "it" : "them") +
           " cannot be estimated and the matching log-gaps in shape_params are not meaningful; set r to the number "
           "of categories the data hold";
}

template <ShapeFamilyTraits F>
Result<FittedGam> fit_with_traits(const F& start, Design design, std::span<const double> y,
                                  std::optional<std::span<const double>> weights,
                                  std::optional<std::span<const double>> offset, const FitHooks& hooks) {
    const ShapeProblem<F> problem(start, design, y, weights, offset);
    // The joint vector is ρ = 0 (λ = 1) followed by the starting shape coordinates, the layout
    // that family_at and fit_with_shape read back.
    Vector joint_start{0.0};
    const Vector shape_start = start.coordinates();
    joint_start.insert(joint_start.end(), shape_start.begin(), shape_start.end());

    auto search = minimise_criterion(problem, std::move(joint_start), hooks.interrupted);
    if (!search) return fail(std::move(search.error()));
    // Refits at the whole joint optimum, so the record's coefficients and family values belong to
    // the optimal shape.
    auto final_fit = problem.fit_with_shape(search->rho);
    if (!final_fit) return fail(std::move(final_fit.error()));

    // Only the first entry is the smoothing parameter; the summaries and the record take this
    // one-element ρ, not the joint vector.
    Vector rho{search->rho.front()};
    const std::span<const double> optimum_shape = std::span<const double>(search->rho).subspan(1);
    Vector shape_params(optimum_shape.begin(), optimum_shape.end());
    // By default the reported shape is the raw optimal coordinates; a family defining
    // reported_shape replaces them with its own mapping.
    if constexpr (requires { F::reported_shape(optimum_shape); }) shape_params = F::reported_shape(optimum_shape);
    FitSummaries summaries = summarise_inner_fit(final_fit->fit, design.x, design.penalties, rho);
    report_convergence(hooks.report, *search, final_fit->fit.converged);
    // Scale and dispersion come from the family held with the final fit, so they match the optimal
    // shape rather than the starting values.
    RecordParts parts{std::move(final_fit->fit), std::move(summaries), std::move(*search), std::move(rho),
                      final_fit->family.reported_scale(), F::Link::kind, std::move(shape_params),
                      std::move(design.predictor), design.x.rows(), final_fit->family.dispersion()};
    return assemble_record(std::move(parts));
}

}  // namespace

Result<FittedGam> fit_shape_family(const Family& family, Design design, VectorView y,
                                   const std::optional<Vector>& weights, const std::optional<Vector>& offset,
                                   const FitHooks& hooks) {
    if (auto checked = check_fit_data(family, design.x.rows(), y, weights); !checked) return fail(checked.error());
    if (auto checked = check_offset(offset, design.x.rows()); !checked) return fail(checked.error());
    // Only a design with exactly one penalty is accepted; e.g. two penalties fail with "got 2
    // terms", worded separately for the ordered categorical family.
    if (design.penalties.size() != 1) {
        const std::string terms = std::to_string(design.penalties.size()) + " terms";
        if (family.kind == FamilyKind::Ocat)
            return fail_invalid("ocat is restricted to single-smooth fits in 94b; got " + terms);
        return fail_invalid(
            "shape-aware families (TDist/scat, NegBin, Tweedie, Ocat) are restricted to single-smooth fits in 94b; "
            "got " +
            terms);
    }

    // Declared here so that whatever contiguous_response stores in it lives as long as y_values,
    // which the problem borrows.
    Vector y_copy;
    const std::span<const double> y_values = contiguous_response(y, y_copy);
    std::optional<std::span<const double>> w_values;
    if (weights) w_values = std::span<const double>(*weights);
    std::optional<std::span<const double>> o_values;
    if (offset) o_values = std::span<const double>(*offset);

    switch (family.kind) {
        case FamilyKind::NegBin:
            return fit_with_traits(NegBinTraits{family.parameters<NegBinParams>()}, std::move(design), y_values,
                                   w_values, o_values, hooks);
        case FamilyKind::TDist:
            return fit_with_traits(TDistTraits{family.parameters<TDistParams>()}, std::move(design), y_values,
                                   w_values, o_values, hooks);
        case FamilyKind::Tweedie:
            return fit_with_traits(TweedieTraits{family.parameters<TweedieParams>()}, std::move(design), y_values,
                                   w_values, o_values, hooks);
        case FamilyKind::Ocat: {
            const std::size_t r = family.parameters<OcatParams>().n_categories;
            // The caution needs an attached report; the fit goes ahead either way.
            if (const auto empty = empty_categories(r, y_values, w_values); !empty.empty() && hooks.report != nullptr)
                hooks.report->cautions.push_back(empty_categories_caution(r, empty));
            return fit_with_traits(OcatTraits{family.parameters<OcatParams>()}, std::move(design), y_values,
                                   w_values, o_values, hooks);
        }
        // Any other kind has no shape coordinates and falls through to the internal error.
        default:
            break;
    }
    return fail(PelunError::internal("fit_shape_family called for " + std::string(display_name(family.kind)) +
                                     ", which has no shape parameters"));
}

}  // namespace pelun
