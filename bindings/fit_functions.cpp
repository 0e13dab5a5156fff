/*
 * Implements the two fit entry points. fit and fit_additive each bind their arguments, convert
 * them into a FitRequest or AdditiveFitRequest, check the family, run the core fit with hooks that
 * let Python signals stop it, and wrap the record as a FittedGam. The order of conversions
 * matters: x and y are first only type-checked, weights and offset are copied, and x and y are
 * viewed in place only after every conversion that may run Python code. finish_fit turns a failed
 * result into an exception, a non-converged fit into a ConvergenceWarning and each caution into a
 * UserWarning before wrapping the record. fit_function_table fills in the built docstrings and
 * returns the method table.
 */
#include "fit_functions.hpp"

#include <array>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "errors.hpp"
#include "family/family_table.hpp"
#include "fit/additive_fit.hpp"
#include "fit/fit_hooks.hpp"
#include "fit/fit_request.hpp"
#include "fit/single_smooth_fit.hpp"
#include "fit_docstrings.hpp"
#include "fitted_gam.hpp"
#include "numpy_bridge.hpp"
#include "util/format.hpp"

namespace pelun::py {

namespace {

// The order of fit's parameters, by position and by keyword. The enum in fit indexes this array,
// so the two must change together.
constexpr std::array<const char*, 16> kFitParameters = {
    "family_name", "x",      "y",           "weights", "k",   "design",    "theta",      "nu",
    "sigma2",      "tweedie_p", "tweedie_phi", "r",    "tau", "elf_sigma", "elf_lambda", "offset",
};

// The order of fit_additive's parameters; the enum in fit_additive indexes it.
constexpr std::array<const char*, 6> kFitAdditiveParameters = {
    "family_name", "x", "y", "terms", "weights", "offset",
};


// The arrays are read through their views only after every other argument
// is converted: a conversion may run Python code (__index__, __float__) that
// could reshape or reallocate an array viewed earlier.
bool bind_array_views(PyObject* x, PyObject* y, MatrixArgument& x_arg, VectorArgument& y_arg) {
    // && stops at the first failure, so y is not viewed when x fails.
    return convert_argument("x", [&] { return view_matrix(x, x_arg); }) &&
           convert_argument("y", [&] { return view_vector(y, y_arg); });
}

// --- what every fit does around the core ---------------------------------

// The hooks of a fit run from Python. Between outer iterations the pending
// signal handlers run (the GIL is held throughout); one that raises (Ctrl-C's
// KeyboardInterrupt) stops the fit, its exception left set for the caller.
FitHooks python_fit_hooks(FitReport& report) {
    // The first member runs between outer iterations and returns true when a signal handler
    // raised. The report collects what finish_fit later reads.
    return {[] { return PyErr_CheckSignals() != 0; }, &report};
}

// The package's ConvergenceWarning, imported when first needed so that the
// native module adds no name of its own; RuntimeWarning when it is missing.
PyRef convergence_warning_category() {
    // A failed import or a missing attribute leaves an exception set, which is cleared before
    // falling back to RuntimeWarning. borrow takes a new reference, so the returned PyRef owns the
    // built-in type just as it would own the imported class.
    PyRef module = PyRef::steal(PyImport_ImportModule("pelun._warnings"));
    PyRef category = module ? PyRef::steal(PyObject_GetAttrString(module.get(), "ConvergenceWarning")) : PyRef();
    if (category) return category;
    PyErr_Clear();
    return PyRef::borrow(PyExc_RuntimeWarning);
}

// The result of a fit for Python: the record, after a ConvergenceWarning
// naming what did not converge; nullptr with the exception set when the fit
// failed or a warnings filter turned the warning into an error.
PyObject* finish_fit(const char* function, Result<FittedGam> record, const FitReport& report) {
    if (!record) return raise_error(std::move(record.error()));
    // The record of a non-converged fit is still returned, but only after the warning is issued,
    // so a filter that turns the warning into an error stops the return.
    if (!record->converged) {
        const std::string message = std::string(function) + ": " + describe_non_convergence(report) +
                                    "; the returned record has converged=False";
        PyRef category = convergence_warning_category();
        // A nonzero result means a warnings filter raised the warning as an exception.
        if (PyErr_WarnEx(category.get(), message.c_str(), 1) != 0) return nullptr;
    }
    // Each caution becomes its own UserWarning, prefixed with the function name. The first one
    // raised as an error ends the call, and no FittedGam is made.
    for (const std::string& caution : report.cautions)
        if (PyErr_WarnEx(PyExc_UserWarning, (std::string(function) + ": " + caution).c_str(), 1) != 0) return nullptr;
    return wrap_fitted_gam(std::move(*record));
}

// family_name, x and y are required; the other parameters may be given by position or by keyword.
PyObject* fit(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, kFitParameters.size()> a{};
    if (!bind_arguments({"fit", kFitParameters, 3}, args, nargs, kwnames, a)) return nullptr;
    enum { FamilyArg, X, Y, Weights, K, Design, Theta, Nu, Sigma2, TweedieP, TweediePhi, R, Tau, ElfSigma, ElfLambda,
           Offset };

    FitRequest request;
    // Both absent (nullptr) and None mean "use the default". k and design are converted only when
    // present, so request keeps its own defaults otherwise.
    const auto present = [](PyObject* o) { return o != nullptr && o != Py_None; };
    if (!convert_argument("family_name", [&] { return convert_text(a[FamilyArg], request.family_name); }))
        return nullptr;
    // Only the dtype and the number of dimensions are checked here; the arrays are viewed later,
    // in bind_array_views.
    if (!convert_argument("x", [&] { return check_float64_array(a[X], 2); })) return nullptr;
    if (!convert_argument("y", [&] { return check_float64_array(a[Y], 1); })) return nullptr;
    // Weights and offset are copied: a conversion may run Python code that
    // changes the caller's arrays, and the fit reads them throughout.
    if (!convert_argument("weights", [&] { return copy_optional_vector(a[Weights], request.weights); }) ||
        !convert_argument("offset", [&] { return copy_optional_vector(a[Offset], request.offset); }))
        return nullptr;
    if (present(a[K]) && !convert_argument("k", [&] { return convert_unsigned(a[K], request.k); }))
        return nullptr;
    if (present(a[Design]) && !convert_argument("design", [&] { return convert_text(a[Design], request.design); }))
        return nullptr;
    FamilyArguments& family_args = request.family_arguments;
    // Each pair links an enum index to the optional field it fills. The index also picks the name
    // used in error messages, e.g. TweedieP names 'tweedie_p'.
    const std::array<std::pair<int, std::optional<double>*>, 5> shape_args = {{
        {Theta, &family_args.theta},
        {Nu, &family_args.nu},
        {Sigma2, &family_args.sigma2},
        {TweedieP, &family_args.tweedie_p},
        {TweediePhi, &family_args.tweedie_phi},
    }};
    for (const auto& [index, target] : shape_args)
        if (!convert_argument(kFitParameters[index], [&] { return convert_optional_double(a[index], *target); }))
            return nullptr;
    // r is read as an optional unsigned integer, unlike the double-valued shape arguments around
    // it.
    if (!convert_argument("r", [&] { return convert_optional_unsigned(a[R], family_args.r); })) return nullptr;
    const std::array<std::pair<int, std::optional<double>*>, 3> quantile_args = {{
        {Tau, &family_args.tau},
        {ElfSigma, &family_args.elf_sigma},
        {ElfLambda, &family_args.elf_lambda},
    }};
    for (const auto& [index, target] : quantile_args)
        if (!convert_argument(kFitParameters[index], [&] { return convert_optional_double(a[index], *target); }))
            return nullptr;

    MatrixArgument x;
    VectorArgument y;
    // Viewed last, after every conversion that may run Python code.
    if (!bind_array_views(a[X], a[Y], x, y)) return nullptr;
    request.x = x.view;
    request.y = y.view;

    // The request is resolved against the family table and checked before any fitting; a planning
    // error is raised before any FitReport exists.
    auto plan = plan_single_smooth_fit(request);
    if (!plan) return raise_error(std::move(plan.error()));
    FitReport report;
    return finish_fit("fit", fit_single_smooth(request, *plan, python_fit_hooks(report)), report);
}

// --- fit_additive -------------------------------------------------------

std::string repr_text(PyObject* object) {
    // Returns the repr text for error messages. It is empty when repr or the UTF-8 conversion
    // fails, and that exception is left set for the caller to check.
    PyRef repr = PyRef::steal(PyObject_Repr(object));
    if (!repr) return {};
    const char* text = PyUnicode_AsUTF8(repr.get());
    return text == nullptr ? std::string() : std::string(text);
}

// Sets ValueError and returns nullptr, so callers can return its result directly.
PyObject* raise_term_error(const std::string& message) {
    PyErr_SetString(PyExc_ValueError, message.c_str());
    return nullptr;
}

// Parses one term tuple into a TermSpec; false with an exception set.
bool parse_term(PyObject* item, std::size_t i, std::vector<TermSpec>& terms) {
    // The term's position in the list, quoted in every message.
    const std::string index = std::to_string(i);
    if (!PyTuple_Check(item)) {
        const std::string repr = repr_text(item);
        // A repr that failed has set its own exception, which is returned in place of the
        // ValueError.
        if (PyErr_Occurred()) return false;
        raise_term_error("fit_additive: term " + index + " must be a tuple; got " + repr);
        return false;
    }
    const Py_ssize_t size = PyTuple_GET_SIZE(item);
    // A tuple with 0 or 1 element has no basis.
    if (size < 2) {
        raise_term_error("fit_additive: term " + index + " tuple must have at least 2 elements");
        return false;
    }
    std::string_view basis;
    // The basis, element 1, decides how elements 0 and 2 are read. A basis that is not a string
    // fails with convert_text's exception.
    if (!convert_text(PyTuple_GET_ITEM(item, 1), basis)) return false;

    // For 'te', element 0 must be a pair of column indices and the optional element 2 a pair of k
    // values. When element 2 is omitted, k_a and k_b keep the values TensorTermSpec starts with.
    if (basis == "te") {
        PyObject* cols = PyTuple_GET_ITEM(item, 0);
        if (!PyTuple_Check(cols)) {
            raise_term_error("fit_additive: tensor term " + index + " first element must be a (col_a, col_b) tuple");
            return false;
        }
        if (PyTuple_GET_SIZE(cols) != 2) {
            raise_term_error("fit_additive: tensor term " + index + " cols tuple must have exactly 2 elements");
            return false;
        }
        TensorTermSpec term;
        if (!convert_unsigned(PyTuple_GET_ITEM(cols, 0), term.col_a) ||
            !convert_unsigned(PyTuple_GET_ITEM(cols, 1), term.col_b))
            return false;
        if (size > 2) {
            PyObject* ks = PyTuple_GET_ITEM(item, 2);
            if (!PyTuple_Check(ks)) {
                raise_term_error("fit_additive: tensor term " + index + " k must be a (k_a, k_b) tuple");
                return false;
            }
            if (PyTuple_GET_SIZE(ks) != 2) {
                raise_term_error("fit_additive: tensor term " + index + " k tuple must have exactly 2 elements");
                return false;
            }
            if (!convert_unsigned(PyTuple_GET_ITEM(ks, 0), term.k_a) ||
                !convert_unsigned(PyTuple_GET_ITEM(ks, 1), term.k_b))
                return false;
        }
        terms.emplace_back(term);
        return true;
    }

    // For univariate terms the column is converted before the basis name is checked, so a term
    // with both a bad column and an unknown basis reports the column.
    std::size_t col = 0;
    if (!convert_unsigned(PyTuple_GET_ITEM(item, 0), col)) {
        PyErr_Clear();  // the conversion's own exception is replaced
        raise_term_error("fit_additive: univariate term " + index +
                         " first element must be an integer column index");
        return false;
    }
    if (basis != "cr" && basis != "cr_stable" && basis != "re" && basis != "linear" && basis != "factor") {
        raise_term_error("fit_additive: term " + index +
                         " basis must be 'cr', 'cr_stable', 're', 'te', 'linear', or 'factor'; got " +
                         quote_name(basis));
        return false;
    }
    if (basis == "re") {
        terms.emplace_back(ReTermSpec{col});
        return true;
    }
    if (basis == "linear") {
        terms.emplace_back(LinearTermSpec{col});
        return true;
    }
    if (basis == "factor") {
        terms.emplace_back(FactorTermSpec{col});
        return true;
    }
    // 'cr' and 'cr_stable' read an optional element 2 as k. For example, (3, "cr", 20) gives
    // CrTermSpec{3, 20}, and (3, "cr") gives CrTermSpec{3, 10}.
    std::size_t k = 10;
    if (size > 2 && !convert_unsigned(PyTuple_GET_ITEM(item, 2), k)) return false;
    if (basis == "cr")
        terms.emplace_back(CrTermSpec{col, k});
    else
        terms.emplace_back(CrStableTermSpec{col, k});
    return true;
}

// family_name, x, y and terms are required.
PyObject* fit_additive(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, kFitAdditiveParameters.size()> a{};
    if (!bind_arguments({"fit_additive", kFitAdditiveParameters, 4}, args, nargs, kwnames, a)) return nullptr;
    enum { FamilyArg, X, Y, Terms, Weights, Offset };

    AdditiveFitRequest request;
    if (!convert_argument("family_name", [&] { return convert_text(a[FamilyArg], request.family_name); }))
        return nullptr;
    if (!convert_argument("x", [&] { return check_float64_array(a[X], 2); })) return nullptr;
    if (!convert_argument("y", [&] { return check_float64_array(a[Y], 1); })) return nullptr;
    // terms must be a list, not merely a sequence; otherwise a cast error is raised naming its
    // type and 'list'.
    if (!convert_argument("terms", [&] {
            return PyList_Check(a[Terms]) ? true : raise_cast_error(short_type_name(a[Terms]), "list");
        }))
        return nullptr;
    if (!convert_argument("weights", [&] { return copy_optional_vector(a[Weights], request.weights); }) ||
        !convert_argument("offset", [&] { return copy_optional_vector(a[Offset], request.offset); }))
        return nullptr;

    // The list may be changed by Python code run during parsing (__index__),
    // so its length is read afresh and each item held while it is parsed.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(a[Terms]); ++i) {
        // The strong reference, not the list, keeps the item alive while it is parsed.
        PyRef item = PyRef::borrow(PyList_GET_ITEM(a[Terms], i));
        if (!parse_term(item.get(), static_cast<std::size_t>(i), request.terms)) return nullptr;
    }
    // Checked after the loop, which catches an empty list as well as one emptied during parsing.
    if (request.terms.empty()) return raise_term_error("fit_additive: terms list must be non-empty");

    // find_additive_family returns null for any name outside the additive families. The check
    // comes after term parsing, so a malformed term is reported before an unsuitable family.
    if (find_additive_family(request.family_name) == nullptr) {
        const std::string name = quote_name(request.family_name);
        return raise_term_error("fit_additive: family " + name +
                                " is shape-managed and restricted to single-smooth in 94b; use "
                                "pelun.fit(family=" + name +
                                ", …) or wait for multi-smooth shape-aware support. Supported additive "
                                "families: " + additive_families_list());
    }

    MatrixArgument x;
    VectorArgument y;
    // The arrays are viewed only now, after terms, weights and offset are converted.
    if (!bind_array_views(a[X], a[Y], x, y)) return nullptr;
    request.x = x.view;
    request.y = y.view;
    FitReport report;
    return finish_fit("fit_additive", fit_additive_model(request, python_fit_hooks(report)), report);
}

// ml_doc is null here until fit_function_table sets it.
PyMethodDef fit_methods[] = {
    {"fit", guarded_method<&fit>(), METH_FASTCALL | METH_KEYWORDS,
     nullptr},  // docstrings: built from the family table by fit_function_table()
    {"fit_additive", guarded_method<&fit_additive>(), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The function-local statics are built once, thread-safely, on the first call, and live until the
// process ends. A later call sets the same pointers again.
PyMethodDef* fit_function_table() {
    // Built once and kept for the life of the process, like the table itself.
    static const std::string fit_doc = fit_docstring();
    static const std::string fit_additive_doc = fit_additive_docstring();
    fit_methods[0].ml_doc = fit_doc.c_str();
    fit_methods[1].ml_doc = fit_additive_doc.c_str();
    return fit_methods;
}

}  // namespace pelun::py
