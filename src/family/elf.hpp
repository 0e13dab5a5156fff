// The extended log-F family for smooth quantile regression (identity link):
// its parameters and the check of the quantile level.
#pragma once

#include <string>

#include "family/family_arguments.hpp"
#include "util/error.hpp"

namespace pelun {

struct ElfParams {
    double tau = 0.5;     // quantile level, 0 < τ < 1
    double sigma = 0.0;   // loss scale; 0 selects the automatically tuned value
    double lambda = 0.0;  // loss smoothing width; 0 selects the automatically tuned value

    bool operator==(const ElfParams&) const = default;
};

// τ from `tau`, σ from `elf_sigma`, λ from `elf_lambda` (defaults above). A τ
// outside (0, 1), NaN included, fails here, before the design is built.
Result<ElfParams> read_elf_parameters(const FamilyArguments& arguments);

// A user's σ or λ that is not a finite number fails here, after the data's
// shape has been checked (values ≤ 0 select the automatic ones).
Result<void> check_elf_start_values(const ElfParams& params);

// The optional arguments with their defaults, for the docstring of `fit`.
std::string describe_elf_parameters();

}  // namespace pelun
