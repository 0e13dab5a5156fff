#include "family/tdist.hpp"

#include "util/format.hpp"

namespace pelun {

Result<TDistParams> read_tdist_parameters(const FamilyArguments& arguments) {
    TDistParams params;
    params.nu = arguments.nu.value_or(params.nu);
    params.sigma2 = arguments.sigma2.value_or(params.sigma2);
    return params;
}

std::string describe_tdist_parameters() {
    const TDistParams defaults;
    return "nu=" + format_double(defaults.nu) + ", starting degrees of freedom; sigma2=" +
           format_double(defaults.sigma2) + ", starting scale";
}

}  // namespace pelun
