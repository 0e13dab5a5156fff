/*
 * Builds a cubic-regression-spline term, and the single-smooth cr design, from one covariate
 * column. build_cr_parts is the shared path: it checks the column and places k knots. It then
 * takes the basis column sums and ∞-norm, either from the dense basis or from cr_basis_sums. It
 * scales the raw penalty by that norm and derives the sum-to-zero centring Z and the constrained
 * penalty Zᵀ·S·Z. The dense form then forms B·Z, while the compact form passes the predictor and
 * penalty to compact_single_smooth_design, which rebuilds its matrix from x.
 */
#include "design/cr_design.hpp"

#include <string>
#include <utility>

#include "basis/cr_spline.hpp"
#include "design/compact_design.hpp"
#include "design/covariate_check.hpp"
#include "design/cr_local_sums.hpp"
#include "design/design_size.hpp"
#include "design/penalty.hpp"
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

Result<CrParts> build_cr_parts(MatrixView x, std::size_t col, std::size_t k, ModelForm form) {
    // The column is checked before any knot is placed, so a non-finite value fails here with the
    // checker's error.
    if (auto finite = require_finite_column(x, col); !finite) return fail(finite.error());
    const VectorView column = x.column(col);
    auto knots = place_knots(column, k);
    if (!knots) return fail(knots.error());

    Matrix raw_basis;
    CrBasisSums sums;
    if (form == ModelForm::Dense) {
        raw_basis = cr_basis(*knots, column);
        // The dense form holds the full n × k basis, so its sums and ∞-norm are read straight off
        // it, and B stays for the caller's B·Z.
        sums = {column_sums(raw_basis), infinity_norm(raw_basis)};
    } else {
        // The compact form never forms B: its sums come from each point's interval and four
        // weights.
        sums = cr_basis_sums(*knots, column);
    }
    Matrix raw_penalty = cr_penalty(*knots);

    // Scale the penalty to the basis before the constraint is applied.
    const double factor = penalty_scale_factor(sums.infinity_norm, raw_penalty);
    for (std::size_t i = 0; i < raw_penalty.size(); ++i) raw_penalty.data()[i] *= factor;

    // Z is derived from the unconstrained column sums, so every column of B·Z sums to zero over
    // the fitting rows.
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
    // Z has k − 1 columns, so with the intercept p = k, the same p the size check used; for k =
    // 10, Z is 10 × 9 and p = 10.
    const std::size_t p = parts->centring.cols() + 1;
    Matrix model = form == ModelForm::Dense ? intercept_and_product(parts->raw_basis, parts->centring) : Matrix();
    parts->raw_basis = Matrix();  // release n × k before the penalty summaries
    Predictor predictor{CrPredictor{std::move(parts->knots), std::move(parts->centring)}};
    // The compact path rebuilds its model matrix from x and the knots and centring now held by the
    // predictor.
    if (form == ModelForm::Compact) return compact_single_smooth_design(std::move(predictor), p, parts->penalty, x);
    return single_smooth_design_from_x(std::move(predictor), std::move(model), parts->penalty);
}

}  // namespace pelun
