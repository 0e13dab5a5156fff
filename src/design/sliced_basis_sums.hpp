// The column sums of a basis too tall to hold: formed a slice of rows at a
// time into one buffer and summed in row order, as `column_sums` sums the
// whole basis, so the result is its bit for bit.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "linalg/matrix.hpp"

namespace pelun {

// A few thousand rows keep the buffer small while the per-slice set-up of a
// basis (O(k²) for a cr basis) stays negligible.
inline constexpr std::size_t basis_slice_rows = 4096;

// Writes rows [first, first + out.size() / w) of an n × w basis into `out`,
// row-major.
using BasisSlice = std::function<void(std::size_t first, std::span<double> out)>;

// Σᵣ b(r, j) of the n × w basis that `slice` writes, `basis_slice_rows`
// rows at a time.
Vector sliced_column_sums(std::size_t n, std::size_t w, const BasisSlice& slice);

}  // namespace pelun
