// The NumPy array bridge: float64 arrays of the caller checked and read in
// place through their strides, and new arrays made from owned buffers.
#pragma once

#include <optional>

#include "linalg/matrix.hpp"
#include "linalg/views.hpp"
#include "py_ref.hpp"

namespace pelun::py {

// True when `object` is a NumPy array with `ndim` dimensions whose dtype is
// native-order float64; otherwise raises the cast TypeError naming the
// object's type (for arrays, its dtype and number of dimensions). A masked
// array (numpy.ma) is refused with a TypeError of its own, whatever its dtype:
// its mask would be ignored.
bool check_float64_array(PyObject* object, int ndim);

// A read-only view of a checked 2-D or 1-D array, valid while the array is
// alive and unchanged. Misaligned data (possible for arrays made over raw
// buffers) is copied once into an aligned buffer that the argument owns.
struct MatrixArgument {
    MatrixView view;
    Matrix aligned_copy;
};
struct VectorArgument {
    VectorView view;
    Vector aligned_copy;
};
bool view_matrix(PyObject* object, MatrixArgument& out);
bool view_vector(PyObject* object, VectorArgument& out);

// An owned copy of a checked 1-D array.
bool copy_vector(PyObject* object, Vector& out);
// The same for an optional argument: None or absent (nullptr) leaves `out` empty.
bool copy_optional_vector(PyObject* object, std::optional<Vector>& out);

// New NumPy arrays holding copies of the values.
PyObject* new_array(const Vector& values);
PyObject* new_array(const Matrix& values);

// Imports the NumPy C API; called once from the module entry.
bool import_numpy();

}  // namespace pelun::py
