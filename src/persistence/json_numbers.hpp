// Numbers of a stored fit in JSON and the plain lists of them: floats (NaN
// and ±inf written as null, null read as NaN), indices, lists of index
// lists, and column ranges [first, last_exclusive].
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "util/json_reader.hpp"
#include "util/json_writer.hpp"

namespace pelun {

JsonResult<double> read_float(JsonReader& r);
JsonResult<void> read_float(JsonReader& r, double& out);
JsonResult<void> read_index(JsonReader& r, std::size_t& out);

void write_float_list(JsonWriter& w, std::span<const double> values);
JsonResult<void> read_float_list(JsonReader& r, std::vector<double>& out);

// [[0], [1, 2], …]
void write_index_lists(JsonWriter& w, const std::vector<std::vector<std::size_t>>& lists);
JsonResult<void> read_index_lists(JsonReader& r, std::vector<std::vector<std::size_t>>& out);

// [[first, last_exclusive], …]; a range of other than two entries is refused.
void write_column_ranges(JsonWriter& w, const std::vector<std::pair<std::size_t, std::size_t>>& ranges);
JsonResult<void> read_column_ranges(JsonReader& r, std::vector<std::pair<std::size_t, std::size_t>>& out);

}  // namespace pelun
