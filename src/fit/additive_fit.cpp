#include "fit/additive_fit.hpp"

#include "design/additive_design.hpp"
#include "fit/standard_driver.hpp"
#include "util/format.hpp"

namespace pelun {

Result<FittedGam> fit_additive_model(const AdditiveFitRequest& request, const FitHooks& hooks) {
    const FamilyRow* row = find_additive_family(request.family_name);
    if (row == nullptr)
        return fail_invalid("fit_additive: family " + quote_name(request.family_name) + " has no additive fit");
    auto family = make_family(*row, FamilyArguments{});
    if (!family) return fail(std::move(family.error()));
    // Every additive family is a standard one, whose fits read the model
    // matrix in compact form only.
    auto design = build_additive_design(request.terms, request.x, ModelForm::Compact);
    if (!design) return fail(design.error());
    return fit_standard_family(*family, std::move(*design), request.y, request.weights, request.offset, hooks);
}

}  // namespace pelun
