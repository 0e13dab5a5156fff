// Dispatch from a runtime `Family` value to the traits type of its family, so
// that drivers holding a family value reach the per-family template
// instances. The list of traits types is the only place that ties a kind to
// its type.
#pragma once

#include <span>
#include <type_traits>

#include "family/bernoulli.hpp"
#include "family/family.hpp"
#include "family/family_ops.hpp"
#include "family/gamma.hpp"
#include "family/gaussian.hpp"
#include "family/inverse_gaussian.hpp"
#include "family/negbin_traits.hpp"
#include "family/poisson.hpp"
#include "family/quasi.hpp"
#include "family/tdist_traits.hpp"
#include "family/tweedie_traits.hpp"

namespace pelun {

template <class... F>
struct TraitsList {};

// Every family with per-observation formulas, one traits type each.
using FamilyTraitsTypes = TraitsList<GaussianTraits, BernoulliTraits, QuasiBinomialTraits, PoissonTraits,
                                     QuasiPoissonTraits, GammaTraits, InverseGaussianTraits, NegBinTraits,
                                     TDistTraits, TweedieTraits>;

// Stops the process: a family without traits reached visit_family.
[[noreturn]] void visit_family_without_traits(FamilyKind kind);

namespace visit_family_detail {

template <class... F>
constexpr bool contains(FamilyKind kind, TraitsList<F...>) {
    return ((F::kind == kind) || ...);
}

// Each traits type agrees with its row of the family table.
template <class... F>
constexpr bool links_match_table(TraitsList<F...>) {
    return ((F::Link::kind == family_row(F::kind).link) && ...);
}

template <FamilyTraits F>
F make_traits(const Family& family) {
    if constexpr (std::is_same_v<typename F::Params, NoParams>)
        return F{};
    else
        return F{family.parameters<typename F::Params>()};
}

// Which traits types a visit may call fn with: every one, or only those of
// the families fitted by the standard path (whose traits carry the scale
// rules and Pearson terms that path reads).
enum class Visiting { AllFamilies, StandardPath };

template <Visiting Scope, class F>
constexpr bool in_scope() {
    return Scope == Visiting::AllFamilies || family_row(F::kind).path == FitPath::Standard;
}

// R is fn's result for the first type of the list, which every instance
// must share.
template <Visiting Scope, class R, class Fn, class First, class... Rest>
R visit(const Family& family, Fn& fn) {
    if constexpr (in_scope<Scope, First>())
        if (family.kind == First::kind) return fn(make_traits<First>(family));
    if constexpr (sizeof...(Rest) > 0)
        return visit<Scope, R, Fn, Rest...>(family, fn);
    else
        visit_family_without_traits(family.kind);
}

template <Visiting Scope, class Fn, class First, class... Rest>
decltype(auto) visit_list(const Family& family, Fn& fn, TraitsList<First, Rest...>) {
    static_assert(in_scope<Scope, First>(), "the first traits type must be a standard family's");
    return visit<Scope, std::invoke_result_t<Fn&, First>, Fn, First, Rest...>(family, fn);
}

}  // namespace visit_family_detail

static_assert(visit_family_detail::links_match_table(FamilyTraitsTypes{}),
              "a traits type's link differs from its family table row");

// True for the kinds that visit_family handles.
constexpr bool has_family_traits(FamilyKind kind) {
    return visit_family_detail::contains(kind, FamilyTraitsTypes{});
}

// Calls fn(traits) with the traits object of the family's kind (built from
// the family's parameters) and returns its result; fn must return the same
// type for every traits type. Precondition: has_family_traits(family.kind);
// anything else is a programming error and aborts.
template <class Fn>
decltype(auto) visit_family(const Family& family, Fn&& fn) {
    return visit_family_detail::visit_list<visit_family_detail::Visiting::AllFamilies>(family, fn,
                                                                                       FamilyTraitsTypes{});
}

// The same, instantiating fn only for the families of the standard path, so
// that fn may use what only their traits provide (criterion_scale,
// pearson_term). Precondition: the family's fit path is the standard one.
template <class Fn>
decltype(auto) visit_standard_family(const Family& family, Fn&& fn) {
    return visit_family_detail::visit_list<visit_family_detail::Visiting::StandardPath>(family, fn,
                                                                                        FamilyTraitsTypes{});
}

// Pearson scale of a family held as a value (see the traits overloads in
// family/family_ops.hpp); without prior weights every weight is 1.
inline double pearson_scale(const Family& family, VectorView y, std::span<const double> mu,
                            double tau) {
    return visit_standard_family(family,
                                 [&](const auto& traits) { return pearson_scale(traits, y, mu, tau); });
}
inline double pearson_scale(const Family& family, VectorView y, std::span<const double> mu,
                            std::span<const double> w, double tau) {
    return visit_standard_family(family,
                                 [&](const auto& traits) { return pearson_scale(traits, y, mu, w, tau); });
}

}  // namespace pelun
