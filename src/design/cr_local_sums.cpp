#include "design/cr_local_sums.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "basis/cr_local_form.hpp"
#include "basis/cr_spline.hpp"
#include "design/sliced_basis_sums.hpp"
#include "util/hot_loop.hpp"

namespace pelun {

namespace {

// Four doubles as one value, for the sums across a row.
using Quad = double __attribute__((vector_size(32)));
using QuadBits = std::int64_t __attribute__((vector_size(32)));

// Only inline functions take or return a Quad, so no call has an ABI to change.
#pragma GCC diagnostic ignored "-Wpsabi"

PELUN_INLINE Quad load(const double* p) {
    Quad v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

PELUN_INLINE Quad abs(Quad v) {
    const QuadBits magnitude = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
    return reinterpret_cast<Quad>(reinterpret_cast<QuadBits>(v) & magnitude);
}

// The largest Σᵢ |B(r, i)| over `rows` points. A point in interval j has
// B(r, ·) = w₀ e_j + w₁ e_{j+1} + w₂ M_j + w₃ M_{j+1}: the part of M is summed
// four columns at a time over the rows of M padded with zeros to `width`
// columns, then the entries j and j + 1 are corrected for w₀ and w₁.
PELUN_HOT_LOOP double largest_row_sum(std::size_t rows, std::size_t width, const std::uint32_t* interval,
                                      const double* weights, const double* padded_m) {
    double largest = 0.0;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t j = interval[r];
        const double* w = weights + 4 * r;
        const double* mj = padded_m + j * width;
        const double* mj1 = mj + width;
        Quad sum = {0.0, 0.0, 0.0, 0.0};
        for (std::size_t i = 0; i < width; i += 4) sum += abs(w[2] * load(mj + i) + w[3] * load(mj1 + i));
        const double at_j = w[2] * mj[j] + w[3] * mj1[j];
        const double at_next = w[2] * mj[j + 1] + w[3] * mj1[j + 1];
        const double total = ((sum[0] + sum[1]) + (sum[2] + sum[3])) +
                             ((std::abs(at_j + w[0]) - std::abs(at_j)) + (std::abs(at_next + w[1]) - std::abs(at_next)));
        largest = std::max(largest, total);
    }
    return largest;
}

}  // namespace

CrBasisSums cr_basis_sums(std::span<const double> knots, VectorView x) {
    const std::size_t k = knots.size(), n = x.size(), slice = std::min(n, basis_slice_rows);
    const std::size_t width = (k + 3) / 4 * 4;
    const Matrix m = cr_knot_second_derivatives(knots);
    Vector padded_m(k * width, 0.0);
    for (std::size_t j = 0; j < k; ++j) std::copy(m.row(j).begin(), m.row(j).end(), padded_m.begin() + j * width);

    // Per interval, the sums of the four weights in row order.
    const CrLocalWeights local(knots);
    Vector by_interval(4 * (k - 1), 0.0), points(slice), weights(4 * slice);
    std::vector<std::uint32_t> interval(slice);
    double norm = 0.0;
    for (std::size_t first = 0; first < n; first += slice) {
        const std::size_t rows = std::min(slice, n - first);
        const VectorView part = x.slice(first, rows);
        for (std::size_t r = 0; r < rows; ++r) points[r] = part[r];
        const auto in = std::span<std::uint32_t>(interval).first(rows);
        cr_local_intervals(knots, part, in);
        local.into(std::span<const double>(points).first(rows), in, std::span<double>(weights).first(4 * rows));
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t a = 0; a < 4; ++a) by_interval[4 * in[r] + a] += weights[4 * r + a];
        norm = std::max(norm, largest_row_sum(rows, width, in.data(), weights.data(), padded_m.data()));
    }

    // Σᵣ B(r, ·) = Σ_j (S_j0 e_j + S_j1 e_{j+1} + S_j2 M_j + S_j3 M_{j+1}).
    Vector sums(k, 0.0);
    for (std::size_t j = 0; j + 1 < k; ++j) {
        sums[j] += by_interval[4 * j];
        sums[j + 1] += by_interval[4 * j + 1];
        for (std::size_t i = 0; i < k; ++i)
            sums[i] += by_interval[4 * j + 2] * m(j, i) + by_interval[4 * j + 3] * m(j + 1, i);
    }
    return {std::move(sums), norm};
}

}  // namespace pelun
