#include "design/penalty_group.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "linalg/blas.hpp"
#include "linalg/cholesky_inverse.hpp"
#include "linalg/lapack.hpp"

namespace pelun {

namespace {

std::unexpected<PelunError> eigen_failure(const LinalgFailure& failure) {
    return fail(PelunError::linalg("penalty eigendecomposition failed: " + failure.description));
}

}  // namespace

Result<PenaltyGroup> make_penalty_group(std::span<const Matrix> block_penalties, std::vector<std::size_t> members) {
    const std::size_t w = block_penalties.empty() ? 0 : block_penalties.front().rows();
    Matrix total(w, w, 0.0);
    for (const Matrix& s : block_penalties)
        for (std::size_t i = 0; i < total.size(); ++i) total.data()[i] += s.data()[i];
    const auto eigen = symmetric_eigen(total);
    if (!eigen) return eigen_failure(eigen.error());

    double largest = 0.0;
    for (const double v : eigen->values)
        if (v > largest) largest = v;
    const double threshold = std::max(largest, 1.0) * 1e-10;
    std::vector<std::size_t> kept;
    for (std::size_t k = 0; k < w; ++k)
        if (eigen->values[k] > threshold) kept.push_back(k);

    Matrix basis(w, kept.size());
    for (std::size_t c = 0; c < kept.size(); ++c)
        for (std::size_t r = 0; r < w; ++r) basis(r, c) = eigen->vectors(r, kept[c]);

    PenaltyGroup group;
    group.members = std::move(members);
    group.rank = kept.size();
    for (const Matrix& s : block_penalties) group.projected.push_back(matmul_tn(basis, matmul(s, basis)));
    return group;
}

Result<GroupLogDet> group_log_det(const PenaltyGroup& group, std::span<const double> rho) {
    const std::size_t r = group.rank, m = group.members.size();
    Matrix weighted(r, r, 0.0);
    Vector lambda(m);
    for (std::size_t j = 0; j < m; ++j) {
        lambda[j] = std::exp(rho[group.members[j]]);
        const Matrix& s = group.projected[j];
        for (std::size_t i = 0; i < weighted.size(); ++i) weighted.data()[i] += lambda[j] * s.data()[i];
    }
    // Positive definite in exact arithmetic, so a Cholesky factor gives the
    // log-determinant and M⁻¹ at a fraction of an eigen-decomposition's cost.
    GroupLogDet out;
    if (auto factor = cholesky_lower(weighted)) {
        out.log_det = log_det_from_cholesky(*factor);
        const Matrix inverse = inverse_from_cholesky(*factor);
        out.slopes.assign(m, 0.0);
        for (std::size_t j = 0; j < m; ++j) out.slopes[j] = lambda[j] * trace_of_product(inverse, group.projected[j]);
        return out;
    }

    // Where rounding leaves M short of numerically positive definite (λ far
    // apart), its eigenvalues stand in, one rounded to zero or below held at
    // the smallest normal double.
    const auto eigen = symmetric_eigen(weighted);
    if (!eigen) return eigen_failure(eigen.error());
    const double floor = std::numeric_limits<double>::min();
    Vector values(r);
    for (std::size_t k = 0; k < r; ++k) {
        values[k] = std::max(eigen->values[k], floor);
        out.log_det += std::log(values[k]);
    }
    // λ_j tr(M⁻¹ S_j) = Σ_k λ_j q_jk / e_k with q_jk = u_kᵀ S_j u_k and
    // e_k = Σ_i λ_i q_ik: each direction's share of the rank, split among the
    // penalties by their parts of e_k. The shares are taken from the q (held
    // at 0 or above, as for positive semi-definite S_j) rather than from the
    // eigenvalue, which rounding leaves meaningless where it is tiny: so every
    // slope stays between 0 and the rank.
    Matrix shares(m, r);
    for (std::size_t j = 0; j < m; ++j) {
        const Matrix su = matmul(group.projected[j], eigen->vectors);
        for (std::size_t k = 0; k < r; ++k) {
            double quadratic = 0.0;
            for (std::size_t i = 0; i < r; ++i) quadratic += eigen->vectors(i, k) * su(i, k);
            shares(j, k) = lambda[j] * std::max(quadratic, 0.0);
        }
    }
    out.slopes.assign(m, 0.0);
    for (std::size_t k = 0; k < r; ++k) {
        double total = 0.0;
        for (std::size_t j = 0; j < m; ++j) total += shares(j, k);
        if (!(total > 0.0)) continue;
        for (std::size_t j = 0; j < m; ++j) out.slopes[j] += shares(j, k) / total;
    }
    return out;
}

}  // namespace pelun
