#include "errors.hpp"

#include <exception>
#include <new>
#include <stdexcept>

namespace pelun::py {

namespace {

PyObject* internal_failure_type() {
    // Created on first use and kept for the life of the process; when the
    // creation fails (its error pending), the next use tries again.
    static PyObject* type = nullptr;
    if (type == nullptr)
        type = PyErr_NewExceptionWithDoc(
            "pelun._pelun_native.InternalFailure",
            "A broken internal invariant of pelun; please report it with the call that caused it.",
            PyExc_BaseException, nullptr);
    return type;
}

// MemoryError("pelun could not allocate the memory this call needs (<detail>)");
// when even the message cannot be made, the bare MemoryError.
void set_memory_error(const char* detail) noexcept {
    PyRef message =
        PyRef::steal(PyUnicode_FromFormat("pelun could not allocate the memory this call needs (%s)", detail));
    if (!message) {
        PyErr_NoMemory();
        return;
    }
    PyErr_SetObject(PyExc_MemoryError, message.get());
}

// Sets the Python exception that stands for the C++ exception being handled.
void set_error_for_current_exception() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc& error) {
        set_memory_error(error.what());
    } catch (const std::length_error& error) {
        // Thrown by the containers for a size past max_size(): a request
        // larger than any allocation, the same condition as bad_alloc.
        set_memory_error(error.what());
    } catch (const std::exception& error) {
        raise_internal_failure(error.what());
    } catch (...) {
        raise_internal_failure("an exception of unknown type reached the Python boundary");
    }
}

// An exception out of the error indicator, normalized, with its traceback
// attached to it. Takes over the three references.
struct HeldException {
    PyRef type;
    PyRef value;
    PyRef traceback;
};

HeldException hold_normalized(PyObject* type, PyObject* value, PyObject* traceback) noexcept {
    PyErr_NormalizeException(&type, &value, &traceback);
    HeldException held{PyRef::steal(type), PyRef::steal(value), PyRef::steal(traceback)};
    if (held.value && held.traceback) PyException_SetTraceback(held.value.get(), held.traceback.get());
    return held;
}

// Makes the pending exception's __context__ the earlier exception given by
// (type, value, traceback), whose references are taken over.
void chain_to_pending(PyObject* type, PyObject* value, PyObject* traceback) noexcept {
    // Both are normalized with nothing pending: normalizing calls the type.
    PyObject *new_type = nullptr, *new_value = nullptr, *new_traceback = nullptr;
    PyErr_Fetch(&new_type, &new_value, &new_traceback);
    HeldException context = hold_normalized(type, value, traceback);
    if (new_type == nullptr) {  // nothing replaced it: the earlier exception stays the pending one
        PyErr_Restore(context.type.release(), context.value.release(), context.traceback.release());
        return;
    }
    PyErr_NormalizeException(&new_type, &new_value, &new_traceback);
    if (new_value != nullptr && context.value) PyException_SetContext(new_value, context.value.release());
    PyErr_Restore(new_type, new_value, new_traceback);
}

}  // namespace

PendingError to_pending_error(PelunError&& error) {
    switch (error.kind) {
        case ErrorKind::InvalidParameter:
            return {PyExc_ValueError, std::move(error.text)};
        case ErrorKind::Internal:
            return {internal_failure_type(), std::move(error.text)};
        case ErrorKind::Interrupted:
            return {PyExc_KeyboardInterrupt, error.display()};
        default:
            return {PyExc_RuntimeError, error.display()};
    }
}

PyObject* raise(const PendingError& pending) {
    if (pending.type == nullptr) return nullptr;  // making the internal-failure type failed; that error is set
    PyErr_SetString(pending.type, pending.message.c_str());
    return nullptr;
}

PyObject* raise_error(PelunError&& error) {
    if (error.kind == ErrorKind::Interrupted && PyErr_Occurred() != nullptr) return nullptr;
    return raise(to_pending_error(std::move(error)));
}

PyObject* raise_internal_failure(std::string_view description) noexcept {
    PyObject* type = internal_failure_type();
    if (type == nullptr) return nullptr;  // creating the type failed; that error is pending
    // Made by Python, not as a std::string: this runs when C++ memory may be exhausted.
    PyRef text = PyRef::steal(
        PyUnicode_DecodeUTF8(description.data(), static_cast<Py_ssize_t>(description.size()), "replace"));
    if (!text) return nullptr;
    PyErr_SetObject(type, text.get());
    return nullptr;
}

PyObject* raise_current_exception() noexcept {
    // An exception set before the throw is kept as the context of the new one.
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    set_error_for_current_exception();
    if (type != nullptr) chain_to_pending(type, value, traceback);
    return nullptr;
}

void prefix_pending_type_error(const char* argument_name) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    HeldException held = hold_normalized(type, value, traceback);
    PyRef& cause = held.value;

    PyRef text = PyRef::steal(PyObject_Str(cause.get()));
    if (!text) return;
    PyRef message = PyRef::steal(PyUnicode_FromFormat("argument '%s': %U", argument_name, text.get()));
    if (!message) return;
    PyRef replacement = PyRef::steal(PyObject_CallOneArg(PyExc_TypeError, message.get()));
    if (!replacement) return;
    // `raise TypeError(...) from cause`: both links, context suppressed.
    PyException_SetContext(replacement.get(), Py_NewRef(cause.get()));
    PyException_SetCause(replacement.get(), cause.release());
    PyErr_SetObject(PyExc_TypeError, replacement.get());
}

}  // namespace pelun::py
