// The family-independent steps of PIRLS, which the other iterative inner
// fits (ordered categorical, quantile) take too: shape checks, prior weights,
// the halving tolerance, the fallback factor, the weighted residual sum.
// Compiled once in inner/pirls.cpp.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "inner/pirls.hpp"
#include "linalg/matrix.hpp"
#include "util/error.hpp"

namespace pelun {
namespace pirls_detail {

inline constexpr std::size_t max_halvings = 100;

// Linalg "Invalid shape" unless y, the optional vectors, every penalty and
// rho agree with the n × p model matrix.
Result<void> check_shapes(const PirlsProblem& problem, std::span<const double> rho);

// The prior weights, or n ones.
Vector prior_weights_or_ones(const std::optional<std::span<const double>>& weights, std::size_t n);

// A SingularSystem error of an iteration's solve gains the "PIRLS factor: "
// prefix; any other error passes through unchanged.
PelunError wrap_factor_error(PelunError error);

// Largest rise of the penalized deviance that a step may make after the
// first iteration: (|pd_old| + 0.1) · 10 · 2⁻²⁶.
double halving_tolerance(double pd_old);

// A lower Cholesky factor and the ridge δ it carries on its diagonal.
struct RidgedFactor {
    Matrix factor;
    double ridge = 0.0;
};

// Factor of Xᵀ diag(w) X + S_λ with the 1e-12 relative ridge, for a fit in
// which no step was accepted. SingularSystem "Cholesky failed: {}" on failure.
Result<RidgedFactor> fallback_factor(const ModelMatrix& x, std::span<const double> w, const Matrix& s_lambda,
                                     Matrix& scratch);

// Σ W_i (z_i − η_i)², in observation order.
double weighted_residual_sum(std::span<const double> weights, std::span<const double> response,
                             std::span<const double> eta);

}  // namespace pirls_detail
}  // namespace pelun
