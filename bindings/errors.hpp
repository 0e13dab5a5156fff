// Conversion of core errors and C++ exceptions into Python exceptions, the
// guard that keeps C++ exceptions from reaching the interpreter, and the
// binding layer's internal-failure exception.
#pragma once

#include <string>
#include <string_view>

#include "py_ref.hpp"
#include "util/error.hpp"

namespace pelun::py {

// An exception not raised yet: its type (a built-in exception type) and its
// message. The Python object is only made when it is raised.
struct PendingError {
    PyObject* type = nullptr;
    std::string message;
};

// The one conversion of a core error: InvalidParameter becomes ValueError
// with the bare text, SingularSystem, NotConverged and Linalg RuntimeError
// with their display text, Internal the internal-failure exception with its
// text, and Interrupted KeyboardInterrupt with its display text.
PendingError to_pending_error(PelunError&& error);

// Raises the exception into the interpreter; returns nullptr for the caller
// to return.
PyObject* raise(const PendingError& pending);
// raise(to_pending_error(error)), except that an Interrupted error with an
// exception already pending (the one that stopped the fit, e.g. a signal
// handler's KeyboardInterrupt) leaves that exception as it is.
PyObject* raise_error(PelunError&& error);

// A broken internal invariant: raised as an exception type derived directly
// from BaseException, so that `except Exception` does not swallow it.
PyObject* raise_internal_failure(std::string_view description) noexcept;

// Converts the C++ exception being handled (call only inside a catch block)
// into a Python exception: std::bad_alloc, and std::length_error (a container
// asked to grow past the largest possible size), become MemoryError; any other
// exception the internal-failure exception with its what() text. A Python
// exception already pending becomes the new exception's __context__. Returns
// nullptr for the caller to return.
PyObject* raise_current_exception() noexcept;

// Replaces a pending TypeError by TypeError("argument '<name>': <message>"),
// chained to the original as its cause. Other pending exceptions are left
// as they are.
void prefix_pending_type_error(const char* argument_name);

template <auto function>
struct Guard;

template <class... Args, PyObject* (*function)(Args...)>
struct Guard<function> {
    static PyObject* call(Args... args) noexcept {
        try {
            return function(args...);
        } catch (...) {
            return raise_current_exception();
        }
    }
};

// `function`, with the same signature, for every entry CPython calls (module
// init, functions, methods, getters): a C++ exception that leaves it becomes
// a Python exception by raise_current_exception. The references the function
// owns through PyRef are released while the exception unwinds.
template <auto function>
inline constexpr auto guarded = &Guard<function>::call;

// `guarded<function>` as the PyCFunction of a method table, whatever its
// calling convention (METH_NOARGS, METH_FASTCALL | METH_KEYWORDS).
template <auto function>
PyCFunction guarded_method() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guarded<function>));
}

}  // namespace pelun::py
