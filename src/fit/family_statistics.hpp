// The deviance, null deviance and working weights of a family at given
// linear predictors: what a fit's summary reads (deviance explained, the
// effective degrees of freedom of each term) from the family's own formulas.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "linalg/matrix.hpp"
#include "linalg/views.hpp"
#include "util/error.hpp"

namespace pelun {

struct FamilyStatistics {
    double deviance = 0.0;       // Σ wᵢ d(yᵢ, μᵢ), μ = g⁻¹(η)
    double null_deviance = 0.0;  // the same for the model of an intercept (and the offset) alone
    Vector working_weights;      // the inner fit's weights at μ (prior weights included)
};

// For the families without shape parameters (those `fit_additive` fits).
// InvalidParameter for an unknown family ("unknown family …"), for a family
// with shape parameters, for "eta and y must have the same length; got …",
// for a non-finite η ("eta must be finite (got eta[{row}] = {value})"), for
// the response and weight values a fit of the family refuses (the fit's own
// checks and messages) and for an offset a fit refuses.
Result<FamilyStatistics> family_statistics(std::string_view family_name, VectorView y,
                                           std::span<const double> eta, const std::optional<Vector>& weights,
                                           std::optional<std::span<const double>> offset);

}  // namespace pelun
