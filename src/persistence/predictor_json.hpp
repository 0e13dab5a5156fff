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
// The stored matrices must have the shapes a design builder gives them
// (find_shape_problem), and an additive predictor one cols_used and one
// term_col_ranges entry per term, naming two columns for a tensor term and
// one for any other. Those failures are reported at the predictor's opening
// brace.
JsonResult<Predictor> read_predictor(JsonReader& r);

}  // namespace pelun
