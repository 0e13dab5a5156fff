// The fit driver of smooth quantile regression (the extended log-F family)
// on a built single-smooth design.
#pragma once

#include <optional>

#include "design/design.hpp"
#include "family/family.hpp"
#include "fit/fit_hooks.hpp"
#include "fit/fitted_gam.hpp"
#include "linalg/views.hpp"
#include "util/error.hpp"

namespace pelun {

// Checks rows, weights length, the single term, the responses and the
// weights; takes the warm start and the loss's σ and λ (fit/elf_warm_start.hpp);
// minimises the criterion over ρ from 0; refits there and assembles the
// record with `scale` = σ and vcov = H⁻¹ (the working weights already carry
// 1/σ). Prior weights are frequency weights. Precondition: the family is ELF.
Result<FittedGam> fit_quantile(const Family& family, Design design, VectorView y,
                               const std::optional<Vector>& weights,
                               const std::optional<Vector>& offset = std::nullopt, const FitHooks& hooks = {});

}  // namespace pelun
