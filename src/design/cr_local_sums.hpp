// The column sums and ∞-norm of a cr basis at many points, from each point's
// interval and four weights instead of its k values: what the compact form
// of a cr term needs for its centring and penalty scale.
#pragma once

#include <span>

#include "linalg/matrix.hpp"
#include "linalg/views.hpp"

namespace pelun {

struct CrBasisSums {
    Vector column_sums;          // Σᵣ B(r, i), length k
    double infinity_norm = 0.0;  // maxᵣ Σᵢ |B(r, i)|
};

// The sums of cr_basis(knots, x), to rounding. Precondition: `knots` passes
// `validate_knots` and x is finite.
CrBasisSums cr_basis_sums(std::span<const double> knots, VectorView x);

}  // namespace pelun
