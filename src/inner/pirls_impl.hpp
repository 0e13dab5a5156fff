// Definition of the PIRLS template declared in inner/pirls.hpp. Include it
// only in the source file that instantiates a family's instance.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "family/family_ops.hpp"
#include "family/inverse_gaussian.hpp"
#include "inner/inverse_gaussian_information.hpp"
#include "inner/penalized_solve.hpp"
#include "inner/pirls.hpp"
#include "inner/pirls_steps.hpp"
#include "linalg/blas.hpp"
#include "linalg/views.hpp"
#include "math/vector_exp.hpp"

namespace pelun {
namespace pirls_detail {

// The unit deviance of observation i, from η where the family allows it.
template <FamilyTraits F>
double unit_deviance_at(const F& family, double y, double mu, double eta, std::span<const double> response_terms,
                        std::size_t i) {
    if constexpr (DevianceFromEta<F>)
        return family.unit_deviance_from_eta(y, mu, eta, response_terms[i]);
    else
        return family.unit_deviance(y, mu);
}

// The prior weights (ones when the problem has none) and the family's
// response terms (formed here when the problem brings none) a fit reads.
class ObservationTerms {
public:
    template <FamilyTraits F>
    ObservationTerms(const F& family, const PirlsProblem& problem) {
        const std::size_t n = problem.y.size();
        weights = problem.prior_weights ? *problem.prior_weights : std::span<const double>(own_weights_ = Vector(n, 1.0));
        terms = problem.response_terms;
        if (DevianceFromEta<F> && terms.size() != n) terms = own_terms_ = response_terms(family, problem.y);
    }
    ObservationTerms(const ObservationTerms&) = delete;
    ObservationTerms& operator=(const ObservationTerms&) = delete;

    std::span<const double> weights;
    std::span<const double> terms;

private:
    Vector own_weights_, own_terms_;
};

// Penalized deviance and finiteness of a candidate β.
struct Candidate {
    double deviance = 0.0;
    double penalized = 0.0;
    bool finite = false;
};

// Writes η = Xβ (+ offset) and μ = g⁻¹(η) into the buffers and sums the deviance, all in
// one pass over the observations. The scan stops at the first non-finite η,
// μ or unit deviance (the candidate is rejected whatever follows).
template <FamilyTraits F>
Candidate evaluate_candidate(const F& family, const ModelMatrix& x, std::span<const double> y, std::span<const double> w,
                             std::span<const double> response_terms, std::optional<std::span<const double>> offset, const Matrix& s_lambda,
                             std::span<const double> beta, std::span<double> eta, std::span<double> mu) {
    const std::size_t n = x.rows();
    Candidate candidate;
    double total = 0.0;
    const Matrix* dense = x.dense();
    if (!dense) x.times_into(beta, eta);
    // η block by block (through the BLAS from the dense rows); each block's
    // means and deviances follow while its rows are in cache, and the sum
    // runs in row order.
    for (std::size_t first = 0; first < n; first += matvec_block_rows) {
        const std::size_t count = std::min(matvec_block_rows, n - first);
        if (dense) matvec_rows_into(*dense, first, beta, eta.subspan(first, count));
        if (offset)
            for (std::size_t i = first; i < first + count; ++i) eta[i] += (*offset)[i];
        for (std::size_t i = first; i < first + count; ++i) {
            const double e = eta[i];
            const double m = F::Link::inverse(e);
            const double d = unit_deviance_at(family, y[i], m, e, response_terms, i);
            if (!std::isfinite(e) || !std::isfinite(m) || !std::isfinite(d)) return candidate;
            mu[i] = m;
            total += w[i] * d;
        }
    }
    candidate.deviance = total;
    candidate.penalized = total + penalty_quadratic(beta, s_lambda);
    candidate.finite = std::isfinite(candidate.penalized);
    return candidate;
}

// evaluate_candidate for a compact model matrix, which also forms the
// candidate's working values (into next_weights and next_response) and the
// cross-products they weight (into next) in the same pass, each slice of
// rows while its weights are in cache: the next iteration starts from them
// if the candidate is accepted. Agrees with evaluate_candidate,
// working_values and crossproducts in turn: to the bit, but for a log link's
// means, which come from exp_into (within an ulp of std::exp). On a
// non-finite candidate the outputs are partly written and `next` is left as
// it was.
template <FamilyTraits F>
Candidate evaluate_candidate_and_next_products(const F& family, const CompactModelMatrix& x, std::span<const double> y,
                                               std::span<const double> w, std::span<const double> response_terms,
                                               std::optional<std::span<const double>> offset, const Matrix& s_lambda,
                                               std::span<const double> beta, std::span<double> eta,
                                               std::span<double> mu, std::span<double> next_weights,
                                               std::span<double> next_response, WeightedCrossproducts& next) {
    const std::size_t n = x.rows();
    Candidate candidate;
    double total = 0.0;
    CompactRowPass pass(x, beta);
    Vector shifted(offset ? CompactRowPass::slice_rows : 0);  // z − offset of a slice
    std::array<double, CompactRowPass::slice_rows> deviances;  // the unit deviances of a slice
    for (std::size_t first = 0; first < n; first += CompactRowPass::slice_rows) {
        const std::size_t count = std::min(CompactRowPass::slice_rows, n - first);
        pass.times_into(first, eta.subspan(first, count));
        if (offset)
            for (std::size_t i = first; i < first + count; ++i) eta[i] += (*offset)[i];
        // A log link's means four at a time.
        constexpr bool log_link = std::same_as<typename F::Link, LogLink>;
        if constexpr (log_link) exp_into(eta.subspan(first, count), mu.subspan(first, count));
        for (std::size_t i = first; i < first + count; ++i) {
            const double e = eta[i];
            const double m = log_link ? mu[i] : F::Link::inverse(e);
            const double d = unit_deviance_at(family, y[i], m, e, response_terms, i);
            if (!std::isfinite(e) || !std::isfinite(m) || !std::isfinite(d)) return candidate;
            mu[i] = m;
            deviances[i - first] = d;
        }
        // Summed in row order apart from the loop above, whose rare calls
        // would otherwise keep the running total in memory.
        for (std::size_t i = first; i < first + count; ++i) total += w[i] * deviances[i - first];
        const std::span<double> weights = next_weights.subspan(first, count);
        std::span<const double> response = next_response.subspan(first, count);
        working_values(family, VectorView(y.subspan(first, count)), mu.subspan(first, count),
                       eta.subspan(first, count), w.subspan(first, count), weights,
                       next_response.subspan(first, count));
        if (offset) {
            for (std::size_t r = 0; r < count; ++r) shifted[r] = response[r] - (*offset)[first + r];
            response = std::span<const double>(shifted).first(count);
        }
        pass.add_crossproducts(weights, response);
    }
    candidate.deviance = total;
    candidate.penalized = total + penalty_quadratic(beta, s_lambda);
    candidate.finite = std::isfinite(candidate.penalized);
    next = pass.crossproducts();
    return candidate;
}

}  // namespace pirls_detail

template <FamilyTraits F>
Result<InnerFitResult> pirls(const F& family, const PirlsProblem& problem,
                             std::span<const double> rho) {
    using namespace pirls_detail;
    if (auto shapes = check_shapes(problem, rho); !shapes) return fail(std::move(shapes.error()));

    const ModelMatrix& x = problem.x;
    const std::size_t n = x.rows(), p = x.cols();
    const std::span<const double> y = problem.y;
    const Matrix s_lambda = total_penalty(problem.penalties, rho, p);
    const ObservationTerms observation_terms(family, problem);
    const std::span<const double> w = observation_terms.weights, terms = observation_terms.terms;
    const std::optional<std::span<const double>> offset = problem.offset;

    // Every n-vector of the call is allocated here, once, or borrowed from
    // the caller's scratch (and handed back, whatever buffers the swaps of
    // the iterations left in these names, when the call returns).
    const CompactModelMatrix* compact = x.compact();
    PirlsScratch own_scratch;
    PirlsScratch& lent = problem.scratch ? *problem.scratch : own_scratch;
    const auto borrow = [](Vector& from, std::size_t size) {
        Vector v = std::move(from);
        v.resize(size);
        return v;
    };
    // The record's vectors, from the spares when there are any.
    const auto spare_or_new = [&lent](std::size_t size) {
        if (lent.spare.empty()) return Vector(size);
        Vector v = std::move(lent.spare.back());
        lent.spare.pop_back();
        v.resize(size);
        return v;
    };
    Vector eta = spare_or_new(n), mu = spare_or_new(n);
    Vector working_weights = spare_or_new(n), working_response = spare_or_new(n);
    Vector eta_new = borrow(lent.eta, n), mu_new = borrow(lent.mu, n);
    Vector next_weights = borrow(lent.weights, compact ? n : 0), next_response = borrow(lent.response, compact ? n : 0);
    struct HandBack {
        PirlsScratch& to;
        Vector &eta, &mu, &weights, &response;
        ~HandBack() {
            to.eta = std::move(eta);
            to.mu = std::move(mu);
            to.weights = std::move(weights);
            to.response = std::move(response);
        }
    } return_scratch{lent, eta_new, mu_new, next_weights, next_response};
    Matrix scratch;  // scaled rows for the cross-products, reused by every iteration

    // The first iteration's cross-products when they are known before it
    // starts: from the problem's start, and with a compact model matrix from
    // each accepted candidate's pass.
    WeightedCrossproducts next_cross;
    bool next_ready = false;
    double dev = 0.0;
    // The start's η and μ, and its working values, are copied into the
    // record's vectors only when the record keeps them: the first accepted
    // step replaces η and μ, and (unless it is the last iteration) the
    // working values, before either is read.
    bool start_means_pending = false, start_working_pending = false;
    if (problem.start && problem.eta_start && problem.max_iter > 0) {
        start_means_pending = start_working_pending = true;
        dev = problem.start->deviance;
        next_cross = problem.start->crossproducts;
        next_ready = true;
    } else {
        std::ranges::fill(working_weights, 1.0);
        std::ranges::copy(y, working_response.begin());
        if (problem.eta_start) {
            std::ranges::copy(*problem.eta_start, eta.begin());
        } else {
            initial_mean(family, VectorView(y), w, mu);
            initial_eta(family, mu, eta);
        }
        inverse_link(family, eta, mu);
        for (std::size_t i = 0; i < n; ++i) dev += w[i] * unit_deviance_at(family, y[i], mu[i], eta[i], terms, i);
    }

    Vector beta(p, 0.0);
    double pd_old = dev;  // the penalty of β = 0 is 0
    double dev_prev = dev;
    std::optional<Matrix> chol;  // factor of the last accepted solve
    std::size_t iterations = 0;
    bool converged = false;

    // A family whose working weights do not move with μ has the same XᵀWX + S_λ
    // at every iteration: it is formed once, and later iterations pass over
    // the data only for Xᵀ(W∘z).
    constexpr bool fixed_weights = WorkingWeightsFixed<F>;
    std::optional<Matrix> fixed_hessian;
    Vector weighted_response(fixed_weights ? n : 0);
    // z − offset, the response of the coefficients' solve, when there is an offset.
    Vector solve_response(offset ? n : 0);

    // With a compact model matrix each candidate's pass also forms its
    // working values and cross-products; an accepted candidate's become the
    // next iteration's, which then starts without a pass of its own.
    const auto evaluate = [&](std::span<const double> coefficients) {
        if (compact)
            return evaluate_candidate_and_next_products(family, *compact, y, w, terms, offset, s_lambda, coefficients,
                                                        eta_new, mu_new, next_weights, next_response, next_cross);
        return evaluate_candidate(family, x, y, w, terms, offset, s_lambda, coefficients, eta_new, mu_new);
    };

    for (std::size_t k = 0; k < problem.max_iter; ++k) {
        std::span<const double> response = working_response;
        if (!next_ready) {
            start_working_pending = false;
            working_values(family, VectorView(y), mu, eta, w, working_weights, working_response);
            if (offset) {
                for (std::size_t i = 0; i < n; ++i) solve_response[i] = working_response[i] - (*offset)[i];
                response = solve_response;
            }
        }
        WeightedCrossproducts cross;
        if (next_ready) {
            cross = std::move(next_cross);
            next_ready = false;
            for (std::size_t i = 0; i < cross.xtwx.size(); ++i) cross.xtwx.data()[i] += s_lambda.data()[i];
            if (fixed_weights && !compact && !fixed_hessian) fixed_hessian = cross.xtwx;
        } else if (compact) {
            cross = x.crossproducts(working_weights, response);
            for (std::size_t i = 0; i < cross.xtwx.size(); ++i) cross.xtwx.data()[i] += s_lambda.data()[i];
        } else if (fixed_weights && fixed_hessian) {
            for (std::size_t i = 0; i < n; ++i) weighted_response[i] = working_weights[i] * response[i];
            cross = {*fixed_hessian, x.transposed_times(weighted_response)};
        } else {
            cross = x.crossproducts(working_weights, response, scratch);
            for (std::size_t i = 0; i < cross.xtwx.size(); ++i)
                cross.xtwx.data()[i] += s_lambda.data()[i];
            if (fixed_weights) fixed_hessian = cross.xtwx;
        }
        auto solved = penalized_solve(cross.xtwx, cross.xtwz);
        if (!solved) return fail(wrap_factor_error(std::move(solved.error())));

        Vector& beta_new = solved->beta;
        const auto acceptable = [&](const Candidate& c) {
            if (!c.finite) return false;
            // The first step is taken whenever it is finite, even uphill.
            return k == 0 || !(c.penalized - pd_old > halving_tolerance(pd_old));
        };
        Candidate candidate = evaluate(beta_new);
        // Halving keeps a NaN or infinite coefficient as it is, so such a
        // step is rejected at once with the same outcome as 100 halvings.
        const bool can_halve = std::ranges::all_of(beta_new, [](double b) { return std::isfinite(b); });
        for (std::size_t h = 0; can_halve && h < max_halvings && !acceptable(candidate); ++h) {
            for (std::size_t j = 0; j < p; ++j) beta_new[j] = (beta_new[j] + beta[j]) / 2.0;
            candidate = evaluate(beta_new);
        }
        if (!acceptable(candidate)) {
            // Keep the last accepted iterate and its factor.
            iterations = k + 1;
            break;
        }

        beta.swap(beta_new);
        eta.swap(eta_new);
        mu.swap(mu_new);
        start_means_pending = false;
        chol = std::move(solved->chol);
        pd_old = candidate.penalized;
        dev = candidate.deviance;

        // A NaN ratio fails the comparison and so does not converge.
        if (k >= 1 && std::abs(dev_prev - dev) / (std::abs(dev_prev) + 1e-30) < problem.tol) {
            converged = true;
            iterations = k + 1;
            break;
        }
        dev_prev = dev;
        iterations = k + 1;
        // The record keeps the working values of the last iteration made.
        if (compact && k + 1 < problem.max_iter) {
            working_weights.swap(next_weights);
            working_response.swap(next_response);
            next_ready = true;
            start_working_pending = false;
        }
    }
    if (start_means_pending) {
        std::ranges::copy(*problem.eta_start, eta.begin());
        std::ranges::copy(problem.start->mu, mu.begin());
    }
    if (start_working_pending) {
        std::ranges::copy(problem.start->working_weights, working_weights.begin());
        std::ranges::copy(problem.start->working_response, working_response.begin());
    }

    std::optional<double> factor_ridge;
    if (!chol) {
        auto factor = fallback_factor(x, w, s_lambda, scratch);
        if (!factor) return fail(std::move(factor.error()));
        chol = std::move(factor->factor);
        factor_ridge = factor->ridge;
    }

    InnerFitResult fit;
    fit.wrss = weighted_residual_sum(working_weights, working_response, eta);
    if constexpr (std::same_as<F, InverseGaussianTraits>) {
        // The criterion of this family takes log|H| of the observed H.
        auto block = inverse_gaussian_observed_information(x, y, w, problem.penalties, rho, s_lambda, beta, mu,
                                                           scratch);
        if (block) {
            fit.log_det_h = block->log_det_h;
            fit.gradient_correction = std::move(block->gradient_correction);
        }
    }
    fit.beta = std::move(beta);
    fit.eta = std::move(eta);
    fit.mu = std::move(mu);
    fit.working_weights = std::move(working_weights);
    fit.working_response = std::move(working_response);
    fit.chol = std::move(*chol);
    fit.factor_ridge = factor_ridge;
    fit.deviance = dev;
    fit.n_obs = n;
    fit.n_coef = p;
    fit.iterations = iterations;
    fit.converged = converged;
    return fit;
}

template <FamilyTraits F>
PirlsStart pirls_start(const F& family, const PirlsProblem& problem) {
    using namespace pirls_detail;
    assert(problem.eta_start);
    const std::size_t n = problem.x.rows();
    const std::span<const double> y = problem.y, eta = *problem.eta_start;
    const ObservationTerms observation_terms(family, problem);
    const std::span<const double> w = observation_terms.weights, terms = observation_terms.terms;

    PirlsStart start{Vector(n), 0.0, Vector(n), Vector(n), {}};
    inverse_link(family, eta, start.mu);
    for (std::size_t i = 0; i < n; ++i)
        start.deviance += w[i] * unit_deviance_at(family, y[i], start.mu[i], eta[i], terms, i);
    working_values(family, VectorView(y), start.mu, eta, w, start.working_weights, start.working_response);
    Vector shifted;
    std::span<const double> response = start.working_response;
    if (problem.offset) {
        shifted.resize(n);
        for (std::size_t i = 0; i < n; ++i) shifted[i] = start.working_response[i] - (*problem.offset)[i];
        response = shifted;
    }
    Matrix scratch;
    start.crossproducts = problem.x.crossproducts(start.working_weights, response, scratch);
    return start;
}

}  // namespace pelun
