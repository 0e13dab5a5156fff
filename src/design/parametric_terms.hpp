// The unpenalized terms of an additive model: a linear effect (the column as
// it is) and a factor (indicators of the column's levels after the first).
// Their columns join the penalty null space, so the criterion treats them as
// fixed effects.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "design/design.hpp"
#include "linalg/matrix.hpp"
#include "linalg/views.hpp"
#include "util/error.hpp"

namespace pelun {

// Column `col` of `x` as an n × 1 block. InvalidParameter "x must be finite
// (got x[{row}, {col}] = {value})" for a non-finite value, and "linear term
// on column {col} is constant ({value}); it cannot be told from the
// intercept" for a column of one value. Precondition: col < x.cols().
Result<Matrix> build_linear_block(MatrixView x, std::size_t col);

// The checks of `build_linear_block` alone, for a design that never forms
// the block.
Result<void> check_linear_column(MatrixView x, std::size_t col);

struct FactorTerm {
    std::vector<double> levels;  // L ≥ 2 distinct values, ascending
    Matrix indicator;            // n × (L − 1): row i has a 1 in column j − 1 when x_i is level j ≥ 1
};

// The factor of column `col` of `x`. Fails as the levels of a random effect
// (non-finite values, no rows), and with InvalidParameter "factor term on
// column {col} has a single level ({value}); a factor needs at least two".
// With ModelForm::Compact the indicator is never formed and is left empty.
// Precondition: col < x.cols().
Result<FactorTerm> build_factor_term(MatrixView x, std::size_t col, ModelForm form = ModelForm::Dense);

// The linear block of prediction: column `col` of `x_new` (`col` names the
// column in messages and is read). InvalidParameter "x must be finite (got
// x[{row}, {col}] = {value})" for a non-finite value.
Result<Matrix> linear_block(MatrixView x_new, std::size_t col);

// The factor block of prediction at column `col` of `x_new`. A non-finite
// value fails as above; a value that is not one of `levels` fails with
// InvalidParameter "factor term on column {col}: level {value} at row {row}
// was not seen in fitting (levels: {first levels})".
Result<Matrix> factor_block(std::span<const double> levels, MatrixView x_new, std::size_t col);

}  // namespace pelun
