#include "linalg/compact_model_matrix.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

#include "linalg/blas.hpp"
#include "linalg/compact_kernels.hpp"

namespace pelun {

namespace {

using namespace compact_kernels;

// Rows per pass of the kernels: every block's slice of a few hundred rows
// stays in cache while each pair of blocks reads it.
constexpr std::size_t compact_block_rows = CompactRowPass::slice_rows;

// Cross sums of two blocks take (cells·m)² entries; past this many the pair
// is formed from its dense rows a slice at a time instead.
constexpr std::size_t max_cross_sums = std::size_t{1} << 22;

// The slices of every block for one pass, with room for the weights of the
// blocks that make theirs.
class RowSlices {
public:
    explicit RowSlices(const std::vector<CompactBlock>& blocks) : blocks_(blocks), made_(blocks.size()) {
        for (std::size_t s = 0; s < blocks.size(); ++s)
            if (blocks[s].make_weights) made_[s].resize(compact_block_rows * blocks[s].per_row);
    }

    RowSlice slice(std::size_t s, std::size_t first, std::size_t count) {
        const CompactBlock& b = blocks_[s];
        const std::uint32_t* cell = b.cell.empty() ? zeros_.data() : b.cell.data() + first;
        if (b.make_weights) {
            b.make_weights(first, {cell, count}, {made_[s].data(), count * b.per_row});
            return {cell, made_[s].data()};
        }
        return {cell, b.weights.empty() ? ones_.data() : b.weights.data() + first * b.per_row};
    }

private:
    const std::vector<CompactBlock>& blocks_;
    std::vector<Vector> made_;
    std::vector<std::uint32_t> zeros_ = std::vector<std::uint32_t>(compact_block_rows, 0);
    Vector ones_ = Vector(compact_block_rows, 1.0);
};

// A column of ones: its products with a block are the block's weighted sums.
bool is_constant(const CompactBlock& b) {
    return b.cell.empty() && b.weights.empty() && !b.make_weights && b.projection.empty() && b.width == 1;
}

// Gᵀ q for a (cells·m) × c matrix q; q itself for an identity projection.
Matrix project_rows(const CompactBlock& b, Matrix q) {
    return b.projection.empty() ? q : matmul_tn(b.projection, q);
}

// q G for an r × (cells·m) matrix q.
Matrix project_cols(Matrix q, const CompactBlock& b) { return b.projection.empty() ? q : matmul(q, b.projection); }

Vector project_sums(const CompactBlock& b, const Vector& sums) {
    return b.projection.empty() ? sums : matvec_t(b.projection, sums);
}

// Entry (a, k) of the square of cell c, whose lower triangle is stored.
double lower(const Vector& squares, std::size_t c, std::size_t m, std::size_t a, std::size_t k) {
    return a >= k ? squares[(c * m + a) * m + k] : squares[(c * m + k) * m + a];
}

// Σ_c G_cᵀ A_c G_c for the cell squares A_c, G_c the cell's m rows of G.
Matrix project_diagonal(const CompactBlock& b, const Vector& squares) {
    const std::size_t m = b.per_row, e = b.cells * m, w = b.width;
    if (b.projection.empty()) {
        Matrix out(e, e);
        for (std::size_t c = 0; c < b.cells; ++c)
            for (std::size_t a = 0; a < m; ++a)
                for (std::size_t k = 0; k < m; ++k) out(c * m + a, c * m + k) = lower(squares, c, m, a, k);
        return out;
    }
    Matrix h(e, w);  // A_c G_c, cell by cell
    for (std::size_t c = 0; c < b.cells; ++c)
        for (std::size_t a = 0; a < m; ++a) {
            double* out = h.data() + (c * m + a) * w;
            for (std::size_t k = 0; k < m; ++k) {
                const double coefficient = lower(squares, c, m, a, k);
                const double* g = b.projection.data() + (c * m + k) * w;
                for (std::size_t j = 0; j < w; ++j) out[j] += coefficient * g[j];
            }
        }
    return matmul_tn(b.projection, h);
}

// How the cross-product of two blocks is formed.
enum class PairForm { FromSums, CellSums, DenseRows };

// XᵀWX and XᵀWz summed a slice of rows at a time: per block, Σ w z φ and
// Σ w φ by cell and the squares of each cell; per pair of blocks, their cell
// sums or, for pairs with too many cells, the product of their dense rows.
class CrossSums {
public:
    CrossSums(const std::vector<CompactBlock>& blocks, std::size_t cols)
        : blocks_(blocks), cols_(cols), sums_z_(blocks.size()), sums_1_(blocks.size()), squares_(blocks.size()),
          form_(blocks.size(), std::vector<PairForm>(blocks.size(), PairForm::FromSums)),
          pair_(blocks.size(), std::vector<Matrix>(blocks.size())), rows_of_(blocks.size()),
          wz_(compact_block_rows) {
        const std::size_t nb = blocks_.size();
        for (std::size_t s = 0; s < nb; ++s) {
            sums_z_[s].assign(extent(s), 0.0);
            sums_1_[s].assign(extent(s), 0.0);
            if (!is_constant(blocks_[s])) squares_[s].assign(extent(s) * blocks_[s].per_row, 0.0);
        }
        for (std::size_t s = 0; s < nb; ++s)
            for (std::size_t t = s + 1; t < nb; ++t) {
                if (is_constant(blocks_[s]) || is_constant(blocks_[t])) continue;
                const bool small = extent(s) * extent(t) <= max_cross_sums;
                form_[s][t] = small ? PairForm::CellSums : PairForm::DenseRows;
                pair_[s][t] = small ? Matrix(extent(s), extent(t)) : Matrix(blocks_[s].width, blocks_[t].width);
            }
    }

    // Adds `count` rows given by every block's slice, with their w and z.
    void add(const std::vector<RowSlice>& slices, std::size_t count, const double* w, const double* z) {
        const std::size_t nb = blocks_.size();
        for (std::size_t r = 0; r < count; ++r) wz_[r] = w[r] * z[r];
        for (std::size_t s = 0; s < nb; ++s) {
            const CompactBlock& bs = blocks_[s];
            if (is_constant(bs)) {
                // Plain sums, kept in registers.
                double total_z = 0.0, total_1 = 0.0;
                for (std::size_t r = 0; r < count; ++r) {
                    total_z += wz_[r];
                    total_1 += w[r];
                }
                sums_z_[s][0] += total_z;
                sums_1_[s][0] += total_1;
                continue;
            }
            accumulate_block(bs.per_row, count, w, wz_.data(), slices[s], sums_z_[s].data(), sums_1_[s].data(),
                             squares_[s].data());
        }
        for (std::size_t s = 0; s < nb; ++s)
            for (std::size_t t = s + 1; t < nb; ++t) {
                const CompactBlock& bs = blocks_[s];
                const CompactBlock& bt = blocks_[t];
                if (form_[s][t] == PairForm::CellSums) {
                    accumulate_pair(bs.per_row, bt.per_row, count, w, slices[s], slices[t], pair_[s][t].data(),
                                    extent(t));
                } else if (form_[s][t] == PairForm::DenseRows) {
                    for (const std::size_t b : {s, t}) {
                        if (rows_of_[b].rows() != count) rows_of_[b] = Matrix(count, blocks_[b].width);
                        write_rows(blocks_[b], slices[b], count, rows_of_[b].data(), blocks_[b].width);
                    }
                    Matrix& left = rows_of_[s];
                    for (std::size_t r = 0; r < count; ++r)
                        for (std::size_t j = 0; j < bs.width; ++j) left(r, j) *= w[r];
                    gemm(Transpose::Yes, Transpose::No, 1.0, left, rows_of_[t], 1.0, pair_[s][t]);
                }
            }
    }

    // The sums taken to the columns: XᵀWX (both triangles) and XᵀWz.
    WeightedCrossproducts finish() {
        const std::size_t nb = blocks_.size();
        WeightedCrossproducts out{Matrix(cols_, cols_), Vector(cols_)};
        const auto place = [&](const CompactBlock& bs, const CompactBlock& bt, const Matrix& block) {
            for (std::size_t i = 0; i < bs.width; ++i)
                for (std::size_t j = 0; j < bt.width; ++j) {
                    out.xtwx(bs.first_col + i, bt.first_col + j) = block(i, j);
                    out.xtwx(bt.first_col + j, bs.first_col + i) = block(i, j);
                }
        };
        for (std::size_t s = 0; s < nb; ++s) {
            const CompactBlock& bs = blocks_[s];
            const Vector projected = project_sums(bs, sums_z_[s]);
            std::copy(projected.begin(), projected.end(),
                      out.xtwz.begin() + static_cast<std::ptrdiff_t>(bs.first_col));
            if (is_constant(bs)) {
                out.xtwx(bs.first_col, bs.first_col) = sums_1_[s][0];
            } else {
                place(bs, bs, project_diagonal(bs, squares_[s]));
            }
            for (std::size_t t = s + 1; t < nb; ++t) {
                const CompactBlock& bt = blocks_[t];
                if (form_[s][t] == PairForm::CellSums) {
                    place(bs, bt, project_cols(project_rows(bs, std::move(pair_[s][t])), bt));
                } else if (form_[s][t] == PairForm::DenseRows) {
                    place(bs, bt, pair_[s][t]);
                } else {
                    // One of the two is a column of ones: the other's weighted sums.
                    const bool s_constant = is_constant(bs);
                    const Vector sums = project_sums(s_constant ? bt : bs, sums_1_[s_constant ? t : s]);
                    Matrix block(bs.width, bt.width);
                    std::copy(sums.begin(), sums.end(), block.data());
                    place(bs, bt, block);
                }
            }
        }
        return out;
    }

private:
    std::size_t extent(std::size_t s) const { return blocks_[s].cells * blocks_[s].per_row; }

    const std::vector<CompactBlock>& blocks_;
    std::size_t cols_;
    std::vector<Vector> sums_z_, sums_1_, squares_;
    std::vector<std::vector<PairForm>> form_;
    std::vector<std::vector<Matrix>> pair_;
    std::vector<Matrix> rows_of_;  // dense slices for the DenseRows pairs
    Vector wz_;
};

// β of each block taken to its cells once (v = G β), and the coefficient of
// the columns of ones, for η a slice at a time.
struct CellCoefficients {
    std::vector<Vector> local;
    double constant = 0.0;

    CellCoefficients(const std::vector<CompactBlock>& blocks, std::span<const double> beta) {
        local.reserve(blocks.size());
        for (const CompactBlock& b : blocks) {
            const std::span<const double> part = beta.subspan(b.first_col, b.width);
            if (is_constant(b)) constant += part[0];
            local.push_back(b.projection.empty() ? Vector(part.begin(), part.end()) : matvec(b.projection, part));
        }
    }

    // eta[r] += the blocks' part of row r of Xβ, for `count` rows given by
    // every block's slice; the columns of ones are left to the caller.
    void add_products(const std::vector<CompactBlock>& blocks, const std::vector<RowSlice>& slices,
                      std::size_t count, double* eta) const {
        for (std::size_t s = 0; s < blocks.size(); ++s)
            if (!is_constant(blocks[s])) add_block_products(blocks[s].per_row, count, slices[s], local[s].data(), eta);
    }
};

// Xᵀv summed a slice of rows at a time: per block, Σ v φ by cell, taken to
// the block's columns at the end.
class TransposedSums {
public:
    explicit TransposedSums(const std::vector<CompactBlock>& blocks) : blocks_(blocks) {
        sums_.reserve(blocks.size());
        for (const CompactBlock& b : blocks) sums_.emplace_back(b.cells * b.per_row, 0.0);
    }

    // Adds `count` rows given by every block's slice (the columns of ones
    // need none), with their v.
    void add(const std::vector<RowSlice>& slices, std::size_t count, const double* v) {
        for (std::size_t s = 0; s < blocks_.size(); ++s) {
            if (is_constant(blocks_[s])) {
                double total = 0.0;
                for (std::size_t r = 0; r < count; ++r) total += v[r];
                sums_[s][0] += total;
                continue;
            }
            add_transposed(blocks_[s].per_row, count, slices[s], v, sums_[s].data());
        }
    }

    Vector finish(std::size_t cols) const {
        Vector out(cols);
        for (std::size_t s = 0; s < blocks_.size(); ++s) {
            const Vector projected = project_sums(blocks_[s], sums_[s]);
            std::copy(projected.begin(), projected.end(),
                      out.begin() + static_cast<std::ptrdiff_t>(blocks_[s].first_col));
        }
        return out;
    }

private:
    const std::vector<CompactBlock>& blocks_;
    std::vector<Vector> sums_;
};

// A symmetric p × p matrix A taken to the cells of the blocks, so that xᵢᵀ A xᵢ
// of a row is a few small products of its weights: G_s A_ss G_sᵀ per block,
// of which a row reads its cell's m × m square only (a row has one cell in a
// block), and G_s A_st G_tᵀ per pair of blocks.
class CellForms {
public:
    // Whether every pair of blocks has few enough cells for their matrix.
    static bool fit(const std::vector<CompactBlock>& blocks) {
        for (std::size_t s = 0; s < blocks.size(); ++s)
            for (std::size_t t = s + 1; t < blocks.size(); ++t)
                if (extent(blocks[s]) * extent(blocks[t]) > max_cross_sums) return false;
        return true;
    }

    // Precondition: fit(blocks).
    CellForms(const std::vector<CompactBlock>& blocks, const Matrix& a)
        : blocks_(blocks), pair_(blocks.size(), std::vector<Matrix>(blocks.size())), squares_(blocks.size()) {
        const std::size_t nb = blocks.size();
        const auto a_block = [&](const CompactBlock& bs, const CompactBlock& bt) {
            Matrix out(bs.width, bt.width);
            for (std::size_t i = 0; i < bs.width; ++i)
                for (std::size_t j = 0; j < bt.width; ++j) out(i, j) = a(bs.first_col + i, bt.first_col + j);
            return out;
        };
        const auto to_cells = [](const CompactBlock& b, const Matrix& q) {
            return b.projection.empty() ? q : matmul(b.projection, q);
        };
        for (std::size_t s = 0; s < nb; ++s) {
            const CompactBlock& bs = blocks[s];
            const std::size_t m = bs.per_row;
            const Matrix left = to_cells(bs, a_block(bs, bs));  // extent × width
            squares_[s].assign(bs.cells * m * m, 0.0);
            for (std::size_t c = 0; c < bs.cells; ++c)
                for (std::size_t i = 0; i < m; ++i)
                    for (std::size_t k = 0; k < m; ++k) {
                        const double* l = left.data() + (c * m + i) * bs.width;
                        double value = 0.0;
                        if (bs.projection.empty()) {
                            value = l[c * m + k];
                        } else {
                            const double* g = bs.projection.data() + (c * m + k) * bs.width;
                            for (std::size_t j = 0; j < bs.width; ++j) value += l[j] * g[j];
                        }
                        squares_[s][(c * m + i) * m + k] = value;
                    }
            for (std::size_t t = s + 1; t < nb; ++t) {
                const CompactBlock& bt = blocks[t];
                const Matrix left_st = to_cells(bs, a_block(bs, bt));  // extent_s × width_t
                pair_[s][t] = bt.projection.empty() ? left_st : matmul(left_st, transpose(bt.projection));
            }
        }
    }

    // xᵣᵀ A xᵣ for the `count` rows of the slices, into out.
    void rows(const std::vector<RowSlice>& slices, std::size_t count, double* out) const {
        const std::size_t nb = blocks_.size();
        std::fill(out, out + count, 0.0);
        for (std::size_t s = 0; s < nb; ++s) {
            add_square_forms(blocks_[s].per_row, count, slices[s], squares_[s].data(), out);
            for (std::size_t t = s + 1; t < nb; ++t)
                add_pair_forms(blocks_[s].per_row, blocks_[t].per_row, count, slices[s], slices[t],
                               pair_[s][t].data(), extent(blocks_[t]), out);
        }
    }

private:
    static std::size_t extent(const CompactBlock& b) { return b.cells * b.per_row; }

    const std::vector<CompactBlock>& blocks_;
    std::vector<std::vector<Matrix>> pair_;
    std::vector<Vector> squares_;
};

}  // namespace

CompactModelMatrix::CompactModelMatrix(std::size_t rows, std::size_t cols, std::vector<CompactBlock> blocks)
    : rows_(rows), cols_(cols), blocks_(std::move(blocks)) {
#ifndef NDEBUG
    std::size_t next = 0;
    for (const CompactBlock& b : blocks_) {
        const std::size_t m = b.per_row;
        assert(b.first_col == next && (m == 1 || m == 4 || m == 16));
        assert(b.cell.empty() || b.cell.size() == rows);
        assert(b.cell.empty() || *std::max_element(b.cell.begin(), b.cell.end()) < b.cells);
        assert(b.weights.empty() ? (m == 1 || b.make_weights) : b.weights.size() == rows * m && !b.make_weights);
        assert(b.projection.empty() ? b.cells * m == b.width
                                    : b.projection.rows() == b.cells * m && b.projection.cols() == b.width);
        next += b.width;
    }
    assert(next == cols);
#endif
}

WeightedCrossproducts CompactModelMatrix::crossproducts(std::span<const double> w, std::span<const double> z) const {
    assert(w.size() == rows_ && z.size() == rows_);
    CrossSums sums(blocks_, cols_);
    RowSlices row_slices(blocks_);
    std::vector<RowSlice> slices(blocks_.size());
    for (std::size_t first = 0; first < rows_; first += compact_block_rows) {
        const std::size_t count = std::min(compact_block_rows, rows_ - first);
        for (std::size_t s = 0; s < blocks_.size(); ++s) slices[s] = row_slices.slice(s, first, count);
        sums.add(slices, count, w.data() + first, z.data() + first);
    }
    return sums.finish();
}

void CompactModelMatrix::times_into(std::span<const double> beta, std::span<double> eta) const {
    times_apart_from_constant_into(beta, eta, Constant::Added);
}

double CompactModelMatrix::times_apart_from_constant_into(std::span<const double> beta, std::span<double> eta) const {
    return times_apart_from_constant_into(beta, eta, Constant::Returned);
}

double CompactModelMatrix::times_apart_from_constant_into(std::span<const double> beta, std::span<double> eta,
                                                          Constant constant_part) const {
    assert(beta.size() == cols_ && eta.size() == rows_);
    const CellCoefficients coefficients(blocks_, beta);
    RowSlices row_slices(blocks_);
    std::vector<RowSlice> slices(blocks_.size());
    std::fill(eta.begin(), eta.end(), constant_part == Constant::Added ? coefficients.constant : 0.0);
    for (std::size_t first = 0; first < rows_; first += compact_block_rows) {
        const std::size_t count = std::min(compact_block_rows, rows_ - first);
        for (std::size_t s = 0; s < blocks_.size(); ++s)
            if (!is_constant(blocks_[s])) slices[s] = row_slices.slice(s, first, count);
        coefficients.add_products(blocks_, slices, count, eta.data() + first);
    }
    return coefficients.constant;
}

Vector CompactModelMatrix::times(std::span<const double> beta) const {
    Vector eta(rows_);
    times_into(beta, eta);
    return eta;
}

Vector CompactModelMatrix::transposed_times(std::span<const double> v) const {
    assert(v.size() == rows_);
    TransposedSums sums(blocks_);
    RowSlices row_slices(blocks_);
    std::vector<RowSlice> slices(blocks_.size());
    for (std::size_t first = 0; first < rows_; first += compact_block_rows) {
        const std::size_t count = std::min(compact_block_rows, rows_ - first);
        for (std::size_t s = 0; s < blocks_.size(); ++s)
            if (!is_constant(blocks_[s])) slices[s] = row_slices.slice(s, first, count);
        sums.add(slices, count, v.data() + first);
    }
    return sums.finish(cols_);
}

std::optional<Vector> CompactModelMatrix::row_quadratic_forms(const Matrix& a) const {
    assert(a.rows() == cols_ && a.cols() == cols_);
    if (!CellForms::fit(blocks_)) return std::nullopt;
    const CellForms forms(blocks_, a);
    Vector out(rows_, 0.0);
    RowSlices row_slices(blocks_);
    std::vector<RowSlice> slices(blocks_.size());
    for (std::size_t first = 0; first < rows_; first += compact_block_rows) {
        const std::size_t count = std::min(compact_block_rows, rows_ - first);
        for (std::size_t s = 0; s < blocks_.size(); ++s) slices[s] = row_slices.slice(s, first, count);
        forms.rows(slices, count, out.data() + first);
    }
    return out;
}

std::optional<Vector> CompactModelMatrix::transposed_times_row_forms(const Matrix& a,
                                                                     std::span<const double> s) const {
    assert(a.rows() == cols_ && a.cols() == cols_ && s.size() == rows_);
    if (!CellForms::fit(blocks_)) return std::nullopt;
    const CellForms forms(blocks_, a);
    TransposedSums sums(blocks_);
    RowSlices row_slices(blocks_);
    std::vector<RowSlice> slices(blocks_.size());
    Vector v(compact_block_rows);
    for (std::size_t first = 0; first < rows_; first += compact_block_rows) {
        const std::size_t count = std::min(compact_block_rows, rows_ - first);
        for (std::size_t b = 0; b < blocks_.size(); ++b) slices[b] = row_slices.slice(b, first, count);
        forms.rows(slices, count, v.data());
        for (std::size_t r = 0; r < count; ++r) v[r] *= s[first + r];
        sums.add(slices, count, v.data());
    }
    return sums.finish(cols_);
}

void CompactModelMatrix::rows_into(std::size_t first, std::size_t count, std::span<double> out) const {
    assert(first + count <= rows_ && out.size() == count * cols_);
    RowSlices row_slices(blocks_);
    for (std::size_t done = 0; done < count; done += compact_block_rows) {
        const std::size_t slice = std::min(compact_block_rows, count - done);
        for (std::size_t s = 0; s < blocks_.size(); ++s)
            write_rows(blocks_[s], row_slices.slice(s, first + done, slice), slice,
                       out.data() + done * cols_ + blocks_[s].first_col, cols_);
    }
}

Matrix CompactModelMatrix::dense() const {
    Matrix x(rows_, cols_);
    rows_into(0, rows_, {x.data(), x.size()});
    return x;
}

struct CompactRowPass::State {
    const CompactModelMatrix& x;
    CellCoefficients coefficients;
    RowSlices row_slices;
    std::vector<RowSlice> slices;
    CrossSums sums;
    std::size_t count = 0;

    State(const CompactModelMatrix& x, std::span<const double> beta)
        : x(x), coefficients(x.blocks(), beta), row_slices(x.blocks()), slices(x.blocks().size()),
          sums(x.blocks(), x.cols()) {}
};

CompactRowPass::CompactRowPass(const CompactModelMatrix& x, std::span<const double> beta)
    : state_(std::make_unique<State>(x, beta)) {
    assert(beta.size() == x.cols());
}

CompactRowPass::~CompactRowPass() = default;

void CompactRowPass::times_into(std::size_t first, std::span<double> eta) {
    State& st = *state_;
    const std::vector<CompactBlock>& blocks = st.x.blocks();
    st.count = eta.size();
    assert(st.count == std::min(slice_rows, st.x.rows() - first));
    for (std::size_t s = 0; s < blocks.size(); ++s) st.slices[s] = st.row_slices.slice(s, first, st.count);
    std::fill(eta.begin(), eta.end(), st.coefficients.constant);
    st.coefficients.add_products(blocks, st.slices, st.count, eta.data());
}

void CompactRowPass::add_crossproducts(std::span<const double> w, std::span<const double> z) {
    State& st = *state_;
    assert(w.size() == st.count && z.size() == st.count);
    st.sums.add(st.slices, st.count, w.data(), z.data());
}

WeightedCrossproducts CompactRowPass::crossproducts() { return state_->sums.finish(); }

}  // namespace pelun
