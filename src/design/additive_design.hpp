// The design of an additive model: the terms' blocks side by side after an
// intercept, one embedded penalty per smoothing parameter, and the
// `Additive` predictor that rebuilds it.
#pragma once

#include <span>

#include "design/design.hpp"
#include "design/additive_terms.hpp"
#include "linalg/views.hpp"
#include "util/error.hpp"

namespace pelun {

// The design of `terms` on `x` (any strides): x = [1 | C₁ | C₂ | …] with the
// terms' blocks in term order; one p × p penalty per cr, cr_stable and re
// term, two per tensor term (first margin, then second) and none for a
// linear or factor term, each with its rank and log pseudo-determinant; `null_space_dim` = p − Σ ranks floored
// at 0; predictor `Additive` with the terms' predictors, the columns each
// term reads and the block ranges. Every column a term reads is checked
// against x.cols() for all terms before any term is built
// ("Additive term {} reads column {} but x has only {} columns"); then no
// column may enter two of the cr, cr_stable and linear terms, a linear term
// and a te term, nor a factor term and any other term ("column {c} enters both term {i}
// ({kind}) and term {j} ({kind}); the same covariate in two such terms is not
// identifiable"); then each
// term alone, in term order, and the whole design must pass
// `check_design_size` (an re term's levels are counted for it), still before
// any matrix is allocated; then the first error of a term builder ends the
// build. An empty term list fails with "Additive design needs at least one
// term (got 0)". With ModelForm::Compact no term's block is formed and the
// build then fails as `compact_model_matrix`.
Result<Design> build_additive_design(std::span<const TermSpec> terms, MatrixView x,
                                     ModelForm form = ModelForm::Dense);

}  // namespace pelun
