/*
 * Assembles Design records. Model matrices get a leading intercept column, either copied in from
 * blocks or written in place as a product. Each penalty is placed at its block's offset in a p × p
 * matrix. The single-smooth builders chain: single_smooth_design prepends the intercept, and
 * single_smooth_design_from_x stores the finished x. Both rest on single_smooth_design_without_x,
 * which embeds the penalty at offset 1 and records its rank, log pseudo-determinant and the
 * null-space dimension.
 */
#include "design/design.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

#include "design/penalty.hpp"
#include "linalg/blas.hpp"

namespace pelun {

Matrix prepend_intercept(const Matrix& block) {
    const std::size_t n = block.rows(), w = block.cols();
    Matrix x(n, w + 1);
    for (std::size_t r = 0; r < n; ++r) {
        // Rows are contiguous, so each output row is a 1 followed by one contiguous copy of the
        // block's row.
        double* out = x.data() + r * (w + 1);
        out[0] = 1.0;
        const double* in = block.data() + r * w;
        std::copy(in, in + w, out + 1);
    }
    return x;
}

Matrix intercept_and_blocks(std::size_t n, std::span<const Matrix> blocks, std::size_t skip) {
    // p starts at 1 for the intercept; two blocks of 5 columns with skip = 1 give p = 1 + 4 + 4 =
    // 9.
    std::size_t p = 1;
    for (const Matrix& block : blocks) {
        assert(block.rows() == n && block.cols() >= skip);
        p += block.cols() - skip;
    }
    Matrix x(n, p);
    for (std::size_t r = 0; r < n; ++r) x.data()[r * p] = 1.0;
    std::size_t first = 1;
    for (const Matrix& block : blocks) {
        const std::size_t w = block.cols(), kept = w - skip;
        for (std::size_t r = 0; r < n; ++r) {
            // Starting at offset skip drops each block's leading columns from every row.
            const double* in = block.data() + r * w + skip;
            std::copy(in, in + kept, x.data() + r * p + first);
        }
        first += kept;
    }
    return x;
}

Matrix embed_penalty(const Matrix& block, std::size_t p, std::size_t first) {
    assert(block.is_square() && first + block.rows() <= p);
    Matrix s(p, p);
    const std::size_t w = block.rows();
    for (std::size_t i = 0; i < w; ++i) {
        const double* in = block.data() + i * w;
        std::copy(in, in + w, s.data() + (first + i) * p + first);
    }
    return s;
}

Matrix intercept_and_product(const Matrix& basis, const Matrix& transform) {
    const std::size_t n = basis.rows();
    Matrix x(n, transform.cols() + 1);
    for (std::size_t r = 0; r < n; ++r) x(r, 0) = 1.0;
    // Writing from column 1 onward leaves column 0, the intercept, untouched.
    gemm_into_columns(basis, transform, x, 1);
    return x;
}

Result<Design> single_smooth_design(Predictor predictor, const Matrix& block, const Matrix& block_penalty) {
    return single_smooth_design_from_x(std::move(predictor), prepend_intercept(block), block_penalty);
}

Result<Design> single_smooth_design_from_x(Predictor predictor, Matrix x, const Matrix& block_penalty) {
    auto design = single_smooth_design_without_x(std::move(predictor), x.cols(), block_penalty);
    // x is stored only when the penalty summary succeeds; on failure the error is returned and x
    // is dropped.
    if (design) design->x = std::move(x);
    return design;
}

Result<Design> single_smooth_design_without_x(Predictor predictor, std::size_t p, const Matrix& block_penalty) {
    // Offset 1 keeps row and column 0, the intercept's, as Design requires.
    Matrix penalty = embed_penalty(block_penalty, p, 1);
    const auto summary = penalty_rank_logdet(penalty);
    if (!summary) return fail(summary.error());

    Design design;
    design.predictor = std::move(predictor);
    design.penalties.push_back(std::move(penalty));
    design.penalty_ranks.push_back(summary->rank);
    design.penalty_logdets.push_back(summary->logdet);
    // The subtraction is guarded against underflow; p = 10 with rank 8 gives 2.
    design.null_space_dim = p > summary->rank ? p - summary->rank : 0;
    return design;
}

}  // namespace pelun
