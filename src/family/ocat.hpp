// The ordered categorical family: its number of categories and the checks
// of `r`.
#pragma once

#include <cstddef>
#include <string>

#include "family/family_arguments.hpp"
#include "util/error.hpp"

namespace pelun {

struct OcatParams {
    std::size_t n_categories = 0;  // R ≥ 3; no default, `r` is required

    bool operator==(const OcatParams&) const = default;
};

// R from `r`, which must be given and at least 3.
Result<OcatParams> read_ocat_parameters(const FamilyArguments& arguments);

// The optional arguments, for the docstring of `fit`.
std::string describe_ocat_parameters();

}  // namespace pelun
