// The column sums and ∞-norm of a basis too tall to hold: formed a slice of
// rows at a time into one buffer and summed in row order, as `column_sums`
// and `infinity_norm` sum the whole basis, so the results are theirs bit for
// bit.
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

struct BasisSums {
    Vector column_sums;          // Σᵣ b(r, j), length w
    double infinity_norm = 0.0;  // max_r Σⱼ |b(r, j)|; 0 unless asked for
};

// The sums of the n × w basis that `slice` writes, `basis_slice_rows` rows
// at a time; the ∞-norm only `with_norm`.
BasisSums sliced_basis_sums(std::size_t n, std::size_t w, const BasisSlice& slice, bool with_norm);

}  // namespace pelun
