#include "linalg/compact_kernels.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace pelun::compact_kernels {

namespace {

// Calls fn with m as a compile-time constant; inline, and so is fn if it
// is a PELUN_INLINE_LAMBDA, in a PELUN_HOT_LOOP.
template <class Fn>
PELUN_INLINE void with_per_row(std::size_t m, Fn&& fn) {
    switch (m) {
        case 1: return fn(std::integral_constant<std::size_t, 1>{});
        case 4: return fn(std::integral_constant<std::size_t, 4>{});
        default: return fn(std::integral_constant<std::size_t, 16>{});
    }
}

// Four doubles as one value: an AVX register, or two SSE2 ones. The kernels
// below work on rows of m = 4 and m = 16 weights a group of four at a time,
// and on m = 1 one double at a time.
using Quad = double __attribute__((vector_size(32)));

// Only inline functions take or return a Quad, so no call has an ABI to change.
#pragma GCC diagnostic ignored "-Wpsabi"

template <std::size_t M>
using Group = std::conditional_t<M == 1, double, Quad>;

template <std::size_t M>
constexpr std::size_t group_size = M == 1 ? 1 : 4;

template <class G>
PELUN_INLINE G load(const double* p) {
    G v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class G>
PELUN_INLINE void add_to(double* p, const G& v) {
    const G sum = load<G>(p) + v;
    std::memcpy(p, &sum, sizeof sum);
}

// For every row: sums_z[c·M + a] += w z φ_a, sums_1[c·M + a] += w φ_a and
// the lower triangle of the cell's M × M square of w φ φᵀ. Each row of the
// square is updated to the end of its group of four so that it is whole
// groups; the few entries this adds above the diagonal are never read.
template <std::size_t M>
PELUN_INLINE void accumulate_cell_sums(std::size_t count, const double* __restrict w, const double* __restrict wz,
                                       RowSlice s, double* __restrict sums_z, double* __restrict sums_1,
                                       double* __restrict squares) {
    using G = Group<M>;
    constexpr std::size_t g = group_size<M>;
    for (std::size_t r = 0; r < count; ++r) {
        const std::size_t cell = s.cell[r];
        const double* phi = s.weights + r * M;
        for (std::size_t a = 0; a < M; a += g) {
            add_to(sums_z + cell * M + a, wz[r] * load<G>(phi + a));
            add_to(sums_1 + cell * M + a, w[r] * load<G>(phi + a));
        }
        double* square = squares + cell * M * M;
        for (std::size_t a = 0; a < M; ++a) {
            const double wa = w[r] * phi[a];
            for (std::size_t b = 0; b <= a; b += g) add_to(square + a * M + b, wa * load<G>(phi + b));
        }
    }
}

// The sums of two blocks: row c_s·MS + a, column c_t·MT + b of a matrix
// with leading dimension ld = cells_t·MT.
template <std::size_t MS, std::size_t MT>
PELUN_INLINE void accumulate_cross(std::size_t count, const double* __restrict w, RowSlice s, RowSlice t,
                                   double* __restrict sums, std::size_t ld) {
    for (std::size_t r = 0; r < count; ++r) {
        double* corner = sums + s.cell[r] * MS * ld + t.cell[r] * MT;
        const double* phi_s = s.weights + r * MS;
        const double* phi_t = t.weights + r * MT;
        for (std::size_t a = 0; a < MS; ++a) {
            const double wa = w[r] * phi_s[a];
            for (std::size_t b = 0; b < MT; b += group_size<MT>)
                add_to(corner + a * ld + b, wa * load<Group<MT>>(phi_t + b));
        }
    }
}

// eta[r] += Σ_a φ_a · v[c·M + a] for every row.
template <std::size_t M>
PELUN_INLINE void add_cell_products(std::size_t count, RowSlice s, const double* v, double* eta) {
    using G = Group<M>;
    for (std::size_t r = 0; r < count; ++r) {
        const double* at = v + s.cell[r] * M;
        const double* phi = s.weights + r * M;
        G sum = load<G>(phi) * load<G>(at);
        for (std::size_t a = group_size<M>; a < M; a += group_size<M>) sum += load<G>(phi + a) * load<G>(at + a);
        if constexpr (M == 1) {
            eta[r] += sum;
        } else {
            eta[r] += (sum[0] + sum[1]) + (sum[2] + sum[3]);
        }
    }
}

// out[r] += φᵀ Q φ for every row, Q the m × m square of the row's cell.
template <std::size_t M>
PELUN_INLINE void add_square_forms_of(std::size_t count, RowSlice s, const double* squares, double* out) {
    for (std::size_t r = 0; r < count; ++r) {
        const double* phi = s.weights + r * M;
        const double* square = squares + s.cell[r] * M * M;
        double total = 0.0;
        for (std::size_t i = 0; i < M; ++i) {
            double row = 0.0;
            for (std::size_t k = 0; k < M; ++k) row += square[i * M + k] * phi[k];
            total += phi[i] * row;
        }
        out[r] += total;
    }
}

// out[r] += 2 φ_sᵀ C φ_t for every row, C the corner of the pair's matrix
// at the row's two cells (leading dimension ld).
template <std::size_t MS, std::size_t MT>
PELUN_INLINE void add_pair_forms_of(std::size_t count, RowSlice s, RowSlice t, const double* pair, std::size_t ld,
                                    double* out) {
    for (std::size_t r = 0; r < count; ++r) {
        const double* phi_s = s.weights + r * MS;
        const double* phi_t = t.weights + r * MT;
        const double* corner = pair + s.cell[r] * MS * ld + t.cell[r] * MT;
        double cross = 0.0;
        for (std::size_t i = 0; i < MS; ++i) {
            double row = 0.0;
            for (std::size_t k = 0; k < MT; ++k) row += corner[i * ld + k] * phi_t[k];
            cross += phi_s[i] * row;
        }
        out[r] += 2.0 * cross;
    }
}

}  // namespace

// The kernels for one block or pair and a slice of rows, m chosen at run time.
PELUN_HOT_LOOP void accumulate_block(std::size_t m, std::size_t count, const double* w, const double* wz, RowSlice s,
                                     double* sums_z, double* sums_1, double* squares) {
    with_per_row(m, [&](auto ms) PELUN_INLINE_LAMBDA {
        accumulate_cell_sums<decltype(ms)::value>(count, w, wz, s, sums_z, sums_1, squares);
    });
}

PELUN_HOT_LOOP void accumulate_pair(std::size_t ms, std::size_t mt, std::size_t count, const double* w, RowSlice s,
                                    RowSlice t, double* sums, std::size_t ld) {
    with_per_row(ms, [&](auto m_s) PELUN_INLINE_LAMBDA {
        with_per_row(mt, [&](auto m_t) PELUN_INLINE_LAMBDA {
            accumulate_cross<decltype(m_s)::value, decltype(m_t)::value>(count, w, s, t, sums, ld);
        });
    });
}

PELUN_HOT_LOOP void add_block_products(std::size_t m, std::size_t count, RowSlice s, const double* v, double* eta) {
    with_per_row(m, [&](auto ms) PELUN_INLINE_LAMBDA { add_cell_products<decltype(ms)::value>(count, s, v, eta); });
}

PELUN_HOT_LOOP void add_square_forms(std::size_t m, std::size_t count, RowSlice s, const double* squares,
                                     double* out) {
    with_per_row(m, [&](auto ms) PELUN_INLINE_LAMBDA {
        add_square_forms_of<decltype(ms)::value>(count, s, squares, out);
    });
}

PELUN_HOT_LOOP void add_pair_forms(std::size_t ms, std::size_t mt, std::size_t count, RowSlice s, RowSlice t,
                                   const double* pair, std::size_t ld, double* out) {
    with_per_row(ms, [&](auto m_s) PELUN_INLINE_LAMBDA {
        with_per_row(mt, [&](auto m_t) PELUN_INLINE_LAMBDA {
            add_pair_forms_of<decltype(m_s)::value, decltype(m_t)::value>(count, s, t, pair, ld, out);
        });
    });
}

// The rows of a slice written densely at out, ld apart.
PELUN_HOT_LOOP void write_rows(const CompactBlock& b, RowSlice rows, std::size_t count, double* out, std::size_t ld) {
    const std::size_t m = b.per_row;
    for (std::size_t r = 0; r < count; ++r) {
        double* row = out + r * ld;
        std::fill(row, row + b.width, 0.0);
        for (std::size_t a = 0; a < m; ++a) {
            const double phi = rows.weights[r * m + a];
            const std::size_t local = rows.cell[r] * m + a;
            if (b.projection.empty()) {
                row[local] += phi;
                continue;
            }
            const double* p = b.projection.data() + local * b.width;
            for (std::size_t j = 0; j < b.width; ++j) row[j] += phi * p[j];
        }
    }
}

void add_transposed(std::size_t m, std::size_t count, RowSlice s, const double* v, double* sums) {
    with_per_row(m, [&](auto ms) {
        constexpr std::size_t M = decltype(ms)::value;
        for (std::size_t r = 0; r < count; ++r) {
            double* at = sums + s.cell[r] * M;
            const double* phi = s.weights + r * M;
            for (std::size_t a = 0; a < M; ++a) at[a] += v[r] * phi[a];
        }
    });
}

}  // namespace pelun::compact_kernels
