/*
 * Builds the cr term rotated into the eigenbasis of its constrained penalty. build_cr_stable_term
 * runs build_cr_term and gets the rotation V from stable_reparam. It then rotates the penalty, and
 * the basis in the dense form only. build_cr_stable_design checks the size first, builds the term,
 * and assembles a single-smooth design in either form. In the compact form the matrix is
 * recomputed from the knots, centring and V held by the predictor.
 */
#include "design/cr_stable_design.hpp"

#include <string>
#include <utility>

#include "design/compact_design.hpp"
#include "design/cr_design.hpp"
#include "design/design_size.hpp"
#include "linalg/blas.hpp"
#include "linalg/lapack.hpp"

namespace pelun {

Result<Matrix> stable_reparam(const Matrix& inner_penalty, std::size_t q) {
    // q is the centring's column count, k − 1 for a cr term, so any other penalty shape is refused
    // before the eigen-solver runs.
    if (inner_penalty.rows() != q || inner_penalty.cols() != q) {
        const std::string want = std::to_string(q);
        return fail_invalid("StableReparam: inner_penalty must be (" + want + ", " + want + "); got (" +
                            std::to_string(inner_penalty.rows()) + ", " + std::to_string(inner_penalty.cols()) +
                            ")");
    }
    const auto eigen = symmetric_eigen(inner_penalty);
    if (!eigen) return fail(PelunError::linalg("eigh failed in StableReparam: " + eigen.error().description));

    // The solver orders eigenvalues ascending; V takes them largest first.
    Matrix v(q, q);
    // Row i of V is row i of the solver's vectors with its entries reversed, so column j of V is
    // the solver's column q − 1 − j. For q = 3, V's columns are the solver's columns 2, 1, 0,
    // largest eigenvalue first.
    for (std::size_t i = 0; i < q; ++i) {
        const double* in = eigen->vectors.data() + i * q;
        double* out = v.data() + i * q;
        for (std::size_t j = 0; j < q; ++j) out[j] = in[q - 1 - j];
    }
    return v;
}

Result<CrStableTerm> build_cr_stable_term(MatrixView x, std::size_t col, std::size_t k, ModelForm form) {
    auto cr = build_cr_term(x, col, k, form);
    if (!cr) return fail(cr.error());
    auto v = stable_reparam(cr->penalty, cr->centring.cols());
    if (!v) return fail(v.error());

    // cr->basis is centred_cr_basis(knots, centring, column), so this is
    // stable_cr_basis at the fitting points.
    Matrix basis = form == ModelForm::Dense ? matmul(cr->basis, *v) : Matrix();
    // Because V's columns are eigenvectors of the penalty, Vᵀ·S·V comes out diagonal to rounding,
    // with its largest entry first.
    Matrix penalty = matmul(matmul_tn(*v, cr->penalty), *v);
    return CrStableTerm{std::move(cr->knots), std::move(cr->centring), std::move(*v), std::move(basis),
                        std::move(penalty)};
}

Matrix stable_cr_basis(std::span<const double> knots, const Matrix& centring, const Matrix& reparam_v,
                       VectorView x) {
    return matmul(centred_cr_basis(knots, centring, x), reparam_v);
}

Result<Design> build_cr_stable_design(MatrixView x, std::size_t k, ModelForm form) {
    if (auto size = check_design_size("cr_stable term (column 0) with k = " + std::to_string(k), x.rows(), k, 1);
        !size)
        return fail(size.error());
    auto term = build_cr_stable_term(x, 0, k, form);
    if (!term) return fail(term.error());
    // V is q × q with q = k − 1, so p = k, matching the size check.
    const std::size_t p = term->reparam_v.cols() + 1;
    Predictor predictor{
        CrStablePredictor{std::move(term->knots), std::move(term->centring), std::move(term->reparam_v)}};
    // In the dense form the rotated basis is copied behind a column of ones by
    // single_smooth_design.
    if (form == ModelForm::Dense) return single_smooth_design(std::move(predictor), term->basis, term->penalty);
    return compact_single_smooth_design(std::move(predictor), p, term->penalty, x);
}

}  // namespace pelun
