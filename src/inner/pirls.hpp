// Penalized iteratively re-weighted least squares: the coefficients of a
// penalized GLM at fixed log smoothing parameters, one instance per family.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "family/bernoulli.hpp"
#include "family/family.hpp"
#include "family/family_traits.hpp"
#include "family/gamma.hpp"
#include "family/gaussian.hpp"
#include "family/inverse_gaussian.hpp"
#include "family/negbin_traits.hpp"
#include "family/poisson.hpp"
#include "family/quasi.hpp"
#include "family/tdist_traits.hpp"
#include "family/tweedie_traits.hpp"
#include "inner/inner_fit_result.hpp"
#include "inner/model_matrix.hpp"
#include "linalg/matrix.hpp"
#include "util/error.hpp"

namespace pelun {

struct PirlsStart;

// The n-vectors a fit works in besides those its record keeps (the
// candidates' η and μ, and with a compact model matrix their working
// values), lent by a caller that fits many times so that each fit does not
// allocate and clear them anew, and spare vectors for the records, which the
// caller hands back from records it is done with. Their contents mean
// nothing between fits.
struct PirlsScratch {
    Vector eta, mu, weights, response;
    std::vector<Vector> spare;

    // Keeps the record's n-vectors for the next fits' records.
    void hand_back(InnerFitResult&& fit) {
        for (Vector* v : {&fit.eta, &fit.mu, &fit.working_weights, &fit.working_response})
            if (spare.size() < 4 && !v->empty()) spare.push_back(std::move(*v));
    }
};

// What one PIRLS fit reads. Everything is borrowed from the caller and must
// outlive the call; the same problem may be fitted at many rho.
struct PirlsProblem {
    std::span<const Matrix> penalties;  // S_1 … S_m, each p × p; none for a model of unpenalized terms
    ModelMatrix x;                      // n × p model matrix; products from its compact form when it has one
    std::span<const double> y;          // response, length n (contiguous copy)
    std::optional<std::span<const double>> prior_weights = std::nullopt;  // length n; absent = ones
    // Starting linear predictor (length n); replaces the family start.
    std::optional<std::span<const double>> eta_start = std::nullopt;
    std::size_t max_iter = 50;
    double tol = 1e-9;  // relative change of the unpenalized deviance
    // A known part of the linear predictor (length n): η = Xβ + offset.
    std::optional<std::span<const double>> offset = std::nullopt;
    // The family's response_term(y) of every observation, for a family with
    // a deviance from η (family_traits.hpp), formed once by a caller that
    // fits many times; empty: the fit forms its own.
    std::span<const double> response_terms = {};
    // What the first iteration forms from eta_start, formed once by
    // `pirls_start` for a caller that fits many times; null: each fit forms
    // its own. It belongs to this problem's eta_start, y, weights and offset.
    const PirlsStart* start = nullptr;
    // Lent to each fit in turn; null: each fit allocates its own.
    PirlsScratch* scratch = nullptr;
};

// The start of every fit of a problem from its eta_start, which depends on
// y, the weights and the offset alone: the means there, their deviance, the
// working values, and the cross-products they weight (without the penalty).
struct PirlsStart {
    Vector mu;
    double deviance = 0.0;
    Vector working_weights;
    Vector working_response;
    WeightedCrossproducts crossproducts;  // XᵀWX and XᵀW(z − offset)
};

// Precondition: problem.eta_start is set and the problem's sizes agree
// (as `pirls` checks them).
template <FamilyTraits F>
PirlsStart pirls_start(const F& family, const PirlsProblem& problem);

// response_term(y) of every observation for a family with a deviance from
// η; empty for any other family.
template <FamilyTraits F>
Vector response_terms(const F& /*family*/, std::span<const double> y) {
    Vector out;
    if constexpr (DevianceFromEta<F>) {
        out.resize(y.size());
        for (std::size_t i = 0; i < y.size(); ++i) out[i] = F::response_term(y[i]);
    }
    return out;
}

// Fits β for S_λ = Σ_j exp(rho[j]) S_j (rho may be longer than the penalty
// list; extra entries are ignored).
//
// Each iteration solves (XᵀWX + S_λ) β = XᵀW(z − offset) with the family's working
// values at the current mean, then halves the step towards the previous
// coefficients (at most 100 times) while the candidate is non-finite or, after
// the first iteration, raises the penalized deviance by more than a relative
// 1.5e-7. The fit has converged when the unpenalized deviance changes by less
// than `tol` relative to the previous iterate; that test is never made on the
// first iteration. Running out of iterations or of halvings is not an error:
// the record then says converged = false and holds the last accepted iterate.
//
// `chol` is the unridged factor of the last accepted solve; when no step was
// accepted it is the factor of Xᵀ diag(w) X + S_λ plus the 1e-12 relative
// ridge, and `factor_ridge` holds that ridge. The inverse Gaussian instance
// also fills `log_det_h` and `gradient_correction`
// (inner/inverse_gaussian_information.hpp) when they can be formed; every
// other instance leaves them empty.
//
// Errors: SingularSystem "PIRLS factor: Cholesky failed: …" when an
// iteration's penalized Hessian does not factor; SingularSystem
// "Cholesky failed: …" when the fallback factor of a fit without an accepted
// step fails; Linalg "Invalid shape" when the sizes of the problem or of rho
// do not agree.
//
// The template is defined in inner/pirls_impl.hpp and instantiated in
// pirls.cpp for every family with traits.
template <FamilyTraits F>
Result<InnerFitResult> pirls(const F& family, const PirlsProblem& problem,
                             std::span<const double> rho);

extern template Result<InnerFitResult> pirls(const GaussianTraits&, const PirlsProblem&,
                                             std::span<const double>);
extern template Result<InnerFitResult> pirls(const PoissonTraits&, const PirlsProblem&,
                                             std::span<const double>);
extern template Result<InnerFitResult> pirls(const BernoulliTraits&, const PirlsProblem&,
                                             std::span<const double>);
extern template Result<InnerFitResult> pirls(const QuasiPoissonTraits&, const PirlsProblem&,
                                             std::span<const double>);
extern template Result<InnerFitResult> pirls(const QuasiBinomialTraits&, const PirlsProblem&,
                                             std::span<const double>);
extern template Result<InnerFitResult> pirls(const GammaTraits&, const PirlsProblem&,
                                             std::span<const double>);
extern template Result<InnerFitResult> pirls(const InverseGaussianTraits&, const PirlsProblem&,
                                             std::span<const double>);
extern template Result<InnerFitResult> pirls(const NegBinTraits&, const PirlsProblem&,
                                             std::span<const double>);
extern template Result<InnerFitResult> pirls(const TDistTraits&, const PirlsProblem&,
                                             std::span<const double>);
extern template Result<InnerFitResult> pirls(const TweedieTraits&, const PirlsProblem&,
                                             std::span<const double>);

extern template PirlsStart pirls_start(const GaussianTraits&, const PirlsProblem&);
extern template PirlsStart pirls_start(const PoissonTraits&, const PirlsProblem&);
extern template PirlsStart pirls_start(const BernoulliTraits&, const PirlsProblem&);
extern template PirlsStart pirls_start(const QuasiPoissonTraits&, const PirlsProblem&);
extern template PirlsStart pirls_start(const QuasiBinomialTraits&, const PirlsProblem&);
extern template PirlsStart pirls_start(const GammaTraits&, const PirlsProblem&);
extern template PirlsStart pirls_start(const InverseGaussianTraits&, const PirlsProblem&);
extern template PirlsStart pirls_start(const NegBinTraits&, const PirlsProblem&);
extern template PirlsStart pirls_start(const TDistTraits&, const PirlsProblem&);
extern template PirlsStart pirls_start(const TweedieTraits&, const PirlsProblem&);

// The instance of a family held as a value. Precondition:
// has_family_traits(family.kind).
Result<InnerFitResult> pirls(const Family& family, const PirlsProblem& problem,
                             std::span<const double> rho);

}  // namespace pelun
