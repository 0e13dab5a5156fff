/*
 * Reads the Tweedie power and dispersion with their defaults and refuses a power outside (1, 2) at
 * once. It checks the dispersion before a fit and describes the defaults.
 */
#include "family/tweedie.hpp"

#include <cmath>

#include "util/format.hpp"

namespace pelun {

Result<TweedieParams> read_tweedie_parameters(const FamilyArguments& arguments) {
    TweedieParams params;
    params.power = arguments.tweedie_p.value_or(params.power);
    params.phi = arguments.tweedie_phi.value_or(params.phi);
    // The negated range test also refuses NaN, and p = 1 or p = 2 fail as well.
    if (!(params.power > 1.0 && params.power < 2.0))
        return fail_invalid("tweedie p must be in (1, 2); got tweedie_p=" + format_double(params.power));
    return params;
}

Result<void> check_tweedie_start_values(const TweedieParams& params) {
    // NaN, infinite, zero and negative φ all fail.
    if (!(std::isfinite(params.phi) && params.phi > 0.0))
        return fail_invalid("Tweedie dispersion init_phi must be a positive finite scalar; got init_phi=" +
                            format_double(params.phi));
    return {};
}

std::string describe_tweedie_parameters() {
    const TweedieParams defaults;
    return "tweedie_p=" + format_double(defaults.power) + ", starting power; tweedie_phi=" +
           format_double(defaults.phi) + ", starting dispersion";
}

}  // namespace pelun
