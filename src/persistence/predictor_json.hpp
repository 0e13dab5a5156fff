// The predictor of a stored fit in JSON: an object whose "kind" tag names
// the predictor kind, with that kind's fields.
#pragma once

#include "design/predictor.hpp"
#include "util/json_reader.hpp"
#include "util/json_writer.hpp"

namespace pelun {

// The tag first, then the kind's fields in the order of its members.
void write_predictor(JsonWriter& w, const Predictor& predictor);

// The tag and the fields may come in any order; unknown keys are skipped.
// What a design builder could not have written is refused, reported at the
// predictor's opening brace:
// - matrices whose shapes do not fit the knots (find_shape_problem), then
//   cr and cr_stable knots that fail validate_knots;
// - re levels that are NaN or not strictly increasing;
// - a tensor whose col_a equals col_b;
// - an additive predictor without one cols_used and one term_col_ranges
//   entry per term, with cols_used naming other than one column for a
//   non-tensor term or other than [col_a, col_b] for a tensor term, or with
//   ranges that do not follow each other from column 1, each as wide as its
//   term's block (model_matrix_columns of the term, less its intercept).
JsonResult<Predictor> read_predictor(JsonReader& r);

}  // namespace pelun
