// The quasi families: the per-observation formulas of their parent family,
// with the scale estimated instead of fixed (profiled out of the criterion as
// for the Gaussian, the Pearson estimate in the fitted record).
#pragma once

#include <span>

#include "family/bernoulli.hpp"
#include "family/family_table.hpp"
#include "family/gaussian.hpp"
#include "family/poisson.hpp"

namespace pelun {

template <class Parent, FamilyKind Kind>
struct QuasiTraits : Parent {
    static constexpr FamilyKind kind = Kind;

    static double criterion_scale(double n, double null_space_dim, double penalized_deviance) {
        return profiled_gaussian_scale(n, null_space_dim, penalized_deviance);
    }
    static double normalising_term(std::span<const double> y, double phi) {
        return gaussian_normalising_term(y.size(), phi);
    }
};

using QuasiPoissonTraits = QuasiTraits<PoissonTraits, FamilyKind::QuasiPoisson>;
using QuasiBinomialTraits = QuasiTraits<BernoulliTraits, FamilyKind::QuasiBinomial>;

}  // namespace pelun
