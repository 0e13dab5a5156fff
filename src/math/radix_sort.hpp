// Sorting doubles by their IEEE-754 bits: a most-significant-digit radix
// sort, for the long covariate columns of knot placement.
#pragma once

#include <span>

namespace pelun {

// Sorts `values` in place into ascending numeric order with every NaN after
// every number. Stable: −0.0 and +0.0 are one key and keep their input order,
// as do the NaNs (whatever their sign or payload); the bits of each value
// are kept. The keys are split by their top varying bits until a bucket fits
// in cache, then once more into buckets of a key or two, which an insertion
// sort finishes; one scratch buffer of values.size() doubles is allocated.
void radix_sort(std::span<double> values);

}  // namespace pelun
