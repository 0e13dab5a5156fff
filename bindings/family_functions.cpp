/*
 * Two module functions expose the family table to Python. family_facts looks a family up by any
 * name it accepts and returns a dict of its display name, link, scale rule and whether
 * fit_additive fits it. family_statistics copies its array arguments, passes them to the core's
 * family_statistics and returns the deviance, null deviance and working weights as a tuple. Both
 * bind arguments with bind_arguments, convert each one inside convert_argument so that a TypeError
 * names the argument, and turn core errors into exceptions with raise_error. family_function_table
 * returns their method table, each entry wrapped by guarded_method so that a C++ exception becomes
 * a Python exception.
 */
#include "family_functions.hpp"

#include <array>
#include <cctype>
#include <string>

#include "arguments.hpp"
#include "errors.hpp"
#include "family/family.hpp"
#include "fit/family_statistics.hpp"
#include "numpy_bridge.hpp"
#include "util/format.hpp"

namespace pelun::py {

namespace {

// Maps each ScaleKind to the word family_facts reports under 'scale'. The return after the switch
// covers a value outside the enumerators, which then reads as 'family'.
std::string_view scale_rule_name(ScaleKind kind) {
    switch (kind) {
        case ScaleKind::Fixed: return "fixed";
        case ScaleKind::Estimated: return "estimated";
        case ScaleKind::Pearson: return "pearson";
        case ScaleKind::FamilySpecific: return "family";
    }
    return "family";
}

// Lower-cases one byte at a time, turning a link name such as "Identity" into "identity". The cast
// to unsigned char keeps std::tolower's argument in its defined range for bytes above 127.
std::string lower_case(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Builds a str from the view's bytes, decoded as UTF-8, and stores it under key. Returns false
// with an exception set when either step fails. The dict keeps its own reference, so PyRef drops
// the local one.
bool set_text_item(PyObject* dict, const char* key, std::string_view value) {
    PyRef text = PyRef::steal(PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
    return text && PyDict_SetItemString(dict, key, text.get()) == 0;
}

// Takes one required argument, family_name, given either by position or by keyword.
PyObject* family_facts(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr std::array<const char*, 1> names = {"family_name"};
    std::array<PyObject*, 1> a{};
    if (!bind_arguments({"family_facts", names, 1}, args, nargs, kwnames, a)) return nullptr;
    std::string_view family_name;
    if (!convert_argument("family_name", [&] { return convert_text(a[0], family_name); })) return nullptr;
    // find_family returns null for a name it does not know; the message then quotes the name and
    // lists the supported ones.
    const FamilyRow* row = find_family(family_name);
    if (row == nullptr) {
        PyErr_SetString(PyExc_ValueError,
                        ("unknown family " + quote_name(family_name) + "; supported: " + family_names_list()).c_str());
        return nullptr;
    }
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return nullptr;
    // The first store that fails stops the chain and returns with its exception set, and PyRef
    // releases the partly filled dict. PyDict_SetItemString takes its own reference to Py_True or
    // Py_False.
    if (!set_text_item(dict.get(), "name", row->display_name) ||
        !set_text_item(dict.get(), "link", lower_case(link_kind_name(row->link))) ||
        !set_text_item(dict.get(), "scale", scale_rule_name(row->scale)) ||
        PyDict_SetItemString(dict.get(), "additive", fits_additively(row->kind) ? Py_True : Py_False) != 0)
        return nullptr;
    // release hands the dict's only reference to the caller.
    return dict.release();
}

// Three arguments are required (family_name, y, eta); weights and offset may be omitted or None.
PyObject* family_statistics(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr std::array<const char*, 5> names = {"family_name", "y", "eta", "weights", "offset"};
    std::array<PyObject*, 5> a{};
    if (!bind_arguments({"family_statistics", names, 3}, args, nargs, kwnames, a)) return nullptr;
    std::string_view family_name;
    Vector y, eta;
    std::optional<Vector> weights, offset;
    // Copies: a conversion may run Python code that changes an array read earlier.
    if (!convert_argument("family_name", [&] { return convert_text(a[0], family_name); }) ||
        !convert_argument("y", [&] { return copy_vector(a[1], y); }) ||
        !convert_argument("eta", [&] { return copy_vector(a[2], eta); }) ||
        !convert_argument("weights", [&] { return copy_optional_vector(a[3], weights); }) ||
        !convert_argument("offset", [&] { return copy_optional_vector(a[4], offset); }))
        return nullptr;
    // The offset is passed as an optional span over the copied vector, which lives until this
    // function returns.
    std::optional<std::span<const double>> offset_view;
    if (offset) offset_view = std::span<const double>(*offset);
    auto statistics = family_statistics(family_name, VectorView(y), eta, weights, offset_view);
    // A core failure, for example an InvalidParameter, becomes the matching Python exception
    // through raise_error.
    if (!statistics) return raise_error(std::move(statistics.error()));
    // The "O" format of Py_BuildValue adds its own reference to the array, so PyRef releases the
    // local one whether the tuple is built or not.
    PyRef weights_array = PyRef::steal(new_array(statistics->working_weights));
    if (!weights_array) return nullptr;
    return Py_BuildValue("(ddO)", statistics->deviance, statistics->null_deviance, weights_array.get());
}

// Both entries use METH_FASTCALL | METH_KEYWORDS. In each docstring, the text before "--" is the
// signature CPython reports as __text_signature__.
PyMethodDef family_methods[] = {
    {"family_facts", guarded_method<&family_facts>(), METH_FASTCALL | METH_KEYWORDS,
     "family_facts(family_name)\n--\n\n"
     "What pelun knows of a family by any of the names fit() accepts, as a dict: 'name' (as in messages), "
     "'link' ('identity', 'log' or 'logit'), 'scale' (how the fit obtains it: 'fixed' at 1, 'estimated' from "
     "the residuals, 'pearson' from the Pearson statistic, or 'family' from the family's own parameters) and "
     "'additive' (whether fit_additive fits it)."},
    {"family_statistics", guarded_method<&family_statistics>(), METH_FASTCALL | METH_KEYWORDS,
     "family_statistics(family_name, y, eta, weights=None, offset=None)\n--\n\n"
     "For the families fit_additive fits: (deviance, null_deviance, working_weights). deviance is "
     "sum(w * d(y, mu)) at mu = g^-1(eta); null_deviance is the same for the model of an intercept and the "
     "offset alone; working_weights are the weights of the family's inner fit at mu. y, eta, weights and "
     "offset are float64 1-D arrays of one length; y, weights and offset are checked as a fit checks them, and "
     "eta must be finite."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The table is static, so the pointer stays valid for the life of the process.
PyMethodDef* family_function_table() { return family_methods; }

}  // namespace pelun::py
