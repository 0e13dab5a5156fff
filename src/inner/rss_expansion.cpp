#include "inner/rss_expansion.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>
#include <vector>

#include "inner/penalized_solve.hpp"
#include "linalg/blas.hpp"

namespace pelun {

namespace {

// How much smaller than the row-order sum's the expansion's rounding must be.
constexpr long double margin = 100.0L;

bool non_negative(std::span<const double> w) {
    return std::ranges::all_of(w, [](double v) { return v >= 0.0; });
}

// eᵀWe, yᵀWy and XᵀWe at the pilot. Each block's sums are plain doubles
// over at most matvec_block_rows terms; the blocks are added in long
// double, so the rounding grows with the block length, not with n.
struct PilotSums {
    long double rss = 0.0L;
    long double response_ss = 0.0L;
    Vector xtwe;
};

// From the dense rows, each residual formed in long double.
PilotSums pilot_sums_rows(const Matrix& x, std::span<const double> y, std::optional<std::span<const double>> weights,
                          std::span<const double> beta) {
    const std::size_t n = x.rows(), p = x.cols();
    PilotSums out;
    std::vector<long double> xtwe(p, 0.0L);
    Vector block_xtwe(p);
    for (std::size_t first = 0; first < n; first += matvec_block_rows) {
        const std::size_t last = std::min(n, first + matvec_block_rows);
        double block_rss = 0.0, block_response_ss = 0.0;
        std::ranges::fill(block_xtwe, 0.0);
        for (std::size_t i = first; i < last; ++i) {
            const double* xi = x.data() + i * p;
            long double fitted = 0.0L;
            for (std::size_t j = 0; j < p; ++j) fitted += static_cast<long double>(xi[j]) * beta[j];
            const double e = static_cast<double>(static_cast<long double>(y[i]) - fitted);
            const double wi = weights ? (*weights)[i] : 1.0;
            const double we = wi * e;
            block_rss += we * e;
            block_response_ss += wi * y[i] * y[i];
            for (std::size_t j = 0; j < p; ++j) block_xtwe[j] += xi[j] * we;
        }
        out.rss += block_rss;
        out.response_ss += block_response_ss;
        for (std::size_t j = 0; j < p; ++j) xtwe[j] += block_xtwe[j];
    }
    out.xtwe.resize(p);
    for (std::size_t j = 0; j < p; ++j) out.xtwe[j] = static_cast<double>(xtwe[j]);
    return out;
}

// From the compact form: the intercept's part of Xβ kept apart, so that a
// large offset it carries cancels against y in long double, then XᵀWe from
// the per-cell sums.
PilotSums pilot_sums_compact(const CompactModelMatrix& x, std::span<const double> y,
                             std::optional<std::span<const double>> weights, std::span<const double> beta) {
    const std::size_t n = x.rows();
    PilotSums out;
    Vector we(n);  // the rest of Xβ, then W e
    const long double constant = x.times_apart_from_constant_into(beta, we);
    for (std::size_t first = 0; first < n; first += matvec_block_rows) {
        const std::size_t last = std::min(n, first + matvec_block_rows);
        double block_rss = 0.0, block_response_ss = 0.0;
        for (std::size_t i = first; i < last; ++i) {
            const double e = static_cast<double>(static_cast<long double>(y[i]) - constant - we[i]);
            const double wi = weights ? (*weights)[i] : 1.0;
            we[i] = wi * e;
            block_rss += we[i] * e;
            block_response_ss += wi * y[i] * y[i];
        }
        out.rss += block_rss;
        out.response_ss += block_response_ss;
    }
    out.xtwe = x.transposed_times(we);
    return out;
}

}  // namespace

std::optional<RssExpansion> expand_rss(const ModelMatrix& x, std::span<const double> y,
                                       std::optional<std::span<const double>> weights, const Matrix& xtwx,
                                       std::span<const double> xtwy) {
    [[maybe_unused]] const std::size_t n = x.rows(), p = x.cols();
    assert(y.size() == n && xtwx.rows() == p && xtwx.cols() == p && xtwy.size() == p);
    if (weights && !non_negative(*weights)) return std::nullopt;
    auto pilot = ridged_solve(xtwx, xtwy);
    if (!pilot) return std::nullopt;

    PilotSums sums = x.compact() ? pilot_sums_compact(*x.compact(), y, weights, *pilot)
                                 : pilot_sums_rows(*x.dense(), y, weights, *pilot);
    return RssExpansion{std::move(*pilot), static_cast<double>(sums.rss), std::move(sums.xtwe),
                        static_cast<double>(sums.response_ss), n};
}

std::optional<double> expanded_rss(const RssExpansion& expansion, const Matrix& xtwx, std::span<const double> beta) {
    const std::size_t p = beta.size();
    assert(expansion.pilot.size() == p && expansion.xtwe.size() == p && xtwx.rows() == p && xtwx.cols() == p);
    Vector delta(p);
    for (std::size_t j = 0; j < p; ++j) delta[j] = beta[j] - expansion.pilot[j];

    // Each term beside the magnitude its rounding scales with.
    long double quadratic = 0.0L, quadratic_size = 0.0L, cross = 0.0L, cross_size = 0.0L;
    for (std::size_t i = 0; i < p; ++i) {
        const double* gi = xtwx.data() + i * p;
        long double row = 0.0L, row_size = 0.0L;
        for (std::size_t j = 0; j < p; ++j) {
            const long double term = static_cast<long double>(gi[j]) * delta[j];
            row += term;
            row_size += std::fabs(term);
        }
        quadratic += row * delta[i];
        quadratic_size += row_size * std::fabs(delta[i]);
        const long double c_term = static_cast<long double>(expansion.xtwe[i]) * delta[i];
        cross += c_term;
        cross_size += std::fabs(c_term);
    }
    // Either way of summing is off by about ε times a size: the expansion by
    // its terms' magnitudes; the sum over the rows by the √n growth of a long
    // sum, plus 2·Σ wᵢrᵢ·δμᵢ with δμᵢ ≈ ε·yᵢ of random sign. Both are
    // estimates, each off by a few-fold either way, so the expansion stands in
    // for the data only where its size is a hundredth of theirs or less.
    const long double rss = expansion.pilot_rss - 2.0L * cross + quadratic;
    const long double size = expansion.pilot_rss + 2.0L * cross_size + quadratic_size;
    const auto n = static_cast<long double>(expansion.n_obs);
    const long double row_order_size = rss * std::sqrt(n) + 2.0L * std::sqrt(rss * expansion.response_ss / n);
    if (!(rss > 0.0L && std::isfinite(static_cast<double>(row_order_size)) && size * margin <= row_order_size))
        return std::nullopt;
    return static_cast<double>(rss);
}

}  // namespace pelun
