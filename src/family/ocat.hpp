// The ordered categorical family: its number of categories, its cut-point
// parameters and their checks.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "family/family_arguments.hpp"
#include "util/error.hpp"

namespace pelun {

struct OcatParams {
    std::size_t n_categories = 0;  // R ≥ 3; no default, `r` is required
    // θ, the R − 2 log-gaps between adjacent finite cut-points (the first cut
    // point is fixed at −1); zeros at the start of a fit.
    std::vector<double> thresholds;

    bool operator==(const OcatParams&) const = default;
};

// R from `r`, which must be given and at least 3; θ = R − 2 zeros.
Result<OcatParams> read_ocat_parameters(const FamilyArguments& arguments);

// R ≥ 3 and θ of length R − 2, checked again where a fit starts (a family
// value can be built without going through `r`).
Result<void> check_ocat_start_values(const OcatParams& params);

// The optional arguments, for the docstring of `fit`.
std::string describe_ocat_parameters();

}  // namespace pelun
