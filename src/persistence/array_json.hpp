// Vectors and matrices in a stored fit: the array object
// {"v": 1, "dim": [d…], "data": [x…]}, data in row-major order.
#pragma once

#include "linalg/matrix.hpp"
#include "util/json_reader.hpp"
#include "util/json_writer.hpp"

namespace pelun {

void write_vector(JsonWriter& w, const Vector& v);
void write_matrix(JsonWriter& w, const Matrix& m);

// The three keys in any order, unknown keys refused, "v" 1 only, "dim" with
// one entry (vector) or two (matrix), and as many data as the dims' product.
// Nothing larger than the data read is ever allocated.
JsonResult<void> read_vector(JsonReader& r, Vector& out);
JsonResult<void> read_matrix(JsonReader& r, Matrix& out);

}  // namespace pelun
