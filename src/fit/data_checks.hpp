// The checks every fit driver runs on the data before it fits: rows of x
// against y, the length of the prior weights, the family's starting values,
// the response values, the weights' values.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "family/family.hpp"
#include "linalg/matrix.hpp"
#include "linalg/views.hpp"
#include "util/error.hpp"

namespace pelun {

// InvalidParameter, in this order: "x and y must have the same number of
// rows; got x.nrows()={}, y.len()={}", "prior_weights length must match x
// rows; got weights.len()={}, x.nrows()={}", the family's starting-value
// checks (shape families), the family's response check,
// "y must be finite (got y[{row}] = {value})", "weights must be finite and
// non-negative (got weights[{row}] = {value})", "weights must not all be
// zero (got {n} zero weights)". Each value check reports the first failing
// row. `rows` is the number of rows of x (and of the model matrix).
Result<void> check_fit_data(const Family& family, std::size_t rows, VectorView y,
                            const std::optional<Vector>& weights);

// InvalidParameter "offset length must match {matrix} rows; got
// offset.len()={}, {matrix}.nrows()={}", then "offset must be finite (got
// offset[{row}] = {value})" for the first offending row; `matrix` names the
// covariates ("x" in a fit, "x_new" in a prediction). No offset passes.
Result<void> check_offset(std::optional<std::span<const double>> offset, std::size_t rows,
                          std::string_view matrix = "x");

}  // namespace pelun
