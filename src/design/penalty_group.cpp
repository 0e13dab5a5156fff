#include "design/penalty_group.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "linalg/blas.hpp"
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
    const auto eigen = symmetric_eigen(weighted);
    if (!eigen) return eigen_failure(eigen.error());

    // Positive definite in exact arithmetic; an eigenvalue rounded to zero or
    // below is held at the smallest normal double.
    const double floor = std::numeric_limits<double>::min();
    Vector values(r);
    GroupLogDet out;
    for (std::size_t k = 0; k < r; ++k) {
        values[k] = std::max(eigen->values[k], floor);
        out.log_det += std::log(values[k]);
    }
    // λ_j tr(M⁻¹ S_j) = λ_j Σ_k u_kᵀ S_j u_k / e_k, with M = U E Uᵀ.
    out.slopes.assign(m, 0.0);
    for (std::size_t j = 0; j < m; ++j) {
        const Matrix su = matmul(group.projected[j], eigen->vectors);
        double trace = 0.0;
        for (std::size_t k = 0; k < r; ++k) {
            double quadratic = 0.0;
            for (std::size_t i = 0; i < r; ++i) quadratic += eigen->vectors(i, k) * su(i, k);
            trace += quadratic / values[k];
        }
        out.slopes[j] = lambda[j] * trace;
    }
    return out;
}

}  // namespace pelun
