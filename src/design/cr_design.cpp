#include "design/cr_design.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "basis/cr_local_form.hpp"
#include "basis/cr_spline.hpp"
#include "design/compact_design.hpp"
#include "design/covariate_check.hpp"
#include "design/design_size.hpp"
#include "design/penalty.hpp"
#include "design/sliced_basis_sums.hpp"
#include "linalg/blas.hpp"
#include "transform/centring.hpp"

namespace pelun {

namespace {

// Everything of a cr term but the constrained basis: the unconstrained basis
// B stays (dense form only), so that callers can form B·Z where they need it.
struct CrParts {
    Vector knots;
    Matrix centring;
    Matrix raw_basis;
    Matrix penalty;
};

// Column sums and ∞-norm of cr_basis(knots, column) without its rows, for
// the compact form. The row of a point in interval j is w₀ e_j + w₁ e_{j+1}
// + w₂ M_j + w₃ M_{j+1} (M_j the second derivative at knot j as a map of the
// knot values), so the column sums are the weights summed by interval and
// mapped once, and a row's absolute sum needs two rows of M. They agree with
// the sums of the dense rows to rounding.
BasisSums raw_basis_sums(std::span<const double> knots, VectorView column) {
    const std::size_t k = knots.size(), n = column.size(), slice = std::min(n, basis_slice_rows);
    const Matrix m = cr_knot_second_derivatives(knots);
    const CrLocalWeights local(knots);
    Vector by_interval(4 * (k - 1), 0.0), x(slice), weights(4 * slice), row(k);
    std::vector<std::uint32_t> interval(slice);
    double norm = 0.0;
    for (std::size_t first = 0; first < n; first += slice) {
        const std::size_t rows = std::min(slice, n - first);
        const VectorView part = column.slice(first, rows);
        for (std::size_t r = 0; r < rows; ++r) x[r] = part[r];
        const auto in = std::span<std::uint32_t>(interval).first(rows);
        cr_local_intervals(knots, part, in);
        local.into(std::span<const double>(x).first(rows), in, std::span<double>(weights).first(4 * rows));
        for (std::size_t r = 0; r < rows; ++r) {
            const std::size_t j = in[r];
            const double* w = weights.data() + 4 * r;
            for (std::size_t a = 0; a < 4; ++a) by_interval[4 * j + a] += w[a];
            const double* mj = m.data() + j * k;
            const double* mj1 = mj + k;
            for (std::size_t i = 0; i < k; ++i) row[i] = w[2] * mj[i] + w[3] * mj1[i];
            row[j] += w[0];
            row[j + 1] += w[1];
            double abs_sum = 0.0;
            for (std::size_t i = 0; i < k; ++i) abs_sum += std::abs(row[i]);
            norm = std::max(norm, abs_sum);
        }
    }
    Vector sums(k, 0.0);
    for (std::size_t j = 0; j + 1 < k; ++j) {
        sums[j] += by_interval[4 * j];
        sums[j + 1] += by_interval[4 * j + 1];
        for (std::size_t i = 0; i < k; ++i)
            sums[i] += by_interval[4 * j + 2] * m(j, i) + by_interval[4 * j + 3] * m(j + 1, i);
    }
    return {std::move(sums), norm};
}

Result<CrParts> build_cr_parts(MatrixView x, std::size_t col, std::size_t k, ModelForm form) {
    if (auto finite = require_finite_column(x, col); !finite) return fail(finite.error());
    const VectorView column = x.column(col);
    auto knots = place_knots(column, k);
    if (!knots) return fail(knots.error());

    Matrix raw_basis;
    BasisSums sums;
    if (form == ModelForm::Dense) {
        raw_basis = cr_basis(*knots, column);
        sums = {column_sums(raw_basis), infinity_norm(raw_basis)};
    } else {
        sums = raw_basis_sums(*knots, column);
    }
    Matrix raw_penalty = cr_penalty(*knots);

    // Scale the penalty to the basis before the constraint is applied.
    const double factor = penalty_scale_factor(sums.infinity_norm, raw_penalty);
    for (std::size_t i = 0; i < raw_penalty.size(); ++i) raw_penalty.data()[i] *= factor;

    Matrix centring = sum_to_zero_basis(sums.column_sums);
    Matrix penalty = matmul(matmul_tn(centring, raw_penalty), centring);
    return CrParts{std::move(*knots), std::move(centring), std::move(raw_basis), std::move(penalty)};
}

}  // namespace

Result<CrTerm> build_cr_term(MatrixView x, std::size_t col, std::size_t k, ModelForm form) {
    auto parts = build_cr_parts(x, col, k, form);
    if (!parts) return fail(parts.error());
    Matrix basis = form == ModelForm::Dense ? matmul(parts->raw_basis, parts->centring) : Matrix();
    return CrTerm{std::move(parts->knots), std::move(parts->centring), std::move(basis), std::move(parts->penalty)};
}

Matrix centred_cr_basis(std::span<const double> knots, const Matrix& centring, VectorView x) {
    return matmul(cr_basis(knots, x), centring);
}

Result<Design> build_cr_design(MatrixView x, std::size_t k, ModelForm form) {
    // p = 1 + (k − 1): the intercept and the centred basis.
    if (auto size = check_design_size("cr term (column 0) with k = " + std::to_string(k), x.rows(), k, 1); !size)
        return fail(size.error());
    auto parts = build_cr_parts(x, 0, k, form);
    if (!parts) return fail(parts.error());
    const std::size_t p = parts->centring.cols() + 1;
    Matrix model = form == ModelForm::Dense ? intercept_and_product(parts->raw_basis, parts->centring) : Matrix();
    parts->raw_basis = Matrix();  // release n × k before the penalty summaries
    Predictor predictor{CrPredictor{std::move(parts->knots), std::move(parts->centring)}};
    if (form == ModelForm::Compact) return compact_single_smooth_design(std::move(predictor), p, parts->penalty, x);
    return single_smooth_design_from_x(std::move(predictor), std::move(model), parts->penalty);
}

}  // namespace pelun
