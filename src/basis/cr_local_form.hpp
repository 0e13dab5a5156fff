// The local form of a cubic-regression-spline basis row: a row touches only
// the values and second derivatives at the two knots of its interval, so it
// is four weights on four rows of a fixed 2k × k map.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "linalg/matrix.hpp"
#include "linalg/views.hpp"

namespace pelun {

// L = [I_k; M], 2k × k, M = cr_knot_second_derivatives(t): row j of L picks
// the value at knot j, row k + j the second derivative there.
// Precondition: `t` passes `validate_knots`.
Matrix cr_local_map(std::span<const double> t);

// The rows of L that a point in interval j weighs are j + o for the offsets
// o of `cr_local_offsets(k)`: knot j, knot j + 1, and their second derivatives.
std::array<std::uint32_t, 4> cr_local_offsets(std::size_t k);

// cr_interval(t, x[r]) for every point: the one holding x[r] inside
// [t₀, t_{k−1}], 0 to the left, k − 2 to the right and for NaN.
// Preconditions: `t` passes `validate_knots`, interval.size() == x.size().
void cr_local_intervals(std::span<const double> t, VectorView x, std::span<std::uint32_t> interval);

// The four weights of every point in the interval `cr_local_intervals`
// gave it, with Σ_a weights[4r + a] · L(j + offsets[a], ·) = row r of
// cr_basis(t, x) to rounding: the natural cubic interpolant inside
// [t₀, t_{k−1}], its tangent line beyond. A NaN point has NaN weights, as
// cr_basis gives a NaN row.
class CrLocalWeights {
public:
    // Precondition: `t` passes `validate_knots`.
    explicit CrLocalWeights(std::span<const double> t);

    // Preconditions: interval.size() == x.size(), weights.size() == 4 · x.size(),
    // and every interval[r] ≤ k − 2.
    void into(std::span<const double> x, std::span<const std::uint32_t> interval, std::span<double> weights) const;

private:
    // Per interval j: its left knot, its width h and 1/h, so that a point's
    // weights take no division.
    Vector left_, width_, inverse_width_;
};

}  // namespace pelun
