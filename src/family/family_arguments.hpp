// The optional family arguments of `fit`, converted but not yet checked or
// defaulted: each family reads the ones it uses (family_table.hpp).
#pragma once

#include <cstddef>
#include <optional>

namespace pelun {

// Named as the keywords of `fit`; absent when omitted or passed as None.
struct FamilyArguments {
    std::optional<double> theta;        // NegBin starting overdispersion
    std::optional<double> nu;           // TDist starting degrees of freedom
    std::optional<double> sigma2;       // TDist starting scale
    std::optional<double> tweedie_p;    // Tweedie starting power
    std::optional<double> tweedie_phi;  // Tweedie starting dispersion
    std::optional<std::size_t> r;       // Ocat number of categories
    std::optional<double> tau;          // ELF quantile level
    std::optional<double> elf_sigma;    // ELF loss scale
    std::optional<double> elf_lambda;   // ELF loss smoothing width
};

}  // namespace pelun
