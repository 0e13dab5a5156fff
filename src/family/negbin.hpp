// The negative binomial family (log link): its parameter and the checks of
// its starting value.
#pragma once

#include <string>

#include "family/family_arguments.hpp"
#include "util/error.hpp"

namespace pelun {

struct NegBinParams {
    double theta = 2.0;  // overdispersion θ > 0: small θ, high variance; large θ, the Poisson limit

    bool operator==(const NegBinParams&) const = default;
};

// θ from `theta` (default above). θ ≤ 0 fails here, before the design is
// built; NaN passes on purpose and is refused by the finiteness check that
// follows the data checks.
Result<NegBinParams> read_negbin_parameters(const FamilyArguments& arguments);

// θ infinite or NaN fails here, once the data's shape has been checked.
Result<void> check_negbin_start_values(const NegBinParams& params);

// The optional arguments with their defaults, for the docstring of `fit`.
std::string describe_negbin_parameters();

}  // namespace pelun
