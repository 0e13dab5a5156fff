/*
 * Builds the tensor-product term of two cr-spline margins: knots from each checked column, each
 * margin penalty scaled to unit largest eigenvalue, a sum-to-zero centring Z from the column sums
 * of the tensor basis, and both penalties projected through Z. The dense form builds and centres
 * the full row-wise Kronecker basis. The compact form gets the same column sums slice by slice
 * through sliced_column_sums, so Z is found without holding the n × k_a·k_b basis.
 * tensor_product_basis is public so new data can be expanded the same way.
 */
#include "design/tensor_design.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "basis/cr_spline.hpp"
#include "design/covariate_check.hpp"
#include "design/kronecker.hpp"
#include "design/sliced_basis_sums.hpp"
#include "linalg/blas.hpp"
#include "linalg/lapack.hpp"
#include "transform/centring.hpp"

namespace pelun {

namespace {

// Knots of one margin after the finiteness check of its column.
Result<Vector> margin_knots(MatrixView x, std::size_t col, std::size_t k) {
    if (auto finite = require_finite_column(x, col); !finite) return fail(finite.error());
    return place_knots(x.column(col), k);
}

// Zᵀ·p·Z.
Matrix constrain(const Matrix& z, const Matrix& p) { return matmul(matmul_tn(z, p), z); }

// column_sums(tensor_product_basis(knots_a, I, x_a, knots_b, I, x_b))
// without holding it: with identity margin transforms the margins are their
// cr bases exactly, and each product is the one `row_kronecker` forms.
Vector tensor_column_sums(std::span<const double> knots_a, VectorView x_a, std::span<const double> knots_b,
                          VectorView x_b) {
    const std::size_t ka = knots_a.size(), kb = knots_b.size();
    // The margin buffers are sized for the largest slice, or for all n rows when there are fewer.
    const std::size_t most = std::min(x_a.size(), basis_slice_rows);
    Vector margin_a(most * ka), margin_b(most * kb);
    // Fills both margin bases for the slice's rows, then each row's product: entry (i, j) goes to
    // column i·kb + j, so the first margin varies slowest.
    const BasisSlice slice = [&](std::size_t first, std::span<double> out) {
        const std::size_t rows = out.size() / (ka * kb);
        const std::span<double> a = std::span<double>(margin_a).first(rows * ka);
        const std::span<double> b = std::span<double>(margin_b).first(rows * kb);
        cr_basis_into(knots_a, x_a.slice(first, rows), a);
        cr_basis_into(knots_b, x_b.slice(first, rows), b);
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t i = 0; i < ka; ++i) {
                const double ai = a[r * ka + i];
                double* o = out.data() + (r * ka + i) * kb;
                for (std::size_t j = 0; j < kb; ++j) o[j] = ai * b[r * kb + j];
            }
    };
    return sliced_column_sums(x_a.size(), ka * kb, slice);
}

}  // namespace

Result<Matrix> scale_to_unit_largest_eigenvalue(Matrix s) {
    const auto eigen = symmetric_eigen(s);
    if (!eigen)
        return fail(PelunError::linalg("eigh failed in tensor penalty rescale: " + eigen.error().description));
    double largest = 0.0;
    for (const double v : eigen->values)
        if (v > largest) largest = v;  // false for NaN
    // For example, eigenvalues {0, 2, 8} give largest 8, and the scaled matrix has eigenvalues {0,
    // 0.25, 1}.
    if (largest > 0.0)
        for (std::size_t i = 0; i < s.size(); ++i) s.data()[i] /= largest;
    return s;
}

Matrix tensor_product_basis(std::span<const double> knots_a, const Matrix& xp_a, VectorView x_a,
                            std::span<const double> knots_b, const Matrix& xp_b, VectorView x_b) {
    const Matrix a = matmul(cr_basis(knots_a, x_a), xp_a);
    const Matrix b = matmul(cr_basis(knots_b, x_b), xp_b);
    return row_kronecker(a, b);
}

Result<TensorTerm> build_tensor_term(MatrixView x, std::size_t col_a, std::size_t col_b, std::size_t k_a,
                                     std::size_t k_b, ModelForm form) {
    // This is checked first, so it comes before any data or knot error.
    if (col_a == col_b)
        return fail_invalid("Tensor term must have distinct margin columns (got col_a == col_b == " +
                            std::to_string(col_a) + ")");
    auto knots_a = margin_knots(x, col_a, k_a);
    if (!knots_a) return fail(knots_a.error());
    auto knots_b = margin_knots(x, col_b, k_b);
    if (!knots_b) return fail(knots_b.error());

    auto penalty_a = scale_to_unit_largest_eigenvalue(cr_penalty(*knots_a));
    if (!penalty_a) return fail(penalty_a.error());
    auto penalty_b = scale_to_unit_largest_eigenvalue(cr_penalty(*knots_b));
    if (!penalty_b) return fail(penalty_b.error());

    // For example, with ka = 5 and kb = 4, T has 20 columns and Z is 20 × 19, so the basis and
    // both penalties have 19 columns.
    const std::size_t ka = knots_a->size(), kb = knots_b->size();
    // Identity transforms let tensor_column_sums use the cr bases in their place.
    Matrix xp_a = Matrix::identity(ka);
    Matrix xp_b = Matrix::identity(kb);
    Matrix centring, basis;
    if (form == ModelForm::Dense) {
        const Matrix t = tensor_product_basis(*knots_a, xp_a, x.column(col_a), *knots_b, xp_b, x.column(col_b));
        centring = sum_to_zero_basis(column_sums(t));
        basis = matmul(t, centring);
    } else {
        // Compact: only the column sums are formed, so basis stays empty.
        centring = sum_to_zero_basis(tensor_column_sums(*knots_a, x.column(col_a), *knots_b, x.column(col_b)));
    }
    // S_a ⊗ I_kb and I_ka ⊗ S_b follow the column order of T, where the first margin varies
    // slowest.
    Matrix full_a = constrain(centring, kron_with_identity(*penalty_a, kb));
    Matrix full_b = constrain(centring, identity_kron(ka, *penalty_b));
    return TensorTerm{std::move(*knots_a), std::move(*knots_b), std::move(xp_a),  std::move(xp_b),
                      std::move(centring), std::move(basis),    std::move(full_a), std::move(full_b)};
}

}  // namespace pelun
