/*
 * Reads and checks the extended log-F parameters. τ is checked when it is read and σ and λ later,
 * and the ElfParams defaults also supply the text for the fit docstring.
 */
#include "family/elf.hpp"

#include <cmath>

#include "util/format.hpp"

namespace pelun {

Result<ElfParams> read_elf_parameters(const FamilyArguments& arguments) {
    ElfParams params;
    // Each absent argument keeps its ElfParams default, so an omitted τ gives 0.5 and passes the
    // range check.
    params.tau = arguments.tau.value_or(params.tau);
    params.sigma = arguments.elf_sigma.value_or(params.sigma);
    params.lambda = arguments.elf_lambda.value_or(params.lambda);
    if (!(params.tau > 0.0 && params.tau < 1.0))
        return fail_invalid("elf/quantile tau must be in (0, 1); got tau=" + format_double(params.tau));
    return params;
}

Result<void> check_elf_start_values(const ElfParams& params) {
    if (!std::isfinite(params.sigma))
        return fail_invalid("elf_sigma must be a finite number (0 or less selects the automatic scale); got elf_sigma=" +
                            format_double(params.sigma));
    if (!std::isfinite(params.lambda))
        return fail_invalid(
            "elf_lambda must be a finite number (0 or less selects the automatic width); got elf_lambda=" +
            format_double(params.lambda));
    return {};
}

std::string describe_elf_parameters() {
    // Built from a default ElfParams, so the text follows the struct's defaults.
    const ElfParams defaults;
    return "tau=" + format_double(defaults.tau) + ", quantile level; elf_sigma=" + format_double(defaults.sigma) +
           " and elf_lambda=" + format_double(defaults.lambda) +
           ", where 0 selects the automatically tuned warm start";
}

}  // namespace pelun
