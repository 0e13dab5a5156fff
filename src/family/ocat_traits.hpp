// The ordered categorical family as a shape family: its shape coordinates are
// the R − 2 log-gaps between cut-points (family/ocat_probability.hpp).
#pragma once

#include <span>

#include "family/family_table.hpp"
#include "family/link.hpp"
#include "linalg/matrix.hpp"

namespace pelun {

struct OcatTraits {
    using Link = IdentityLink;  // the fitted mean is η itself
    using Params = OcatParams;
    static constexpr FamilyKind kind = FamilyKind::Ocat;

    Params params;

    OcatTraits with_coordinates(std::span<const double> s) const {
        return {{params.n_categories, std::vector<double>(s.begin(), s.end())}};
    }
    Vector coordinates() const { return params.thresholds; }

    // The deviance carries the whole likelihood; there is no scale.
    static double log_normaliser(std::span<const double> /*y*/, std::span<const double> /*w*/) { return 0.0; }
    static double dispersion() { return 1.0; }
    static double reported_scale() { return 1.0; }
};

}  // namespace pelun
