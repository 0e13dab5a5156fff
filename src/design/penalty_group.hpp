// Penalties that act on the same coefficients, such as the two of a tensor
// term. For them log|Σ λ_j S_j|₊ is not Σ (r_j log λ_j + log|S_j|₊): the
// ranges overlap, and that sum would grow without bound as all the λ_j grow
// together. A group keeps its penalties on the range of their sum, where
// Σ λ_j S_j is positive definite for every λ > 0, so the criterion can take
// the exact log-determinant.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "linalg/matrix.hpp"
#include "util/error.hpp"

namespace pelun {

struct PenaltyGroup {
    std::vector<std::size_t> members;  // indices into the design's penalty list
    std::vector<Matrix> projected;     // Zᵀ S_j Z (rank × rank), one per member
    std::size_t rank = 0;              // rank of Σ_j S_j, the columns of Z
};

// The group of `members` whose w × w penalties on their shared block are
// `block_penalties` (in member order). Z is the orthonormal eigenvectors of
// Σ_j S_j with eigenvalues above max(largest, 1)·1e-10, the threshold of a
// single penalty's rank. Fails with Linalg "penalty eigendecomposition
// failed: {}" if the eigen-solver fails.
Result<PenaltyGroup> make_penalty_group(std::span<const Matrix> block_penalties, std::vector<std::size_t> members);

struct GroupLogDet {
    double log_det = 0.0;  // log|Σ_j λ_j S_j|₊
    Vector slopes;         // ∂ log|Σ λ S|₊ / ∂ρ_j = λ_j tr((Σ λ S)⁺ S_j), one per member
};

// The log pseudo-determinant of the group's weighted sum and its slopes in
// log λ, for λ_j = exp(rho[members[j]]). Fails with Linalg if the
// eigen-solver fails.
Result<GroupLogDet> group_log_det(const PenaltyGroup& group, std::span<const double> rho);

}  // namespace pelun
