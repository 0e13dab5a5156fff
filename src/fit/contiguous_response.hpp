// The response as the contiguous values the inner loops read.
#pragma once

#include <span>

#include "linalg/matrix.hpp"
#include "linalg/views.hpp"

namespace pelun {

// The caller's memory when y is already contiguous; otherwise a copy made
// once into `storage`, which must outlive the returned span.
std::span<const double> contiguous_response(VectorView y, Vector& storage);

}  // namespace pelun
