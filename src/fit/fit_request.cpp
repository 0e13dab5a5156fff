/*
 * Resolves the family and the design named in a fit request and checks that x has a column. Checks
 * run in this order and the first failure is returned: family name, family arguments, design name,
 * column count.
 */
#include "fit/fit_request.hpp"

#include <utility>

#include "util/format.hpp"

namespace pelun {

namespace {

// Names are compared exactly, so a different case or surrounding spaces fail.
Result<DesignKind> lookup_design(std::string_view name) {
    if (name == "cr") return DesignKind::Cr;
    if (name == "re") return DesignKind::Re;
    if (name == "cr_stable") return DesignKind::CrStable;
    return fail_invalid("design must be 'cr', 're', or 'cr_stable'; got " + quote_name(name));
}

}  // namespace

Result<SingleSmoothPlan> plan_single_smooth_fit(const FitRequest& request) {
    const FamilyRow* row = find_family(request.family_name);
    if (row == nullptr)
        return fail_invalid("unknown family " + quote_name(request.family_name) + "; supported: " +
                            family_names_list());
    auto family = make_family(*row, request.family_arguments);
    if (!family) return fail(std::move(family.error()));

    auto design = lookup_design(request.design);
    if (!design) return fail(design.error());

    // Every single-smooth design reads column 0.
    if (request.x.cols() == 0)
        return fail_invalid("x must have at least one column; got x.ncols()=0");
    // Only x's column count is checked here; rows, y and weights are left to later stages.
    return SingleSmoothPlan{std::move(*family), *design};
}

}  // namespace pelun
