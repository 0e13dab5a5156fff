// A model matrix kept by its structure instead of its n × p entries. Each
// block of columns (the intercept, a term) has rows with a few non-zeros in
// a small local space, mapped to the block's columns by one dense matrix;
// the products a fit needs run in one pass over the rows with small sums,
// then a few small dense products.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "linalg/matrix.hpp"
#include "linalg/weighted_crossproducts.hpp"

namespace pelun {

// Weights made a slice of rows at a time: make(first, cells, out) writes
// the m weights of rows [first, first + cells.size()) into out (cells.size()
// × m), given those rows' cells. Lets a term keep its covariate (8 bytes a
// row) instead of its weights (8·m bytes), which the products read every
// time.
using MakeWeights =
    std::function<void(std::size_t first, std::span<const std::uint32_t> cells, std::span<double> out)>;

// Columns [first_col, first_col + width) of the model matrix. Every row
// lies in one of `cells` cells (an interval, a pair of intervals, a level)
// and carries m = per_row weights there: row r of the block is
// Σ_a weight(r, a) · projection(cell[r]·m + a, ·).
struct CompactBlock {
    std::size_t first_col = 0;
    std::size_t width = 0;
    std::size_t cells = 1;
    std::size_t per_row = 1;          // m ∈ {1, 4, 16}
    std::vector<std::uint32_t> cell;  // n entries, or empty: cell 0 on every row
    // weight(r, a) = weights[r·m + a], or made by make_weights; with neither,
    // m = 1 and the weight is 1 on every row.
    Vector weights;
    MakeWeights make_weights;
    Matrix projection;  // (cells·m) × width, or empty: the identity (cells·m = width)
};

class CompactModelMatrix {
public:
    CompactModelMatrix() = default;
    // Preconditions (asserted): the blocks tile columns [0, cols) in order,
    // each is shaped as documented above, and every cell[r] < cells.
    CompactModelMatrix(std::size_t rows, std::size_t cols, std::vector<CompactBlock> blocks);

    std::size_t rows() const { return rows_; }
    std::size_t cols() const { return cols_; }
    const std::vector<CompactBlock>& blocks() const { return blocks_; }

    // XᵀWX (both triangles) and XᵀWz for weights w and response z of length
    // n; any weights (negative, zero, NaN) are taken as they are.
    WeightedCrossproducts crossproducts(std::span<const double> w, std::span<const double> z) const;

    // η = Xβ into eta (length n). Precondition: beta has cols() entries.
    void times_into(std::span<const double> beta, std::span<double> eta) const;
    Vector times(std::span<const double> beta) const;
    // Xβ without the columns of ones into eta, their part returned: for a
    // residual formed against y in extended precision, where an intercept
    // carries a large offset that the rest of the fit is small against.
    double times_apart_from_constant_into(std::span<const double> beta, std::span<double> eta) const;

    // Xᵀv for v of length n.
    Vector transposed_times(std::span<const double> v) const;

    // xᵢᵀ A xᵢ for every row xᵢ, A symmetric p × p, from each pair of
    // blocks' A taken to their cells (small squares per cell within a block).
    // nullopt when a pair of blocks has too many cells for that, so that the
    // caller forms the rows instead.
    std::optional<Vector> row_quadratic_forms(const Matrix& a) const;

    // Σᵢ sᵢ (xᵢᵀ A xᵢ) xᵢ, that is Xᵀ diag(s) of the row forms, in one pass
    // that forms each row's weights once; nullopt as above. Precondition:
    // s has rows() entries.
    std::optional<Vector> transposed_times_row_forms(const Matrix& a, std::span<const double> s) const;

    // Rows [first, first + count) of the matrix, written densely into out
    // (count × p, row-major). Precondition: first + count <= rows().
    void rows_into(std::size_t first, std::size_t count, std::span<double> out) const;

    // The n × p matrix itself.
    Matrix dense() const;

private:
    enum class Constant { Added, Returned };
    double times_apart_from_constant_into(std::span<const double> beta, std::span<double> eta,
                                          Constant constant_part) const;

    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
    std::vector<CompactBlock> blocks_;
};

// One pass over the rows of a compact model matrix, a slice at a time, for a
// loop that needs η of a slice before it can weight the slice's
// cross-products (an iteratively reweighted fit: η, then μ, then the next
// working values): each slice's weights are made once and read by both.
// η and the sums agree to the bit with `times_into` and `crossproducts`.
class CompactRowPass {
public:
    static constexpr std::size_t slice_rows = 512;

    // The pass of η = Xβ; x must outlive it.
    CompactRowPass(const CompactModelMatrix& x, std::span<const double> beta);
    ~CompactRowPass();
    CompactRowPass(const CompactRowPass&) = delete;
    CompactRowPass& operator=(const CompactRowPass&) = delete;

    // η of rows [first, first + eta.size()) into eta. The slices are taken
    // in order from row 0, each of min(slice_rows, n − first) rows.
    void times_into(std::size_t first, std::span<double> eta);
    // Weights w and responses z of the slice last passed to times_into,
    // added to XᵀWX and XᵀWz.
    void add_crossproducts(std::span<const double> w, std::span<const double> z);
    // XᵀWX (both triangles) and XᵀWz of the slices added; call once.
    WeightedCrossproducts crossproducts();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pelun
