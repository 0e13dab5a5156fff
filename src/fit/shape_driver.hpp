// The fit driver of the shape families (negative binomial, scaled t,
// Tweedie, ordered categorical) on a built single-smooth design: the data
// and starting-value checks, the joint search over the log smoothing
// parameter and the shape (the cut-point gaps of the ordered categorical
// family), the final refit and the record.
#pragma once

#include <optional>

#include "design/design.hpp"
#include "family/family.hpp"
#include "fit/fit_hooks.hpp"
#include "fit/fitted_gam.hpp"
#include "linalg/views.hpp"
#include "util/error.hpp"

namespace pelun {

// Checks rows, weights length, the family's starting values, the responses
// and the weights; minimises the joint criterion from (0, the starting
// shape coordinates); refits with the shape read back from the optimum
// (clamped as the family maps it) and assembles the record, whose
// `shape_params` hold the optimum's shape coordinates before any clamp.
// Prior weights are frequency weights: a weight of 2 counts a row twice.
// NotConverged after 50 outer iterations; Interrupted when
// `hooks.interrupted` asks. Precondition: the family's fit path is the
// shape-aware or the ordered categorical one.
Result<FittedGam> fit_shape_family(const Family& family, Design design, VectorView y,
                                   const std::optional<Vector>& weights,
                                   const std::optional<Vector>& offset = std::nullopt, const FitHooks& hooks = {});

}  // namespace pelun
