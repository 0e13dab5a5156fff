// The cubic regression spline of one covariate: knot placement and checking,
// the dense basis (parameterised by the values at the knots) and its penalty.
#pragma once

#include <cstddef>
#include <span>

#include "linalg/matrix.hpp"
#include "linalg/views.hpp"
#include "util/error.hpp"

namespace pelun {

// Knots at evenly spaced quantiles of the distinct values of `x` (values
// within 1e-12 of the last kept value count as one), or evenly spaced from
// the smallest to the largest distinct value when there are fewer than k of
// them ([0, 1] for an empty column). The boundary knots are the extreme
// distinct values. `x` may have any order and stride; it is not modified.
// Returns k strictly increasing knots or the `validate_knots` error; k < 3
// always gives the "needs k ≥ 3" error. Values of `x` are expected finite:
// NaN values do not break the sort but are left out of the distinct values.
// The column is sorted by `radix_sort`, in O(n) and stable: where both zeros
// occur the first of them in `x` stands for zero, which shows only in the
// sign of a last knot at zero.
Result<Vector> place_knots(VectorView x, std::size_t k);

// The knots of `place_knots` from the column already sorted ascending with
// every NaN last; `values` is thinned in place, hence taken by value.
Result<Vector> knots_from_sorted(Vector values, std::size_t k);

// Returns `t` unchanged if it has at least 3 entries, each strictly greater
// than its predecessor (NaN knots fail), otherwise InvalidParameter.
Result<Vector> validate_knots(Vector t);

// The interval j ∈ [0, k − 2] a point's basis row is formed on: the number
// of interior knots t₁ … t_{k−2} at or below x, so 0 left of the knots,
// k − 2 right of them and for NaN, which no knot exceeds. A binary search
// whose steps are selects rather than branches: data come in no order, and a
// branch would be mispredicted on about every other step. Precondition: `t`
// passes `validate_knots`.
inline std::size_t cr_interval(std::span<const double> t, double x) {
    const double* interior = t.data() + 1;
    const double* base = interior;
    std::size_t len = t.size() - 2;
    while (len > 1) {
        const std::size_t half = len / 2;
        base += (x < base[half - 1]) ? 0 : half;
        len -= half;
    }
    return static_cast<std::size_t>(base - interior) + ((x < base[0]) ? 0 : 1);
}

// The n × k basis at the points `x` (row-major): row r holds the k basis
// functions at x[r]. Basis function i is the natural cubic interpolating
// spline equal to 1 at knot i and 0 at the others, continued beyond the
// boundary knots by its tangent line. Precondition: `t` passes
// `validate_knots`. Cost O(k² + n·k); nothing is allocated per row.
Matrix cr_basis(std::span<const double> t, VectorView x);

// The same rows written row-major into `out`, for callers that form the
// basis a slice of rows at a time in one buffer. Precondition: as
// `cr_basis`, and out.size() == x.size() · t.size().
void cr_basis_into(std::span<const double> t, VectorView x, std::span<double> out);

// The k × k matrix M with M(m, i) = B_i''(t_m), the second derivative of
// basis function i at knot m; rows 0 and k − 1 are zero (natural ends).
// Precondition: `t` passes `validate_knots`.
Matrix cr_knot_second_derivatives(std::span<const double> t);

// The k × k roughness penalty S with βᵀSβ = ∫ f''(x)² dx over [t₀, t_{k−1}]
// for f = Σ βᵢ Bᵢ. Symmetric positive semi-definite, null space spanned by
// the constant and the linear functions. Precondition: `t` passes
// `validate_knots`.
Matrix cr_penalty(std::span<const double> t);

}  // namespace pelun
