// The Tweedie family (log link): its parameters and the check of the
// starting power.
#pragma once

#include <string>

#include "family/family_arguments.hpp"
#include "util/error.hpp"

namespace pelun {

struct TweedieParams {
    double power = 1.5;  // 1 < p < 2
    double phi = 1.0;    // dispersion φ > 0

    bool operator==(const TweedieParams&) const = default;
};

// p from `tweedie_p`, φ from `tweedie_phi` (defaults above). A p outside
// (1, 2), NaN included, fails here, before the design is built.
Result<TweedieParams> read_tweedie_parameters(const FamilyArguments& arguments);

// φ must be positive and finite.
Result<void> check_tweedie_start_values(const TweedieParams& params);

// The optional arguments with their defaults, for the docstring of `fit`.
std::string describe_tweedie_parameters();

}  // namespace pelun
