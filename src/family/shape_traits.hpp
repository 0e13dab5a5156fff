// What a family with shape parameters adds to the traits of the inner fit
// (family/family_traits.hpp) for the joint search over the log smoothing
// parameter and its shape.
#pragma once

#include <concepts>
#include <cstddef>
#include <span>

#include "family/family_traits.hpp"
#include "linalg/matrix.hpp"

namespace pelun {

// A shape family's traits also provide
//
//   shape_count                   number of unconstrained shape coordinates
//   from_coordinates(s)           the traits at shape coordinates s (length
//                                 shape_count), mapped into range the way the
//                                 family defines (exp, 2 + exp, clamps)
//   coordinates()                 the shape coordinates of the held parameters
//   log_normaliser(y, w)          C = Σᵢ wᵢ·cᵢ, the part of the log-likelihood
//                                 that the deviance leaves out; prior weights
//                                 count as frequency weights, as in the deviance
//   dispersion()                  φ dividing the penalized deviance in the
//                                 criterion (1 when the family has none); the
//                                 posterior covariance is φ·H⁻¹
//   reported_scale()              the `scale` of the fitted record
template <class F>
concept ShapeFamilyTraits =
    FamilyTraits<F> && requires(const F& family, std::span<const double> s, std::span<const double> y,
                                std::span<const double> w) {
        { F::shape_count } -> std::convertible_to<std::size_t>;
        { F::from_coordinates(s) } -> std::same_as<F>;
        { family.coordinates() } -> std::convertible_to<Vector>;
        { family.log_normaliser(y, w) } -> std::convertible_to<double>;
        { family.dispersion() } -> std::convertible_to<double>;
        { family.reported_scale() } -> std::convertible_to<double>;
    };

}  // namespace pelun
