/*
 * Reads the scaled t family's ν and σ² from optional arguments, falling back on the struct's
 * defaults. It checks both before a fit and writes the defaults into the help text.
 */
#include "family/tdist.hpp"

#include <cmath>

#include "util/format.hpp"

namespace pelun {

Result<TDistParams> read_tdist_parameters(const FamilyArguments& arguments) {
    TDistParams params;
    params.nu = arguments.nu.value_or(params.nu);
    params.sigma2 = arguments.sigma2.value_or(params.sigma2);
    return params;
}

Result<void> check_tdist_start_values(const TDistParams& params) {
    // The negated test also refuses NaN; ν = 2 itself fails.
    if (!(std::isfinite(params.nu) && params.nu > 2.0))
        return fail_invalid("scat/TDist degrees-of-freedom init_nu must be > 2 (finite variance); got init_nu=" +
                            format_double(params.nu));
    // NaN, infinite, zero or negative σ² all fail.
    if (!(std::isfinite(params.sigma2) && params.sigma2 > 0.0))
        return fail_invalid("scat/TDist scale init_sigma2 must be a positive finite scalar; got init_sigma2=" +
                            format_double(params.sigma2));
    return {};
}

std::string describe_tdist_parameters() {
    // A default-built value keeps the text in step with the member initialisers.
    const TDistParams defaults;
    return "nu=" + format_double(defaults.nu) + ", starting degrees of freedom; sigma2=" +
           format_double(defaults.sigma2) + ", starting scale";
}

}  // namespace pelun
