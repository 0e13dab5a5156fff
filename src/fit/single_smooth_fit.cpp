/*
 * Builds the one-smooth design the plan names and hands it to the driver of the family's fit path,
 * choosing the compact model-matrix form for the standard path and the dense form for the others.
 */
#include "fit/single_smooth_fit.hpp"

#include <string>

#include "design/cr_design.hpp"
#include "design/cr_stable_design.hpp"
#include "design/re_design.hpp"
#include "fit/quantile_driver.hpp"
#include "fit/shape_driver.hpp"
#include "fit/standard_driver.hpp"

namespace pelun {

Result<Design> build_single_smooth_design(DesignKind kind, MatrixView x, std::size_t k, ModelForm form) {
    switch (kind) {
        case DesignKind::Re: return build_re_design(x, form);
        case DesignKind::CrStable: return build_cr_stable_design(x, k, form);
        // Every kind other than Re and CrStable builds the cr design.
        default: return build_cr_design(x, k, form);
    }
}

Result<FittedGam> fit_single_smooth(const FitRequest& request, const SingleSmoothPlan& plan,
                                    const FitHooks& hooks) {
    // The standard families' fits read the model matrix in compact form
    // only; the others read its dense rows.
    const FitPath path = family_row(plan.family.kind).path;
    auto design = build_single_smooth_design(plan.design, request.x, request.k,
                                             path == FitPath::Standard ? ModelForm::Compact : ModelForm::Dense);
    if (!design) return fail(design.error());
    switch (path) {
        case FitPath::Standard:
            return fit_standard_family(plan.family, std::move(*design), request.y, request.weights, request.offset, hooks);
        case FitPath::ShapeAware:
        // Shape-aware and ordered categorical families share the shape driver, which dispatches
        // again on the family kind.
        case FitPath::OrderedCategorical:
            return fit_shape_family(plan.family, std::move(*design), request.y, request.weights, request.offset, hooks);
        case FitPath::Quantile:
            return fit_quantile(plan.family, std::move(*design), request.y, request.weights, request.offset, hooks);
    }
    // Reached only when the family's path matches none of the cases above.
    return fail(PelunError::internal("no fit path for the family " + std::string(display_name(plan.family.kind))));
}

}  // namespace pelun
