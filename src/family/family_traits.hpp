// What a family traits type provides to the generic family loops, the inner
// fits and the criterion, which are instantiated once per family.
#pragma once

#include <concepts>
#include <span>

#include "family/family_table.hpp"

namespace pelun {

// A traits type bundles the per-observation formulas of one family. The
// standard families are empty structs with static functions; a family with
// parameters keeps its parameter struct as a member and is built from it.
// Callers always go through an instance (`family.variance(mu)`), which works
// for both.
//
//   Link               IdentityLink, LogLink or LogitLink (family/link.hpp)
//   Params             the family's parameter struct (NoParams when none)
//   kind               the family's row of the family table
//   initial_mean(y)    start mean μ0 of the inner fit for one response value
//   variance(mu)       V(μ) as used in the working weights, clamped and
//                      floored at tiny_positive
//   unit_deviance(y, mu)  d(y, μ), including the family's factor 2
//
// A family may also provide working_value(y, mu, eta, w) and
// initial_means(y, w, mu0) in place of the generic rules
// (family/family_ops.hpp), and declare working_weights_fixed = true when its
// working weights do not depend on μ. A family whose working weights follow
// the generic rule provides d_log_variance(mu) = V′(μ)/V(μ) (0 where a clamp
// holds V constant), from which the criterion's gradient follows the working
// weights as ρ moves the fit (score/weight_path.hpp).
//
// For the smoothing-parameter criterion every standard family also provides
// normalising_term(y, phi), the log normalising term C of the likelihood at
// scale φ (prior weights do not enter it), and a family whose scale is not
// fixed provides criterion_scale(n, Mp, D_p), the scale φ̂ profiled out of
// the criterion. Families with a Pearson scale provide pearson_term(y, mu),
// the summand (y − μ̃)² / V(μ̃) of the Pearson statistic. The shape families
// provide what family/shape_traits.hpp lists instead.
template <class F>
concept FamilyTraits = requires(const F& family, double y, double mu) {
    typename F::Link;
    typename F::Params;
    { F::kind } -> std::convertible_to<FamilyKind>;
    { F::Link::inverse(mu) } -> std::convertible_to<double>;
    { F::Link::link(mu) } -> std::convertible_to<double>;
    { F::Link::derivative(mu) } -> std::convertible_to<double>;
    { family.initial_mean(y) } -> std::convertible_to<double>;
    { family.variance(mu) } -> std::convertible_to<double>;
    { family.unit_deviance(y, mu) } -> std::convertible_to<double>;
};

// A family whose unit deviance splits into a part of y alone,
// response_term(y), formed once per fit, and a part that reads log μ from η
// under the log link instead of taking a logarithm per evaluation.
template <class F>
concept DevianceFromEta = FamilyTraits<F> && requires(const F& family, double y, double mu, double eta, double term) {
    { F::response_term(y) } -> std::convertible_to<double>;
    { family.unit_deviance_from_eta(y, mu, eta, term) } -> std::convertible_to<double>;
};

template <class F>
concept CriterionFamily = FamilyTraits<F> && requires(const F& family, std::span<const double> y, double phi) {
    { family.normalising_term(y, phi) } -> std::convertible_to<double>;
};

}  // namespace pelun
