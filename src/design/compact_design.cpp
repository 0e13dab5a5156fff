/*
 * Builds the compact form of a model matrix from a predictor and the covariates, without forming
 * the dense columns. Each term becomes a `CompactBlock` holding, for each row, a cell index and
 * weights (stored, or made on demand by a shared function), plus a projection that maps a cell's
 * weights to the term's columns. `compact_model_matrix` puts the intercept block at column 0 and
 * the term blocks after it in the additive predictor's order, the same widths and order the dense
 * design uses. Cr-type terms use four local weights for each row on its knot interval, tensor
 * terms the sixteen products of two margins' weights, re and factor terms a level cell, and linear
 * terms the column itself.
 */
#include "design/compact_design.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "basis/cr_local_form.hpp"
#include "basis/cr_spline.hpp"
#include "design/predictor_shape.hpp"
#include "design/re_design.hpp"
#include "linalg/blas.hpp"

namespace pelun {

namespace {

// Problems found here lie in a stored predictor, not in the caller's data, so they are reported as
// internal errors.
PelunError broken(const std::string& what) { return PelunError::internal("compact model matrix: " + what); }

// Cells are stored as 32-bit indices.
Result<void> check_cells(std::size_t cells) {
    // Cell indices are uint32, so a block of more cells than that type's maximum cannot be
    // indexed.
    if (cells > std::numeric_limits<std::uint32_t>::max())
        return fail_invalid("compact model matrix: a block of " + std::to_string(cells) + " cells is too large");
    return {};
}

// Width 1, with every other field left at its default.
CompactBlock intercept_block() {
    CompactBlock b;
    b.width = 1;
    return b;
}

// What a cr basis keeps to make its weights: the knots' interval table and
// the covariate.
struct CrCovariate {
    CrLocalWeights local;
    Vector x;

    // The column is copied into the covariate, so the weights can still be made after the caller's
    // x is gone; the interval table is built once from the knots.
    CrCovariate(std::span<const double> t, VectorView column) : local(t), x(to_vector(column)) {}

    // Rows [first, first + intervals.size()), in the given intervals.
    void weights(std::size_t first, std::span<const std::uint32_t> intervals, std::span<double> out) const {
        // `first` is the row of the first point, so the covariate's slice lines up with the given
        // intervals.
        local.into(std::span<const double>(x).subspan(first, intervals.size()), intervals, out);
    }
};

// Row 4j + a: row j + offsets[a] of `local` (L·transform), what weight a of
// a point in interval j multiplies.
Matrix interval_rows(std::span<const double> knots, const Matrix& local) {
    // Example: 5 knots give 4 intervals and a 16 × w result. Each interval's four rows are the
    // rows of `local` that its four weights multiply, at the offsets from `cr_local_offsets`.
    const std::size_t intervals = knots.size() - 1, w = local.cols();
    const auto offsets = cr_local_offsets(knots.size());
    Matrix out(4 * intervals, w);
    for (std::size_t j = 0; j < intervals; ++j)
        for (std::size_t a = 0; a < 4; ++a) {
            const double* in = local.data() + (j + offsets[a]) * w;
            std::copy(in, in + w, out.data() + (4 * j + a) * w);
        }
    return out;
}

// cr_basis(knots, x) · transform, transform k × w. The cells are the
// intervals, kept once by the block.
CompactBlock cr_block(std::span<const double> knots, const Matrix& transform, VectorView x) {
    CompactBlock b;
    b.width = transform.cols();
    // One cell per knot interval and four weights per row; each row's interval is found once here
    // and kept in `cell`.
    b.cells = knots.size() - 1;
    b.per_row = 4;
    b.cell.resize(x.size());
    cr_local_intervals(knots, x, b.cell);
    // The closure holds the covariate through a shared pointer, so copies of the block share one
    // copy of the column and its interval table.
    b.make_weights = [covariate = std::make_shared<const CrCovariate>(knots, x)](
                         std::size_t first, std::span<const std::uint32_t> cells, std::span<double> out) {
        covariate->weights(first, cells, out);
    };
    // The projection first applies the local map and then the term's transform, so rows 4j to 4j +
    // 3 carry a point in interval j to the w columns.
    b.projection = interval_rows(knots, matmul(cr_local_map(knots), transform));
    return b;
}

Result<CompactBlock> cr_term_block(const CrPredictor& cr, VectorView x) {
    // A predictor whose knots or shapes fail these checks is rejected before any weight is made.
    if (!validate_knots(cr.knots) || find_shape_problem(cr)) return fail(broken("invalid stored cr predictor"));
    return cr_block(cr.knots, cr.centring, x);
}

Result<CompactBlock> cr_stable_term_block(const CrStablePredictor& cr, VectorView x) {
    if (!validate_knots(cr.knots) || find_shape_problem(cr))
        return fail(broken("invalid stored cr_stable predictor"));
    // The transform applies the centring and then the reparameterisation, so the block's width is
    // the reparameterisation's columns, the width the dense build gives the term.
    return cr_block(cr.knots, matmul(cr.centring, cr.reparam_v), x);
}

// The row-wise product of the two margins: a cell per pair of intervals,
// the sixteen products of the margins' weights, and for each the Kronecker
// product of the margins' rows through the centring.
Result<CompactBlock> tensor_term_block(const TensorPredictor& t, MatrixView x) {
    if (find_shape_problem(t)) return fail(broken("invalid stored tensor predictor"));
    if (t.col_a >= x.cols() || t.col_b >= x.cols()) return fail(broken("tensor term reads a column out of range"));
    // Example: margins of 10 and 8 knots give 9 · 7 = 63 cells.
    const std::size_t ka = t.knots_a.size(), kb = t.knots_b.size(), cells = (ka - 1) * (kb - 1);
    if (auto size = check_cells(cells); !size) return fail(size.error());

    // Each margin's covariate and intervals; the cell of a row is its pair of intervals.
    struct Margins {
        CrCovariate a, b;
        std::vector<std::uint32_t> interval_a, interval_b;
    };
    const std::size_t n = x.rows();
    // Both margins' covariates and intervals live in one shared object, which the weight function
    // holds and reads at each call.
    auto margins = std::make_shared<Margins>(Margins{{t.knots_a, x.column(t.col_a)},
                                                     {t.knots_b, x.column(t.col_b)},
                                                     std::vector<std::uint32_t>(n),
                                                     std::vector<std::uint32_t>(n)});
    cr_local_intervals(t.knots_a, x.column(t.col_a), margins->interval_a);
    cr_local_intervals(t.knots_b, x.column(t.col_b), margins->interval_b);
    CompactBlock block;
    block.width = t.centring.cols();
    block.cells = cells;
    block.per_row = 16;
    block.cell.resize(n);
    for (std::size_t r = 0; r < n; ++r)
        block.cell[r] = margins->interval_a[r] * static_cast<std::uint32_t>(kb - 1) + margins->interval_b[r];
    block.make_weights = [m = std::shared_ptr<const Margins>(margins)](
                             std::size_t first, std::span<const std::uint32_t> rows, std::span<double> out) {
        // The margins' weights a few rows at a time, on the stack.
        constexpr std::size_t chunk = 64;
        // 256 doubles per margin, which covers 64 rows.
        std::array<double, 4 * chunk> wa, wb;
        for (std::size_t done = 0; done < rows.size(); done += chunk) {
            const std::size_t count = std::min(chunk, rows.size() - done), at = first + done;
            // The intervals are read from the margins' own tables at the same rows, so only the
            // length of `rows` is used.
            m->a.weights(at, std::span<const std::uint32_t>(m->interval_a).subspan(at, count),
                         std::span<double>(wa).first(4 * count));
            m->b.weights(at, std::span<const std::uint32_t>(m->interval_b).subspan(at, count),
                         std::span<double>(wb).first(4 * count));
            for (std::size_t r = 0; r < count; ++r) {
                double* row = out.data() + 16 * (done + r);
                for (std::size_t i = 0; i < 4; ++i)
                    for (std::size_t j = 0; j < 4; ++j) row[4 * i + j] = wa[4 * r + i] * wb[4 * r + j];
            }
        }
    };
    const Matrix rows_a = interval_rows(t.knots_a, matmul(cr_local_map(t.knots_a), t.xp_a));
    const Matrix rows_b = interval_rows(t.knots_b, matmul(cr_local_map(t.knots_b), t.xp_b));
    // One row per cell and weight pair, 16 · cells rows of ka · kb columns. Entry u·kb + v is the
    // product of the margins' entries u and v, a Kronecker product, which the centring then maps
    // to the term's columns.
    Matrix products(16 * cells, ka * kb);
    for (std::size_t ja = 0; ja + 1 < ka; ++ja)
        for (std::size_t jb = 0; jb + 1 < kb; ++jb)
            for (std::size_t i = 0; i < 4; ++i)
                for (std::size_t j = 0; j < 4; ++j) {
                    // Row 16·cell + 4i + j matches the cell numbering and the weight order above.
                    const std::size_t row = 16 * (ja * (kb - 1) + jb) + 4 * i + j;
                    const std::span<const double> ra = rows_a.row(4 * ja + i), rb = rows_b.row(4 * jb + j);
                    double* out = products.data() + row * ka * kb;
                    for (std::size_t u = 0; u < ka; ++u)
                        for (std::size_t v = 0; v < kb; ++v) out[u * kb + v] = ra[u] * rb[v];
                }
    block.projection = matmul(products, t.centring);
    return block;
}

// Indicators of the levels of x, the first level left out when
// `drop_first` (a factor coded against it). Rows without a column of their
// own get weight 0, and only then are weights stored.
Result<CompactBlock> level_block(std::span<const double> levels, VectorView x, bool drop_first) {
    // With `drop_first`, level 0 has no column of its own, and every other level moves down by
    // one.
    const std::size_t shift = drop_first ? 1 : 0;
    if (levels.size() <= shift) return fail(broken("a level term without columns"));
    if (auto size = check_cells(levels.size()); !size) return fail(size.error());
    const std::size_t n = x.size();
    CompactBlock b;
    b.width = levels.size() - shift;
    b.cells = b.width;
    // Every row starts in cell 0; a row with no column of its own keeps that cell and gets weight
    // 0 instead.
    b.cell.assign(n, 0);
    for (std::size_t r = 0; r < n; ++r) {
        const auto level = find_level(levels, x[r]);
        if (level && *level >= shift) {
            b.cell[r] = static_cast<std::uint32_t>(*level - shift);
            continue;
        }
        // The weights are allocated, all 1, only at the first such row, so a block in which every
        // row has a column stores no weights. Example: levels {1, 2, 3} with `drop_first`: x = 3
        // goes to cell 1, while x = 1 gets weight 0, as does any value `find_level` does not
        // place.
        if (b.weights.empty()) b.weights.assign(n, 1.0);
        b.weights[r] = 0.0;
    }
    return b;
}

CompactBlock linear_term_block(VectorView x) {
    CompactBlock b;
    b.width = 1;
    // A linear term has no cells; its one column is the covariate, copied in as the weights.
    b.weights = to_vector(x);
    return b;
}

// One term's block (its columns placed later) on the covariate columns `cols`.
Result<CompactBlock> term_block(const Predictor& term, MatrixView x, std::span<const std::size_t> cols) {
    return std::visit(
        [&](const auto& p) -> Result<CompactBlock> {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, TensorPredictor>) {
                return tensor_term_block(p, x);
            } else if constexpr (std::is_same_v<P, AdditivePredictor>) {
                return fail(broken("an additive predictor as a term"));
            } else {
                // Every kind but tensor reads a single column, the first one the predictor
                // recorded.
                if (cols.empty() || cols[0] >= x.cols()) return fail(broken("a term reads a column out of range"));
                const VectorView column = x.column(cols[0]);
                if constexpr (std::is_same_v<P, CrPredictor>) return cr_term_block(p, column);
                if constexpr (std::is_same_v<P, CrStablePredictor>) return cr_stable_term_block(p, column);
                if constexpr (std::is_same_v<P, RePredictor>) return level_block(p.levels, column, false);
                if constexpr (std::is_same_v<P, FactorPredictor>) return level_block(p.levels, column, true);
                if constexpr (std::is_same_v<P, LinearPredictor>) return linear_term_block(column);
            }
        },
        term.value);
}

}  // namespace

Result<CompactModelMatrix> compact_model_matrix(const Predictor& predictor, MatrixView x) {
    std::vector<CompactBlock> blocks{intercept_block()};
    std::size_t p = 1;
    const auto place = [&](Result<CompactBlock> block) -> Result<void> {
        if (!block) return fail(block.error());
        block->first_col = p;
        p += block->width;
        blocks.push_back(std::move(*block));
        return {};
    };
    // An additive predictor gives one block per term, in its order; any other predictor is a
    // single term on column 0.
    if (const auto* additive = std::get_if<AdditivePredictor>(&predictor.value)) {
        if (additive->cols_used.size() != additive->term_predictors.size())
            return fail(broken("cols_used does not match the terms"));
        for (std::size_t i = 0; i < additive->term_predictors.size(); ++i)
            if (auto placed = place(term_block(additive->term_predictors[i], x, additive->cols_used[i])); !placed)
                return fail(placed.error());
    } else {
        const std::size_t first_column = 0;
        if (auto placed = place(term_block(predictor, x, {&first_column, 1})); !placed) return fail(placed.error());
    }
    // p ends as 1 plus the widths of all blocks, the column count of the matrix.
    return CompactModelMatrix(x.rows(), p, std::move(blocks));
}

Result<Design> with_compact_form(Design design, MatrixView x) {
    // The matrix is built from the design's own predictor, so its columns follow the same term
    // order as the design's penalties.
    auto compact = compact_model_matrix(design.predictor, x);
    if (!compact) return fail(compact.error());
    design.compact = std::move(*compact);
    return design;
}

Result<Design> compact_single_smooth_design(Predictor predictor, std::size_t p, const Matrix& block_penalty,
                                            MatrixView x) {
    auto design = single_smooth_design_without_x(std::move(predictor), p, block_penalty);
    // The first error, whether from the design or from the compact matrix, is returned unchanged.
    if (!design) return fail(design.error());
    return with_compact_form(std::move(*design), x);
}

}  // namespace pelun
