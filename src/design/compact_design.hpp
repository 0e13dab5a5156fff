// The compact form of a design's model matrix, built from the knots,
// centrings and levels its predictor keeps: a cr row is four weights on the
// values and second derivatives at the two knots of its interval, a tensor
// row the sixteen products of its margins' weights in their pair of
// intervals, a random effect or factor row one level.
#pragma once

#include "design/design.hpp"
#include "design/predictor.hpp"
#include "linalg/compact_model_matrix.hpp"
#include "linalg/views.hpp"
#include "util/error.hpp"

namespace pelun {

// The matrix that `evaluate(predictor, x)` builds, in compact form: one
// block for the intercept, then one per term (cr, cr_stable and tensor
// terms project through their centring and reparametrisation, random
// effects and factors are indicators, a linear term its column). It agrees
// with the dense matrix to rounding.
//
// No covariate is checked: x is expected to have passed the checks of the
// design builder or of `evaluate` for this predictor (finite values,
// factor levels seen in fitting). A value without a level gives a zero
// indicator row. Fails with Internal for stored knots or matrices that do
// not fit together, a column out of range or a nested additive predictor,
// and with InvalidParameter for a term of more than 2³² − 1 cells
// (levels, or pairs of intervals). Precondition: x has at least one column.
Result<CompactModelMatrix> compact_model_matrix(const Predictor& predictor, MatrixView x);

// `design` (built without its dense matrix) with its compact form built
// from the covariates x it was built from; fails as `compact_model_matrix`.
Result<Design> with_compact_form(Design design, MatrixView x);

// The design of one smooth of p columns on the covariates x in compact form:
// `single_smooth_design_without_x`, then `with_compact_form`.
Result<Design> compact_single_smooth_design(Predictor predictor, std::size_t p, const Matrix& block_penalty,
                                            MatrixView x);

}  // namespace pelun
