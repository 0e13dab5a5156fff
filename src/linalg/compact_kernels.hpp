// The loops over a slice of rows that the products of a compact model matrix
// are made of, one block (or pair of blocks) at a time. The weight count m
// of a block is 1, 4 or 16; each loop is built for each, and for AVX2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "linalg/compact_model_matrix.hpp"
#include "util/hot_loop.hpp"

namespace pelun::compact_kernels {

// One block's rows [first, first + count): cells and weights, or shared
// zeros and ones where the block stores none.
struct RowSlice {
    const std::uint32_t* cell = nullptr;
    const double* weights = nullptr;
};

// For every row: sums_z[c·m + a] += w z φ_a, sums_1[c·m + a] += w φ_a, and
// the lower triangle of the cell's m × m square (squares) of w φ φᵀ.
void accumulate_block(std::size_t m, std::size_t count, const double* w, const double* wz, RowSlice s,
                                     double* sums_z, double* sums_1, double* squares);

// The cross sums of two blocks: w φ_s φ_tᵀ added at row c_s·ms, column
// c_t·mt of a matrix with leading dimension ld.
void accumulate_pair(std::size_t ms, std::size_t mt, std::size_t count, const double* w, RowSlice s,
                                    RowSlice t, double* sums, std::size_t ld);

// eta[r] += Σ_a φ_a · v[c·m + a] for every row.
void add_block_products(std::size_t m, std::size_t count, RowSlice s, const double* v, double* eta);

// out[r] += φᵀ Q φ, Q the m × m square of the row's cell in squares.
void add_square_forms(std::size_t m, std::size_t count, RowSlice s, const double* squares,
                                     double* out);

// out[r] += 2 φ_sᵀ C φ_t, C the corner of `pair` at the row's two cells
// (leading dimension ld).
void add_pair_forms(std::size_t ms, std::size_t mt, std::size_t count, RowSlice s, RowSlice t,
                                   const double* pair, std::size_t ld, double* out);

// The block's columns of the rows, written densely at out, ld apart.
void write_rows(const CompactBlock& b, RowSlice rows, std::size_t count, double* out, std::size_t ld);

// sums[c·m + a] += v[r] φ_a for every row.
void add_transposed(std::size_t m, std::size_t count, RowSlice s, const double* v, double* sums);

}  // namespace pelun::compact_kernels
