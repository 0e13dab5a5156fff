/*
 * Checks the caller's arrays, turns them into views or owned copies for the core, and builds new
 * float64 arrays from owned results. check_float64_array is the gate that every reader here passes
 * first: it refuses non-arrays, masked arrays, the wrong rank and float64 that is not in native
 * byte order, each with a TypeError. view_matrix and view_vector read aligned data in place
 * through its byte strides. They copy misaligned data element by element into the argument's own
 * buffer. copy_vector and copy_optional_vector are built on view_vector.
 */
#include "numpy_bridge.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "arguments.hpp"
#include "numpy_api.hpp"

namespace pelun::py {

namespace {

// For ndim 2 this gives "ndarray[float64, ndim=2]", the expected type named in the cast errors
// raised below.
std::string expected_array_name(int ndim) { return "ndarray[float64, ndim=" + std::to_string(ndim) + "]"; }

std::string describe_array(PyArrayObject* array) {
    // The dtype's str() names it in the message. If that call or its UTF-8 form fails, the pending
    // exception is cleared so it does not clash with the cast TypeError the caller raises next,
    // and "?" is printed instead.
    PyRef dtype = PyRef::steal(PyObject_Str(reinterpret_cast<PyObject*>(PyArray_DESCR(array))));
    const char* dtype_text = dtype ? PyUnicode_AsUTF8(dtype.get()) : nullptr;
    if (dtype_text == nullptr) {
        PyErr_Clear();
        dtype_text = "?";
    }
    return "ndarray[" + std::string(dtype_text) + ", ndim=" + std::to_string(PyArray_NDIM(array)) + "]";
}

bool is_aligned(PyArrayObject* array) { return PyArray_ISALIGNED(array); }

// numpy.ma.MaskedArray, imported on first need and kept for the life of the
// process; nullptr with the exception set when the lookup fails.
PyTypeObject* masked_array_type() {
    // The reference is never released. A failed lookup leaves it nullptr, so a later call tries
    // the import again.
    static PyObject* type = nullptr;
    if (type != nullptr) return reinterpret_cast<PyTypeObject*>(type);
    PyRef masked_module = PyRef::steal(PyImport_ImportModule("numpy.ma"));
    if (!masked_module) return nullptr;
    PyRef found = PyRef::steal(PyObject_GetAttrString(masked_module.get(), "MaskedArray"));
    if (!found) return nullptr;
    if (!PyType_Check(found.get())) {
        PyErr_SetString(PyExc_ImportError, "numpy.ma.MaskedArray is not a class");
        return nullptr;
    }
    type = found.release();
    return reinterpret_cast<PyTypeObject*>(type);
}

// Refuses a masked array, whose values would be read with the mask ignored.
// True when `object` (an ndarray) is not one; an exact ndarray needs no lookup.
bool check_not_masked(PyObject* object, int ndim) {
    // An exact ndarray is not a subclass and so cannot be masked, which spares the numpy.ma import
    // in the common case.
    if (PyArray_CheckExact(object)) return true;
    PyTypeObject* masked = masked_array_type();
    if (masked == nullptr) return false;
    if (!PyObject_TypeCheck(object, masked)) return true;
    PyErr_SetString(PyExc_TypeError,
                    ndim == 1 ? "masked arrays are not supported; fill or drop the masked values first "
                                "(.filled(value) or .compressed())"
                              : "masked arrays are not supported; fill or drop the masked values first "
                                "(.filled(value) or numpy.ma.compress_rows(...))");
    return false;
}

}  // namespace

bool check_float64_array(PyObject* object, int ndim) {
    if (!PyArray_Check(object)) return raise_cast_error(short_type_name(object), expected_array_name(ndim));
    if (!check_not_masked(object, ndim)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    // A byte-swapped float64 has the right type number, but its bytes would read wrong as native
    // doubles, so it is refused too.
    const bool float64 = PyArray_TYPE(array) == NPY_DOUBLE && PyArray_ISNOTSWAPPED(array);
    if (PyArray_NDIM(array) != ndim || !float64)
        return raise_cast_error(describe_array(array), expected_array_name(ndim));
    return true;
}

bool view_matrix(PyObject* object, MatrixArgument& out) {
    if (!check_float64_array(object, 2)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    const auto rows = static_cast<std::size_t>(PyArray_DIM(array, 0));
    const auto cols = static_cast<std::size_t>(PyArray_DIM(array, 1));
    // Strides are passed through in bytes exactly as NumPy reports them; no contiguous layout is
    // assumed.
    const MatrixView raw(PyArray_DATA(array), rows, cols, PyArray_STRIDE(array, 0), PyArray_STRIDE(array, 1));
    if (is_aligned(array)) {
        out.view = raw;
        return true;
    }
    // memcpy needs no alignment, so each misaligned double is moved byte-wise. For example, with
    // strides (24, 8), element (1, 2) starts 1·24 + 2·8 = 40 bytes past the base.
    out.aligned_copy = Matrix(rows, cols);
    const auto* base = static_cast<const char*>(PyArray_DATA(array));
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j)
            std::memcpy(&out.aligned_copy(i, j),
                        base + static_cast<npy_intp>(i) * PyArray_STRIDE(array, 0) +
                            static_cast<npy_intp>(j) * PyArray_STRIDE(array, 1),
                        sizeof(double));
    // The view now points into out.aligned_copy, so it stays valid only while `out` keeps that
    // buffer.
    out.view = MatrixView(out.aligned_copy);
    return true;
}

bool view_vector(PyObject* object, VectorArgument& out) {
    if (!check_float64_array(object, 1)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    const auto size = static_cast<std::size_t>(PyArray_DIM(array, 0));
    if (is_aligned(array)) {
        out.view = VectorView(PyArray_DATA(array), size, PyArray_STRIDE(array, 0));
        return true;
    }
    // This is the same byte-wise copy as for matrices, with one stride per element.
    out.aligned_copy.resize(size);
    const auto* base = static_cast<const char*>(PyArray_DATA(array));
    for (std::size_t i = 0; i < size; ++i)
        std::memcpy(&out.aligned_copy[i], base + static_cast<npy_intp>(i) * PyArray_STRIDE(array, 0),
                    sizeof(double));
    out.view = VectorView(std::span<const double>(out.aligned_copy));
    return true;
}

bool copy_vector(PyObject* object, Vector& out) {
    VectorArgument argument;
    if (!view_vector(object, argument)) return false;
    // An aligned input was only viewed, so its values are copied now. A misaligned one already
    // owns a copy, which is moved rather than copied again.
    out = argument.aligned_copy.empty() ? to_vector(argument.view) : std::move(argument.aligned_copy);
    return true;
}

bool copy_optional_vector(PyObject* object, std::optional<Vector>& out) {
    // Absent and None both return true without touching `out`, so any value it already holds is
    // kept.
    if (object == nullptr || object == Py_None) return true;
    Vector values;
    if (!copy_vector(object, values)) return false;
    out = std::move(values);
    return true;
}

PyObject* new_array(const Vector& values) {
    npy_intp dims[1] = {static_cast<npy_intp>(values.size())};
    // PyArray_SimpleNew gives a fresh C-contiguous array, so the values are copied straight into
    // its data.
    PyObject* array = PyArray_SimpleNew(1, dims, NPY_DOUBLE);
    if (array == nullptr) return nullptr;
    std::copy(values.begin(), values.end(),
              static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array))));
    return array;
}

PyObject* new_array(const Matrix& values) {
    npy_intp dims[2] = {static_cast<npy_intp>(values.rows()), static_cast<npy_intp>(values.cols())};
    // The new array is C-contiguous, and the Matrix data is copied into it flat, in its own order.
    PyObject* array = PyArray_SimpleNew(2, dims, NPY_DOUBLE);
    if (array == nullptr) return nullptr;
    std::copy(values.data(), values.data() + values.size(),
              static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array))));
    return array;
}

}  // namespace pelun::py
