// The fitted-model record in JSON: one object with a key per FittedGam field.
#pragma once

#include "fit/fitted_gam.hpp"
#include "util/json_reader.hpp"
#include "util/json_writer.hpp"

namespace pelun {

// Every field, in declaration order.
void write_record(JsonWriter& w, const FittedGam& fit);

// The record object next in `r`: keys in any order, unknown keys skipped,
// every field required once; vcov must be square. A record whose fields
// disagree (find_record_problem) is refused at the value of the field named.
JsonResult<FittedGam> read_record(JsonReader& r);

}  // namespace pelun
