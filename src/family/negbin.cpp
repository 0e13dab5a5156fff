/*
 * Reads and checks the negative binomial θ and describes it for the docstring of fit. The check is
 * split in two stages: a sign check when the arguments are read, and a finiteness check later.
 */
#include "family/negbin.hpp"

#include <cmath>

#include "util/format.hpp"

namespace pelun {

Result<NegBinParams> read_negbin_parameters(const FamilyArguments& arguments) {
    NegBinParams params;
    // An absent theta keeps the default 2.0 from NegBinParams.
    params.theta = arguments.theta.value_or(params.theta);
    if (params.theta <= 0.0) return fail_invalid("negbin theta must be > 0; got theta=" + format_double(params.theta));
    return params;
}

Result<void> check_negbin_start_values(const NegBinParams& params) {
    if (!(std::isfinite(params.theta) && params.theta > 0.0))
        return fail_invalid(
            "NegBin overdispersion init_theta must be a positive finite scalar (small \u03b8 \u2192 high variance, "
            "large \u03b8 \u2192 Poisson limit); got init_theta=" +
            format_double(params.theta));
    return {};
}

std::string describe_negbin_parameters() {
    return "theta=" + format_double(NegBinParams{}.theta) + ", starting overdispersion";
}

}  // namespace pelun
