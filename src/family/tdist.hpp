// The scaled t family (identity link): its parameters. Their checks need the
// data and run after the design is built.
#pragma once

#include <string>

#include "family/family_arguments.hpp"
#include "util/error.hpp"

namespace pelun {

struct TDistParams {
    double nu = 5.0;      // degrees of freedom ν > 2 (finite variance)
    double sigma2 = 1.0;  // scale σ² > 0

    bool operator==(const TDistParams&) const = default;
};

// ν from `nu`, σ² from `sigma2` (defaults above); nothing is refused here.
Result<TDistParams> read_tdist_parameters(const FamilyArguments& arguments);

// ν must be finite and > 2, then σ² positive and finite.
Result<void> check_tdist_start_values(const TDistParams& params);

// The optional arguments with their defaults, for the docstring of `fit`.
std::string describe_tdist_parameters();

}  // namespace pelun
