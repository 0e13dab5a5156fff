// The agreement between a decoded record's fields that every fit has: the
// reader refuses a record its writer could never have produced.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fit/fitted_gam.hpp"

namespace pelun {

// The first field of a record that disagrees with the rest of it.
struct RecordProblem {
    std::string_view field;  // FittedGam's member name, which is its key in the frame: "beta", "lambda", …
    std::string message;     // "{field} must …; got …"
};

// Checks, in field order, that
// - beta has one coefficient per model-matrix column of the predictor
//   (model_matrix_columns) and every coefficient is finite;
// - lambda has one entry per rho, each exp(rho) as std::exp gives it, bit
//   for bit, compared as a frame holds them: NaN and ±inf are both stored as
//   null and read back as NaN, so a NaN rho (from NaN or ±inf) goes with a
//   NaN lambda or with exp(−inf) = 0, and a rho whose exp overflows with a
//   NaN lambda;
// - edf_per_term has one entry per rho;
// - vcov is p × p for p coefficients and exactly symmetric (the fit mirrors
//   one triangle of H⁻¹ into the other), a NaN entry mirrored by a NaN.
// The predictor's own consistency is the predictor reader's; this assumes it.
std::optional<RecordProblem> find_record_problem(const FittedGam& fit);

}  // namespace pelun
