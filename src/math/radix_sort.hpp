// Sorting doubles without comparisons: a least-significant-digit radix sort
// on their IEEE-754 bits, for the long covariate columns of knot placement.
#pragma once

#include <span>

namespace pelun {

// Sorts `values` in place into ascending numeric order with every NaN after
// every number. Stable: −0.0 and +0.0 are one key and keep their input order,
// as do the NaNs (whatever their sign or payload); the bits of each value
// are kept. Eight passes of one byte each, a pass skipped when all keys
// share its byte; one scratch buffer of values.size() doubles is allocated.
void radix_sort(std::span<double> values);

}  // namespace pelun
