/*
 * Wraps either a dense matrix or a compact representation. Each product and cross-product
 * dispatches to the compact form when one is present, otherwise to the dense matrix. rows_at
 * returns an n-row block, either pointing into dense storage or filling a caller buffer.
 * row_quadratic_forms and leverage_weighted_sum compute xᵢᵀH⁻¹xᵢ from a Cholesky factor. Both try
 * the compact form's own method first and fall back to a generic blocked pass when that method
 * returns nullopt.
 */
#include "inner/model_matrix.hpp"

#include <algorithm>
#include <cassert>

#include "inner/penalized_solve.hpp"
#include "linalg/blas.hpp"
#include "linalg/cholesky_inverse.hpp"

namespace pelun {

WeightedCrossproducts ModelMatrix::crossproducts(std::span<const double> w, std::span<const double> z,
                                                 Matrix& scratch) const {
    if (compact_) return compact_->crossproducts(w, z);
    return weighted_crossproducts(*dense_, w, z, scratch);
}

// Convenience overload that allocates fresh scratch on every call.
WeightedCrossproducts ModelMatrix::crossproducts(std::span<const double> w, std::span<const double> z) const {
    Matrix scratch;
    return crossproducts(w, z, scratch);
}

void ModelMatrix::times_into(std::span<const double> beta, std::span<double> eta) const {
    assert(eta.size() == rows_);
    if (compact_) {
        compact_->times_into(beta, eta);
        return;
    }
    matvec_rows_into(*dense_, 0, beta, eta);
}

Vector ModelMatrix::times(std::span<const double> beta) const {
    Vector eta(rows_);
    times_into(beta, eta);
    return eta;
}

Vector ModelMatrix::transposed_times(std::span<const double> v) const {
    assert(v.size() == rows_);
    if (compact_) return compact_->transposed_times(v);
    return matvec_t(*dense_, v);
}

const double* ModelMatrix::rows_at(std::size_t first, std::size_t count, Matrix& buffer) const {
    assert(first + count <= rows_);
    // For dense storage the pointer is into the matrix itself and `buffer` is untouched. For
    // compact storage the buffer is reallocated only when its shape differs, and the pointer stays
    // valid until the buffer changes.
    if (dense_) return dense_->data() + first * cols_;
    if (buffer.rows() != count || buffer.cols() != cols_) buffer = Matrix(count, cols_);
    compact_->rows_into(first, count, {buffer.data(), buffer.size()});
    return buffer.data();
}

Vector row_quadratic_forms(const ModelMatrix& x, const Matrix& l) {
    const Matrix h_inverse = inverse_from_cholesky(l);
    if (x.compact())
        if (auto forms = x.compact()->row_quadratic_forms(h_inverse)) return std::move(*forms);
    const std::size_t n = x.rows(), p = x.cols();
    Vector forms(n, 0.0);
    // X H⁻¹ a block of rows at a time through the BLAS, then each row's
    // product with its own row of X while both are in cache.
    Matrix rows, product;
    for (std::size_t first = 0; first < n; first += matvec_block_rows) {
        const std::size_t count = std::min(matvec_block_rows, n - first);
        // The product is reallocated only when count changes, which happens for the first block
        // and for a shorter final block.
        if (product.rows() != count) product = Matrix(count, p);
        const double* block = x.rows_at(first, count, rows);
        // Dense rows are multiplied straight from storage. Compact rows use the copy that rows_at
        // just wrote into `rows`.
        if (x.dense())
            gemm_rows_into(*x.dense(), first, h_inverse, product);
        else
            gemm(Transpose::No, Transpose::No, 1.0, rows, h_inverse, 0.0, product);
        for (std::size_t i = 0; i < count; ++i) {
            const double* xi = block + i * p;
            const double* bi = product.data() + i * p;
            double a = 0.0;
            for (std::size_t c = 0; c < p; ++c) a += xi[c] * bi[c];
            forms[first + i] = a;
        }
    }
    return forms;
}

Vector leverage_weighted_sum(const ModelMatrix& x, const Matrix& l, std::span<const double> s) {
    assert(s.size() == x.rows());
    if (x.compact())
        if (auto sum = x.compact()->transposed_times_row_forms(inverse_from_cholesky(l), s)) return std::move(*sum);
    // The fallback computes Xᵀ(s∘a), where aᵢ = xᵢᵀH⁻¹xᵢ.
    Vector weighted = row_quadratic_forms(x, l);
    for (std::size_t i = 0; i < weighted.size(); ++i) weighted[i] *= s[i];
    return x.transposed_times(weighted);
}

}  // namespace pelun
