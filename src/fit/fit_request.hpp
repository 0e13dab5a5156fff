// What the Python surface hands to the fit drivers once the arguments are
// converted, and the first stage of a single-smooth fit: choosing the family
// and the design by name and checking the family's starting values.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "design/additive_terms.hpp"
#include "family/family.hpp"
#include "family/family_arguments.hpp"
#include "linalg/views.hpp"
#include "util/error.hpp"

namespace pelun {

enum class DesignKind { Cr, Re, CrStable };

// The arguments of `fit`, converted. Views borrow the caller's arrays for the
// duration of the call; the prior weights are an owned copy.
struct FitRequest {
    std::string_view family_name;
    MatrixView x;
    VectorView y;
    std::optional<Vector> weights;
    std::optional<Vector> offset;  // added to the linear predictor; an owned copy
    std::size_t k = 10;
    std::string_view design = "cr";
    FamilyArguments family_arguments;
};

// The arguments of `fit_additive`, converted and parsed.
struct AdditiveFitRequest {
    std::string_view family_name;
    MatrixView x;
    VectorView y;
    std::vector<TermSpec> terms;
    std::optional<Vector> weights;
    std::optional<Vector> offset;  // added to the linear predictor; an owned copy
};

// A single-smooth fit whose family, design and starting values passed the
// checks that come before the design is built. The family carries its
// parameters with their defaults applied.
struct SingleSmoothPlan {
    Family family;
    DesignKind design = DesignKind::Cr;
};

// Family and design resolution plus the checks that precede the design:
// unknown family, the family's own parameter checks (NegBin theta <= 0,
// Tweedie p outside (1, 2), Ocat r missing or below 3, quantile tau outside
// (0, 1)), unknown design, x without columns. Every failure is
// InvalidParameter with the user-facing sentence.
Result<SingleSmoothPlan> plan_single_smooth_fit(const FitRequest& request);

}  // namespace pelun
