// The response as the contiguous values the inner loops read.
#pragma once

#include <span>

#include "linalg/matrix.hpp"
#include "linalg/views.hpp"

namespace pelun {

// The caller's memory when y is already contiguous; otherwise a copy made
// once into `storage`, which must outlive the returned span.
std::span<const double> contiguous_response(VectorView y, Vector& storage);

// y − offset into `storage`: the response of an identity-link fit whose
// linear predictor carries the offset. Precondition: equal lengths.
std::span<const double> response_less_offset(std::span<const double> y, std::span<const double> offset,
                                             Vector& storage);

}  // namespace pelun
