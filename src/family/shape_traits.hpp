// What a family with shape parameters provides for the joint search over the
// log smoothing parameter and its shape.
#pragma once

#include <concepts>
#include <span>

#include "family/family_table.hpp"
#include "linalg/matrix.hpp"

namespace pelun {

// A shape family's traits provide
//
//   kind, Link                    its row of the family table and its link
//   with_coordinates(s)           the traits at shape coordinates s, mapped
//                                 into range the way the family defines
//                                 (exp, 2 + exp, clamps, cut-point gaps)
//   coordinates()                 the shape coordinates of the held parameters
//   log_normaliser(y, w)          C = Σᵢ wᵢ·cᵢ, the part of the log-likelihood
//                                 that the deviance leaves out; prior weights
//                                 count as frequency weights, as in the deviance
//   dispersion()                  φ dividing the penalized deviance in the
//                                 criterion (1 when the family has none); the
//                                 posterior covariance is φ·H⁻¹
//   reported_scale()              the `scale` of the fitted record
//
// and an inner fit at fixed shape, reached through shape_inner_fit
// (fit/shape_problem.hpp). The record's shape_params are the coordinates of
// the optimum, unless the family provides reported_shape(s) (a family whose
// coordinate map is not the plain logarithm of the value it reports). A
// family whose map saturates may provide coordinate_wall(s), a penalty added
// to the criterion far up the saturation so that the search stops there.
template <class F>
concept ShapeFamilyTraits = requires(const F& family, std::span<const double> s, std::span<const double> y,
                                     std::span<const double> w) {
    typename F::Link;
    { F::kind } -> std::convertible_to<FamilyKind>;
    { family.with_coordinates(s) } -> std::same_as<F>;
    { family.coordinates() } -> std::convertible_to<Vector>;
    { family.log_normaliser(y, w) } -> std::convertible_to<double>;
    { family.dispersion() } -> std::convertible_to<double>;
    { family.reported_scale() } -> std::convertible_to<double>;
};

}  // namespace pelun
