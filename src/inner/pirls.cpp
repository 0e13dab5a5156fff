/*
 * Holds the helpers that the PIRLS template and the ordered categorical Newton fit share: a size
 * check, prior weights, prefixing of factor errors, the step-halving tolerance, a ridged fallback
 * factor and the weighted residual sum. It also compiles pirls and pirls_start once for each
 * family with traits, and it adds the runtime entry that dispatches a Family value to its traits
 * instance.
 */
#include "inner/pirls.hpp"

#include "family/visit_family.hpp"
#include "inner/pirls_impl.hpp"
#include "linalg/lapack.hpp"

namespace pelun {
namespace pirls_detail {

// rho may be longer than the penalty list. Every optional n-vector that is present must have
// length n, and every penalty must be p × p.
Result<void> check_shapes(const PirlsProblem& problem, std::span<const double> rho) {
    const std::size_t n = problem.x.rows(), p = problem.x.cols();
    bool ok = problem.y.size() == n && rho.size() >= problem.penalties.size();
    if (problem.offset) ok = ok && problem.offset->size() == n;
    if (problem.prior_weights) ok = ok && problem.prior_weights->size() == n;
    if (problem.eta_start) ok = ok && problem.eta_start->size() == n;
    for (const Matrix& s : problem.penalties) ok = ok && s.rows() == p && s.cols() == p;
    if (!ok) return fail(PelunError::linalg(invalid_shape_failure().description));
    return {};
}

// Copies the weights into an owned vector. The length is not checked here; check_shapes does that.
Vector prior_weights_or_ones(const std::optional<std::span<const double>>& weights, std::size_t n) {
    if (weights) return Vector(weights->begin(), weights->end());
    return Vector(n, 1.0);
}

// Only SingularSystem errors are prefixed, for example "Cholesky failed: x" becomes "PIRLS factor:
// Cholesky failed: x". Any other kind is returned unchanged.
PelunError wrap_factor_error(PelunError error) {
    if (error.kind != ErrorKind::SingularSystem) return error;
    return PelunError::singular_system("PIRLS factor: " + error.text);
}

double halving_tolerance(double pd_old) {
    constexpr double two_to_minus_26 = 1.4901161193847656e-08;
    // About 1.49e-7 relative, with a floor from the 0.1: pd_old = 100 allows a rise of 100.1 ×
    // 1.49e-7 ≈ 1.49e-5, and pd_old = 0 allows about 1.5e-8.
    return (std::abs(pd_old) + 0.1) * 10.0 * two_to_minus_26;
}

// The factor used when no step was accepted: the ridged Cholesky factor of Xᵀ diag(w) X + S_λ,
// together with the ridge that was added.
Result<RidgedFactor> fallback_factor(const ModelMatrix& x, std::span<const double> w, const Matrix& s_lambda,
                                     Matrix& scratch) {
    // w stands in for the unused right-hand side.
    Matrix h = x.crossproducts(w, w, scratch).xtwx;
    // S_λ must be p × p, as total_penalty with p guarantees.
    for (std::size_t i = 0; i < h.size(); ++i) h.data()[i] += s_lambda.data()[i];
    // Same relative ridge as the solve; NaN diagonal entries lose every
    // comparison and so do not count.
    double scale = 1.0;
    for (std::size_t i = 0; i < h.rows(); ++i)
        if (std::abs(h(i, i)) > scale) scale = std::abs(h(i, i));
    // A largest diagonal magnitude of 250 gives a ridge of 2.5e-10; when every diagonal entry is
    // below 1, the ridge is 1e-12.
    const double ridge = 1e-12 * scale;
    for (std::size_t i = 0; i < h.rows(); ++i) h(i, i) += ridge;
    auto factor = cholesky_lower(h);
    if (!factor)
        return fail(PelunError::singular_system("Cholesky failed: " + factor.error().description));
    return RidgedFactor{std::move(*factor), ridge};
}

// The length is taken from eta; weights and response must be at least that long.
double weighted_residual_sum(std::span<const double> weights, std::span<const double> response,
                             std::span<const double> eta) {
    double total = 0.0;
    for (std::size_t i = 0; i < eta.size(); ++i) {
        const double r = response[i] - eta[i];
        total += weights[i] * (r * r);
    }
    return total;
}

}  // namespace pirls_detail

// The template body lives in pirls_impl.hpp, and the extern declarations in pirls.hpp stop other
// files from instantiating it. A new family therefore needs a line here and a matching extern line
// in pirls.hpp.
template Result<InnerFitResult> pirls(const GaussianTraits&, const PirlsProblem&,
                                      std::span<const double>);
template Result<InnerFitResult> pirls(const PoissonTraits&, const PirlsProblem&,
                                      std::span<const double>);
template Result<InnerFitResult> pirls(const BernoulliTraits&, const PirlsProblem&,
                                      std::span<const double>);
template Result<InnerFitResult> pirls(const QuasiPoissonTraits&, const PirlsProblem&,
                                      std::span<const double>);
template Result<InnerFitResult> pirls(const QuasiBinomialTraits&, const PirlsProblem&,
                                      std::span<const double>);
template Result<InnerFitResult> pirls(const GammaTraits&, const PirlsProblem&,
                                      std::span<const double>);
template Result<InnerFitResult> pirls(const InverseGaussianTraits&, const PirlsProblem&,
                                      std::span<const double>);
template Result<InnerFitResult> pirls(const NegBinTraits&, const PirlsProblem&,
                                      std::span<const double>);
template Result<InnerFitResult> pirls(const TDistTraits&, const PirlsProblem&,
                                      std::span<const double>);
template Result<InnerFitResult> pirls(const TweedieTraits&, const PirlsProblem&,
                                      std::span<const double>);

// The same for pirls_start, which pairs with each pirls instance.
template PirlsStart pirls_start(const GaussianTraits&, const PirlsProblem&);
template PirlsStart pirls_start(const PoissonTraits&, const PirlsProblem&);
template PirlsStart pirls_start(const BernoulliTraits&, const PirlsProblem&);
template PirlsStart pirls_start(const QuasiPoissonTraits&, const PirlsProblem&);
template PirlsStart pirls_start(const QuasiBinomialTraits&, const PirlsProblem&);
template PirlsStart pirls_start(const GammaTraits&, const PirlsProblem&);
template PirlsStart pirls_start(const InverseGaussianTraits&, const PirlsProblem&);
template PirlsStart pirls_start(const NegBinTraits&, const PirlsProblem&);
template PirlsStart pirls_start(const TDistTraits&, const PirlsProblem&);
template PirlsStart pirls_start(const TweedieTraits&, const PirlsProblem&);

Result<InnerFitResult> pirls(const Family& family, const PirlsProblem& problem,
                             std::span<const double> rho) {
    // visit_family calls the lambda with the traits of the held family kind, so the family must
    // have traits.
    return visit_family(family, [&](const auto& traits) { return pirls(traits, problem, rho); });
}

}  // namespace pelun
