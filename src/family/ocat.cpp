/*
 * Reads the ordered categorical family's category count from the arguments and gives it zero
 * log-gap thresholds. A second check of the count and the threshold length runs where a fit
 * starts, because a parameter value can also be built without reading `r`.
 */
#include "family/ocat.hpp"

namespace pelun {

Result<OcatParams> read_ocat_parameters(const FamilyArguments& arguments) {
    if (!arguments.r) return fail_invalid("family='ocat' requires r=K (number of ordered categories, K >= 3)");
    // The count is refused before R − 2 is taken below, so the unsigned subtraction never wraps.
    if (*arguments.r < 3) return fail_invalid("ocat requires r >= 3, got r=" + std::to_string(*arguments.r));
    // r = 5 gives three zero log-gaps, so the cut-points sit one apart at −1, 0, 1 and 2.
    return OcatParams{*arguments.r, std::vector<double>(*arguments.r - 2, 0.0)};
}

Result<void> check_ocat_start_values(const OcatParams& params) {
    const std::size_t r = params.n_categories;
    if (r < 3)
        return fail_invalid(
            "Ocat requires n_cats \u2265 3 (\u2264 2 levels collapses to Bernoulli \u2014 use bernoulli_logit "
            "instead); got n_cats=" +
            std::to_string(r));
    // This is only reached with r ≥ 3, so r − 2 cannot wrap here either.
    if (params.thresholds.size() != r - 2)
        return fail_invalid("Ocat init_theta length must equal n_cats - 2 = " + std::to_string(r - 2) +
                            " (log-gap thresholds between adjacent categories above the first); got " +
                            std::to_string(params.thresholds.size()));
    return {};
}

std::string describe_ocat_parameters() { return "r, the number of ordered categories, required"; }

}  // namespace pelun
