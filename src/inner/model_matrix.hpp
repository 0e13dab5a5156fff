// The model matrix an inner fit reads, in whichever form the design keeps
// it: dense, or compact (the standard families' designs).
#pragma once

#include <cstddef>
#include <span>

#include "linalg/compact_model_matrix.hpp"
#include "linalg/matrix.hpp"
#include "linalg/weighted_crossproducts.hpp"

namespace pelun {

// A borrowed view of one form: the matrix must outlive it.
class ModelMatrix {
public:
    // Implicit, so that a dense matrix is passed wherever a ModelMatrix is read.
    ModelMatrix(const Matrix& dense) : dense_(&dense), rows_(dense.rows()), cols_(dense.cols()) {}
    explicit ModelMatrix(const CompactModelMatrix& compact)
        : compact_(&compact), rows_(compact.rows()), cols_(compact.cols()) {}

    std::size_t rows() const { return rows_; }
    std::size_t cols() const { return cols_; }
    // The form it is kept in; the other is null.
    const Matrix* dense() const { return dense_; }
    const CompactModelMatrix* compact() const { return compact_; }

    // XᵀWX (both triangles) and XᵀWz; `scratch` as in weighted_crossproducts.
    WeightedCrossproducts crossproducts(std::span<const double> w, std::span<const double> z,
                                        Matrix& scratch) const;
    WeightedCrossproducts crossproducts(std::span<const double> w, std::span<const double> z) const;

    // η = Xβ into eta, length n.
    void times_into(std::span<const double> beta, std::span<double> eta) const;
    Vector times(std::span<const double> beta) const;

    // Xᵀv for v of length n.
    Vector transposed_times(std::span<const double> v) const;

    // Rows [first, first + count), count × p row-major, for passes that go a
    // block of rows at a time: in place in the dense matrix, else written
    // into `buffer` (reshaped to count × p when its shape differs).
    const double* rows_at(std::size_t first, std::size_t count, Matrix& buffer) const;

private:
    const Matrix* dense_ = nullptr;
    const CompactModelMatrix* compact_ = nullptr;
    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
};

// aᵢ = xᵢᵀ H⁻¹ xᵢ for every row xᵢ of X (the leverages of H), for H = L Lᵀ.
Vector row_quadratic_forms(const ModelMatrix& x, const Matrix& l);

// Σᵢ sᵢ aᵢ xᵢ with the leverages aᵢ above: from a compact form in one pass
// without the n-vector of leverages. Precondition: s has x.rows() entries.
Vector leverage_weighted_sum(const ModelMatrix& x, const Matrix& l, std::span<const double> s);

}  // namespace pelun
