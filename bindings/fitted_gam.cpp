/*
 * Defines the Python type FittedGam, a heap type built from a spec, whose instances each own one
 * FittedGam record. create_fitted_gam_type must run first: it sets the type pointer that
 * wrap_fitted_gam and fitted_gam_class read. wrap_fitted_gam moves a record onto the heap and
 * allocates an instance around it. The read-only properties and the methods reach the record
 * through record_of. Properties copy fields into floats, ints or arrays, while the prediction
 * methods bind and convert their arguments, call the core prediction functions and return arrays
 * or (estimate, lower, upper) tuples. dealloc deletes the record and drops the instance's
 * reference to its type.
 */
#include "fitted_gam.hpp"

#include <array>
#include <memory>
#include <new>

#include "arguments.hpp"
#include "errors.hpp"
#include "fit/prediction.hpp"
#include "numpy_bridge.hpp"
#include "persistence_methods.hpp"
#include "util/format.hpp"

namespace pelun::py {

namespace {

// Instance layout: the object header, then the pointer to the record, which dealloc deletes.
struct FittedGamObject {
    PyObject_HEAD
    FittedGam* record;  // owned; never changed after creation
};

// Null until create_fitted_gam_type sets it.
PyTypeObject* fitted_gam_type = nullptr;  // kept alive by the module

// Requires self to be an instance of this type with its record set.
const FittedGam& record_of(PyObject* self) { return *reinterpret_cast<FittedGamObject*>(self)->record; }

// The type is read before tp_free releases the object's memory, and the record is deleted while
// the object is still valid.
void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    delete reinterpret_cast<FittedGamObject*>(self)->record;
    type->tp_free(self);
    Py_DECREF(type);  // instances of heap types own a reference to their type
}

// --- properties -------------------------------------------------------------

PyObject* get_beta(PyObject* self, void*) { return new_array(record_of(self).beta); }
PyObject* get_rho(PyObject* self, void*) { return new_array(record_of(self).rho); }
PyObject* get_lambda(PyObject* self, void*) { return new_array(record_of(self).lambda); }
PyObject* get_edf_per_term(PyObject* self, void*) { return new_array(record_of(self).edf_per_term); }
PyObject* get_scale(PyObject* self, void*) { return PyFloat_FromDouble(record_of(self).scale); }
PyObject* get_edf_total(PyObject* self, void*) { return PyFloat_FromDouble(record_of(self).edf_total); }
// Counts convert from size_t; converged goes through PyBool_FromLong, where any nonzero value
// gives True.
PyObject* get_n(PyObject* self, void*) { return PyLong_FromSize_t(record_of(self).n); }
PyObject* get_n_iters(PyObject* self, void*) { return PyLong_FromSize_t(record_of(self).n_iters); }
PyObject* get_converged(PyObject* self, void*) { return PyBool_FromLong(record_of(self).converged); }
PyObject* get_reml_value(PyObject* self, void*) { return PyFloat_FromDouble(record_of(self).reml_value); }
PyObject* get_shape_params(PyObject* self, void*) { return new_array(record_of(self).shape_params); }

// Each getter is wrapped by guarded, so std::bad_alloc in new_array becomes MemoryError. No
// setters are given, so every property is read-only.
PyGetSetDef properties[] = {
    {"beta", guarded<&get_beta>, nullptr, nullptr, nullptr},
    {"rho", guarded<&get_rho>, nullptr,
     "fitted log smoothing parameters, one per penalty: one for a single smooth, one per cr, cr_stable or re "
     "term and two per te term of an additive fit, none for its linear and factor terms",
     nullptr},
    {"lambda", guarded<&get_lambda>, nullptr, "fitted smoothing parameters exp(rho), one per penalty", nullptr},
    {"edf_per_term", guarded<&get_edf_per_term>, nullptr,
     "effective degrees of freedom, one per penalty; for smooth terms alone they sum to edf_total - 1 "
     "(intercept excluded), and each linear or factor term adds its columns to edf_total besides", nullptr},
    {"scale", guarded<&get_scale>, nullptr, nullptr, nullptr},
    {"edf_total", guarded<&get_edf_total>, nullptr, nullptr, nullptr},
    {"n", guarded<&get_n>, nullptr, nullptr, nullptr},
    {"n_iters", guarded<&get_n_iters>, nullptr, nullptr, nullptr},
    {"converged", guarded<&get_converged>, nullptr, nullptr, nullptr},
    {"reml_value", guarded<&get_reml_value>, nullptr, nullptr, nullptr},
    {"shape_params", guarded<&get_shape_params>, nullptr,
     "family-specific fitted shape parameters, empty for families without any", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// --- methods ----------------------------------------------------------------

PyObject* vcov(PyObject* self, PyObject*) { return new_array(record_of(self).vcov); }

// A single-smooth fit reports one range, (1, p), where p is the length of beta. For example, p =
// 10 gives [(1, 10)], covering columns 1 to 9, with column 0 the intercept. An additive fit copies
// its predictor's ranges.
PyObject* term_col_ranges(PyObject* self, PyObject*) {
    const FittedGam& fit = record_of(self);
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    if (const auto* additive = std::get_if<AdditivePredictor>(&fit.predictor.value))
        ranges = additive->term_col_ranges;
    else
        ranges.emplace_back(1, fit.beta.size());
    // PyList_New leaves every slot null. If building a pair fails part-way, PyRef releases the
    // list, whose remaining slots are still null.
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(ranges.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        PyObject* pair = Py_BuildValue("(nn)", static_cast<Py_ssize_t>(ranges[i].first),
                                       static_cast<Py_ssize_t>(ranges[i].second));
        if (pair == nullptr) return nullptr;
        // PyList_SET_ITEM takes over the tuple's reference without adding one.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair);
    }
    return list.release();
}

// Binds and views the single array argument of a prediction method.
bool single_x_argument(const char* method, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                       MatrixArgument& x) {
    // The single parameter, x_new, is required.
    static constexpr std::array<const char*, 1> names = {"x_new"};
    std::array<PyObject*, 1> bound{};
    if (!bind_arguments({method, names, 1}, args, nargs, kwnames, bound)) return false;
    return convert_argument("x_new", [&] { return view_matrix(bound[0], x); });
}

PyObject* evaluate_lpmatrix(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    MatrixArgument x;
    if (!single_x_argument("evaluate_lpmatrix", args, nargs, kwnames, x)) return nullptr;
    auto matrix = lpmatrix(record_of(self), x.view);
    if (!matrix) return raise_error(std::move(matrix.error()));
    return new_array(*matrix);
}

// The optional offset of a prediction, copied (None or absent: none).
bool offset_argument(PyObject* argument, std::optional<Vector>& offset) {
    // None or an absent argument leaves offset empty.
    return convert_argument("offset", [&] { return copy_optional_vector(argument, offset); });
}

// Returns a span over the copied vector, valid only while the caller's optional stays alive.
std::optional<std::span<const double>> offset_view(const std::optional<Vector>& offset) {
    if (!offset) return std::nullopt;
    return std::span<const double>(*offset);
}

// Binds x_new and the optional offset of predict and predict_response; the
// array is viewed after the offset is copied (a conversion may run Python
// code).
bool x_and_offset_arguments(const char* method, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                            MatrixArgument& x, std::optional<Vector>& offset) {
    // x_new is required; offset is optional.
    static constexpr std::array<const char*, 2> names = {"x_new", "offset"};
    std::array<PyObject*, 2> bound{};
    if (!bind_arguments({method, names, 1}, args, nargs, kwnames, bound)) return false;
    // x_new is type-checked first and viewed last, with the offset's conversion, which may run
    // Python code, in between.
    if (!convert_argument("x_new", [&] { return check_float64_array(bound[0], 2); })) return false;
    if (!offset_argument(bound[1], offset)) return false;
    return convert_argument("x_new", [&] { return view_matrix(bound[0], x); });
}

PyObject* predict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    MatrixArgument x;
    std::optional<Vector> offset;
    if (!x_and_offset_arguments("predict", args, nargs, kwnames, x, offset)) return nullptr;
    auto eta = predict_link(record_of(self), x.view, offset_view(offset));
    if (!eta) return raise_error(std::move(eta.error()));
    return new_array(*eta);
}

PyObject* predict_response(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    MatrixArgument x;
    std::optional<Vector> offset;
    if (!x_and_offset_arguments("predict_response", args, nargs, kwnames, x, offset)) return nullptr;
    const FittedGam& fit = record_of(self);
    auto eta = predict_link(fit, x.view, offset_view(offset));
    if (!eta) return raise_error(std::move(eta.error()));
    // inverse_link_values applies g^-1 for the fit's link to eta, which it takes by move.
    return new_array(inverse_link_values(fit.link_kind, std::move(*eta)));
}

// A failed conversion leaves its exception set. PyTuple_Pack adds its own references, so PyRef
// drops the local ones either way.
PyObject* interval_tuple(const IntervalPrediction& interval) {
    PyRef estimate = PyRef::steal(new_array(interval.estimate));
    PyRef lower = PyRef::steal(new_array(interval.lower));
    PyRef upper = PyRef::steal(new_array(interval.upper));
    if (!estimate || !lower || !upper) return nullptr;
    return PyTuple_Pack(3, estimate.get(), lower.get(), upper.get());
}

PyObject* predict_ci(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Only x_new is required; level defaults to 0.95 and scale to 'response'.
    static constexpr std::array<const char*, 4> names = {"x_new", "level", "scale", "offset"};
    std::array<PyObject*, 4> a{};
    if (!bind_arguments({"predict_ci", names, 1}, args, nargs, kwnames, a)) return nullptr;
    MatrixArgument x;
    if (!convert_argument("x_new", [&] { return check_float64_array(a[0], 2); })) return nullptr;
    std::optional<double> level;
    if (!convert_argument("level", [&] { return convert_optional_double(a[1], level); })) return nullptr;
    std::string_view scale = "response";
    // scale is converted only when the argument is passed.
    if (a[2] != nullptr && !convert_argument("scale", [&] { return convert_text(a[2], scale); })) return nullptr;
    std::optional<Vector> offset;
    if (!offset_argument(a[3], offset)) return nullptr;
    if (!convert_argument("x_new", [&] { return view_matrix(a[0], x); })) return nullptr;

    // The scale name is checked after every conversion, so a conversion error is reported before a
    // bad scale name.
    if (scale != "link" && scale != "response") {
        const std::string message = "scale must be 'link' or 'response', got " + quote_name(scale);
        PyErr_SetString(PyExc_ValueError, message.c_str());
        return nullptr;
    }
    auto interval =
        predict_interval(record_of(self), x.view, level.value_or(0.95), scale == "response", offset_view(offset));
    if (!interval) return raise_error(std::move(interval.error()));
    return interval_tuple(*interval);
}

PyObject* predict_diff(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // x_a and x_b are required; level defaults to 0.95.
    static constexpr std::array<const char*, 3> names = {"x_a", "x_b", "level"};
    std::array<PyObject*, 3> a{};
    if (!bind_arguments({"predict_diff", names, 2}, args, nargs, kwnames, a)) return nullptr;
    if (!convert_argument("x_a", [&] { return check_float64_array(a[0], 2); })) return nullptr;
    if (!convert_argument("x_b", [&] { return check_float64_array(a[1], 2); })) return nullptr;
    std::optional<double> level;
    if (!convert_argument("level", [&] { return convert_optional_double(a[2], level); })) return nullptr;
    MatrixArgument x_a, x_b;
    // Both arrays are type-checked before level is converted and viewed after it, since that
    // conversion may run Python code.
    if (!convert_argument("x_a", [&] { return view_matrix(a[0], x_a); })) return nullptr;
    if (!convert_argument("x_b", [&] { return view_matrix(a[1], x_b); })) return nullptr;
    auto interval = predict_difference(record_of(self), x_a.view, x_b.view, level.value_or(0.95));
    if (!interval) return raise_error(std::move(interval.error()));
    return interval_tuple(*interval);
}

// Each docstring begins with a text signature using $self, or $cls for the class method
// deserialize.
PyMethodDef methods[] = {
    {"vcov", guarded_method<&vcov>(), METH_NOARGS,
     "vcov($self)\n--\n\nPosterior covariance of β̂, returned as a (p, p) float64 array: the inverse "
     "penalized Hessian A⁻¹, times the scale for the families whose Hessian does not carry it (Gaussian, "
     "quasi-Poisson, quasi-binomial, Gamma, inverse Gaussian, Tweedie), A⁻¹ itself for the others (Poisson, "
     "Bernoulli, negative binomial, scaled t, ordered categories, quantiles)."},
    {"term_col_ranges", guarded_method<&term_col_ranges>(), METH_NOARGS,
     "term_col_ranges($self)\n--\n\nColumn ranges (first, last_exclusive) into the lpmatrix, which is laid "
     "out as the intercept followed by the term blocks: one pair per term for an additive fit, the single "
     "pair (1, p) for a single-smooth fit. The intercept, column 0, lies outside every range."},
    {"evaluate_lpmatrix", guarded_method<&evaluate_lpmatrix>(), METH_FASTCALL | METH_KEYWORDS,
     "evaluate_lpmatrix($self, x_new)\n--\n\nThe model matrix rebuilt at x_new, a (n_new, p) float64 array: "
     "column 0 is the intercept, then the term blocks. Multiply column blocks by the matching entries of "
     "beta for partial predictions, or combine with vcov() to sample from the posterior."},
    {"predict", guarded_method<&predict>(), METH_FASTCALL | METH_KEYWORDS,
     "predict($self, x_new, offset=None)\n--\n\nThe linear predictor eta = X_new @ beta + offset. x_new is a "
     "2-D float64 array of shape (n_new, n_input_dims); offset, one finite value per row (zero when omitted), is "
     "the known part of eta the fit was given, e.g. log exposure; the result is a 1-D float64 array of length "
     "n_new."},
    {"predict_response", guarded_method<&predict_response>(), METH_FASTCALL | METH_KEYWORDS,
     "predict_response($self, x_new, offset=None)\n--\n\nThe mean mu = g^-1(eta) on the response scale, eta "
     "carrying the offset as in predict. x_new is a 2-D float64 array of shape (n_new, n_input_dims); the "
     "result is a 1-D float64 array of length n_new."},
    {"predict_ci", guarded_method<&predict_ci>(), METH_FASTCALL | METH_KEYWORDS,
     "predict_ci($self, x_new, level=0.95, scale=\"response\", offset=None)\n--\n\nWald-style interval for "
     "predictions at x_new, returned as three 1-D float64 arrays (mean, lo, hi) on the requested scale; scale "
     "accepts \"link\" (eta) or \"response\" (mu); offset shifts eta as in predict."},
    {"serialize", guarded_method<&serialize_method>(), METH_NOARGS,
     "serialize($self)\n--\n\nThe fit as one compact binary frame, a bytes object: the 17-byte header (magic "
     "b\"PELUN\", format version 1, body length) followed by every field of the fit as JSON. "
     "FittedGam.deserialize reads it back into a fit whose predictions are identical bit for bit."},
    {"deserialize", guarded_method<&deserialize_method>(), METH_FASTCALL | METH_KEYWORDS | METH_CLASS,
     "deserialize($cls, bytes)\n--\n\nA new FittedGam read from a frame written by serialize. Raises "
     "ValueError, naming the first problem, when the frame is damaged, truncated or of another format version; "
     "bytes after the frame are ignored."},
    {"__reduce__", guarded_method<&reduce_method>(), METH_NOARGS,
     "__reduce__($self)\n--\n\nPickling support: pickling routes through serialize and deserialize, so the "
     "pickle stream holds the same compact binary frame and unpickling calls FittedGam.deserialize on it."},
    {"predict_diff", guarded_method<&predict_diff>(), METH_FASTCALL | METH_KEYWORDS,
     "predict_diff($self, x_a, x_b, level=0.95)\n--\n\nWald interval for the contrast predict(x_a) - "
     "predict(x_b) on the eta scale, as three 1-D float64 arrays (diff, lo, hi); broadcasts when one of "
     "the arrays has a single row."},
    {nullptr, nullptr, 0, nullptr},
};

// The type defines only these slots; its attributes and methods come from the getset and method
// tables.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("")},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_getset, properties},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// The basic size covers the header and the record pointer. Py_TPFLAGS_IMMUTABLETYPE stops
// attributes from being set on the class.
PyType_Spec type_description = {
    "pelun._pelun_native.FittedGam",
    sizeof(FittedGamObject),
    0,
    // Instances come only from the fit functions and deserialize, never from
    // calling the class.
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    slots,
};

}  // namespace

// PyType_FromSpec returns a new reference, which goes to the caller; the static pointer only
// borrows it.
PyObject* create_fitted_gam_type() {
    PyObject* type = PyType_FromSpec(&type_description);
    if (type == nullptr) return nullptr;
    fitted_gam_type = reinterpret_cast<PyTypeObject*>(type);
    return type;
}

// Returns a borrowed reference, which is null before create_fitted_gam_type runs.
PyObject* fitted_gam_class() { return reinterpret_cast<PyObject*>(fitted_gam_type); }

// Gives code outside this file read access to an instance's record.
const FittedGam& fitted_gam_record(PyObject* self) { return record_of(self); }

// The nothrow allocation turns a failed allocation into MemoryError instead of a C++ exception,
// and unique_ptr frees the record if allocating the instance fails. tp_alloc falls back to
// PyType_GenericAlloc when the slot is null. Ownership passes to the instance only once it exists.
PyObject* wrap_fitted_gam(FittedGam&& record) {
    auto owned = std::unique_ptr<FittedGam>(new (std::nothrow) FittedGam(std::move(record)));
    if (!owned) return PyErr_NoMemory();
    allocfunc alloc = fitted_gam_type->tp_alloc != nullptr ? fitted_gam_type->tp_alloc : PyType_GenericAlloc;
    // For a heap type, the allocation takes the reference to the type that dealloc later drops.
    PyObject* self = alloc(fitted_gam_type, 0);
    if (self == nullptr) return nullptr;
    reinterpret_cast<FittedGamObject*>(self)->record = owned.release();
    return self;
}

}  // namespace pelun::py
