// The fit driver of the standard families (Gaussian, Poisson, QuasiPoisson,
// Bernoulli, QuasiBinomial, Gamma, InverseGaussian) on a built design: data
// checks, smoothing-parameter search, final refit, record.
#pragma once

#include <optional>

#include "design/design.hpp"
#include "family/family.hpp"
#include "fit/fit_hooks.hpp"
#include "fit/fitted_gam.hpp"
#include "linalg/views.hpp"
#include "util/error.hpp"

namespace pelun {

// Checks rows, weights, the family's response values and the offset (a
// known part of the linear predictor, η = Xβ + offset), minimises the
// criterion over ρ from 0 by the damped Newton search (no search for a
// design without penalties), refits at the
// optimum and assembles the record; the design's predictor moves into it.
// The search stops with Interrupted when `hooks.interrupted` asks it to, and
// a returned record's convergence is reported to `hooks.report`.
// Precondition: the family's fit path is the standard one.
Result<FittedGam> fit_standard_family(const Family& family, Design design, VectorView y,
                                      const std::optional<Vector>& weights,
                                      const std::optional<Vector>& offset = std::nullopt, const FitHooks& hooks = {});

}  // namespace pelun
