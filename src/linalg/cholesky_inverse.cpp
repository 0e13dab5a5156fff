#include "linalg/cholesky_inverse.hpp"

#include <cmath>

namespace pelun {

Matrix inverse_from_cholesky(const Matrix& l) {
    const std::size_t p = l.rows();
    Matrix inverse(p, p);
    Vector column(p);
    for (std::size_t k = 0; k < p; ++k) {
        // L y = e_k: y is zero above row k.
        for (std::size_t i = 0; i < p; ++i) {
            double s = i == k ? 1.0 : 0.0;
            for (std::size_t j = k; j < i; ++j) s -= l(i, j) * column[j];
            column[i] = i < k ? 0.0 : s / l(i, i);
        }
        // Lᵀ x = y, from the last row up; only rows ≥ k are needed for the
        // lower triangle of column k.
        for (std::size_t i = p; i-- > k;) {
            double s = column[i];
            for (std::size_t j = i + 1; j < p; ++j) s -= l(j, i) * column[j];
            column[i] = s / l(i, i);
        }
        for (std::size_t i = k; i < p; ++i) inverse(i, k) = column[i];
    }
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t j = i + 1; j < p; ++j) inverse(i, j) = inverse(j, i);
    return inverse;
}

Vector row_quadratic_forms(const Matrix& x, const Matrix& l) {
    const Matrix h_inverse = inverse_from_cholesky(l);
    const std::size_t n = x.rows(), p = x.cols();
    Vector forms(n, 0.0);
    Vector product(p);
    for (std::size_t i = 0; i < n; ++i) {
        // (H⁻¹ xᵢ) then its product with xᵢ; p is small, so the row stays in
        // cache for both passes.
        for (std::size_t r = 0; r < p; ++r) {
            double s = 0.0;
            for (std::size_t c = 0; c < p; ++c) s += h_inverse(r, c) * x(i, c);
            product[r] = s;
        }
        double a = 0.0;
        for (std::size_t r = 0; r < p; ++r) a += x(i, r) * product[r];
        forms[i] = a;
    }
    return forms;
}

double log_det_from_cholesky(const Matrix& l) {
    double sum = 0.0;
    for (std::size_t k = 0; k < l.rows(); ++k) sum += std::log(l(k, k));
    return 2.0 * sum;
}

double trace_of_product(const Matrix& a, const Matrix& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a.data()[i] * b.data()[i];
    return sum;
}

}  // namespace pelun
