#include "family/negbin.hpp"

#include "util/format.hpp"

namespace pelun {

Result<NegBinParams> read_negbin_parameters(const FamilyArguments& arguments) {
    NegBinParams params;
    params.theta = arguments.theta.value_or(params.theta);
    if (params.theta <= 0.0) return fail_invalid("negbin theta must be > 0; got theta=" + format_double(params.theta));
    return params;
}

std::string describe_negbin_parameters() {
    return "theta=" + format_double(NegBinParams{}.theta) + ", starting overdispersion";
}

}  // namespace pelun
