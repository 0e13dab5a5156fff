// The two weighted cross-products of a least-squares step, whichever form of
// the model matrix they come from.
#pragma once

#include "linalg/matrix.hpp"

namespace pelun {

struct WeightedCrossproducts {
    Matrix xtwx;  // Xᵀ diag(W) X, p × p, both triangles filled
    Vector xtwz;  // Xᵀ diag(W) z, length p
};

}  // namespace pelun
