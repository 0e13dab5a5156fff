/*
 * Builds the local form of a cubic-regression-spline basis: the fixed map L, the offsets of the
 * four rows of L that an interval touches, each point's interval, and each point's four weights.
 * cr_local_intervals must run first. Its intervals then feed CrLocalWeights::into, built from the
 * same knots.
 */
#include "basis/cr_local_form.hpp"

#include <algorithm>
#include <cassert>

#include "basis/cr_spline.hpp"

namespace pelun {

Matrix cr_local_map(std::span<const double> t) {
    const std::size_t k = t.size();
    const Matrix m = cr_knot_second_derivatives(t);
    // The top k rows are the identity and the bottom k rows are M, copied flat. For example, with
    // k = 4, row 5 is M's row 1.
    Matrix out(2 * k, k);
    for (std::size_t j = 0; j < k; ++j) out(j, j) = 1.0;
    std::copy(m.data(), m.data() + m.size(), out.data() + k * k);
    return out;
}

std::array<std::uint32_t, 4> cr_local_offsets(std::size_t k) {
    const auto kk = static_cast<std::uint32_t>(k);
    // For k = 5 the offsets are 0, 1, 5, 6, so interval j weighs rows j, j + 1, 5 + j and 6 + j.
    return {0, 1, kk, kk + 1};
}

void cr_local_intervals(std::span<const double> t, VectorView x, std::span<std::uint32_t> interval) {
    assert(t.size() >= 3 && interval.size() == x.size());
    for (std::size_t r = 0; r < x.size(); ++r) interval[r] = static_cast<std::uint32_t>(cr_interval(t, x[r]));
}

CrLocalWeights::CrLocalWeights(std::span<const double> t)
    : left_(t.begin(), t.end() - 1), width_(t.size() - 1), inverse_width_(t.size() - 1) {
    assert(t.size() >= 3);
    for (std::size_t j = 0; j + 1 < t.size(); ++j) {
        width_[j] = t[j + 1] - t[j];
        inverse_width_[j] = 1.0 / width_[j];
    }
}

void CrLocalWeights::into(std::span<const double> x, std::span<const std::uint32_t> interval,
                          std::span<double> weights) const {
    const std::size_t n = x.size(), last = left_.size() - 1;
    assert(interval.size() == n && weights.size() == 4 * n);
    // The last knot is not stored, so t_last is rebuilt as the last left knot plus its width.
    const double t_first = left_[0], t_last = left_[last] + width_[last];
    for (std::size_t r = 0; r < n; ++r) {
        const double xr = x[r];
        const std::size_t j = interval[r];
        const double h = width_[j], inverse = inverse_width_[j];
        double* w = weights.data() + 4 * r;
        if (xr < t_first) {
            // Tangent line at t₀: f(t₀) + δ f'(t₀), δ < 0.
            const double d = xr - t_first;
            // Here f'(t₀) = (f₁ − f₀)/h − h(2M₀ + M₁)/6. Scaling it by δ gives the
            // second-derivative weights −hδ/3 and −hδ/6.
            w[0] = 1.0 - d * inverse;
            w[1] = d * inverse;
            w[2] = -h * d / 3.0;
            w[3] = -h * d / 6.0;
        } else if (xr > t_last) {
            // Tangent line at t_{k−1}: f(t_{k−1}) + δ f'(t_{k−1}), δ > 0.
            const double d = xr - t_last;
            // Here f'(t_{k−1}) = (f_{k−1} − f_{k−2})/h + h(M_{k−2} + 2M_{k−1})/6, scaled by δ.
            w[0] = -d * inverse;
            w[1] = 1.0 + d * inverse;
            w[2] = h * d / 6.0;
            w[3] = h * d / 3.0;
        } else {
            // A NaN point fails both comparisons and lands here with NaN weights. For example, at
            // the midpoint d = e = h/2, the weights are 1/2, 1/2, −h²/16 and −h²/16.
            const double d = xr - left_[j], e = h - d, sixth = inverse * (1.0 / 6.0);
            w[0] = e * inverse;
            w[1] = d * inverse;
            w[2] = -d * e * (h + e) * sixth;
            w[3] = -d * e * (h + d) * sixth;
        }
    }
}

}  // namespace pelun
