/*
 * Computes scale factors and rank summaries for penalty matrices. infinity_norm feeds
 * penalty_scale_factor, and penalty_rank_logdet compares one penalty's eigenvalues with a relative
 * cutoff.
 */
#include "design/penalty.hpp"

#include <algorithm>
#include <cmath>

#include "linalg/lapack.hpp"

namespace pelun {

double infinity_norm(const Matrix& a) {
    double norm = 0.0;
    for (std::size_t r = 0; r < a.rows(); ++r) {
        double sum = 0.0;
        for (const double v : a.row(r)) sum += std::abs(v);
        norm = std::max(norm, sum);
    }
    return norm;
}

double penalty_scale_factor(const Matrix& basis, const Matrix& penalty) {
    return penalty_scale_factor(infinity_norm(basis), penalty);
}

double penalty_scale_factor(double basis_norm, const Matrix& penalty) {
    const double ns = infinity_norm(penalty);
    // Example: a basis with ∞-norm 3 and a penalty with ∞-norm 4.5 give 9 / 4.5 = 2. An all-zero
    // penalty gives 1 instead of dividing by zero.
    return ns > 0.0 ? (basis_norm * basis_norm) / ns : 1.0;
}

Result<PenaltyRankLogdet> penalty_rank_logdet(const Matrix& s) {
    const auto eigen = symmetric_eigen(s);
    if (!eigen)
        return fail(PelunError::linalg("penalty eigendecomposition failed: " + eigen.error().description));

    double largest = 0.0;
    for (const double v : eigen->values)
        if (v > largest) largest = v;  // false for NaN
    // Clamping at 1 keeps the cutoff at 1e-10 for small penalties. For largest = 1e6 it is 1e-4.
    const double threshold = std::max(largest, 1.0) * 1e-10;

    PenaltyRankLogdet out;
    for (const double v : eigen->values) {  // ascending
        if (v > threshold) {
            ++out.rank;
            out.logdet += std::log(v);
        }
    }
    return out;
}

}  // namespace pelun
