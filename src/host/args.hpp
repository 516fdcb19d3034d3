// Argument parsing, one convention for the three extension modules.
//
// A method takes METH_FASTCALL | METH_KEYWORDS and describes its parameters
// with a Signature, made once (a function-local static) and kept for the
// life of the process; tp_init / tp_new slots, which receive a tuple and a
// dictionary, parse through the same Signature.  Positional arguments fill
// the parameters in order, keywords by name (compared by identity first:
// keyword names arrive interned), and the first `required` must be given.
// `out` receives borrowed references, nullptr for an omitted optional
// argument.  Errors raise TypeError (py::PyError is thrown) in one of two
// wordings:
//   Wording::kPython  as a method defined in Python reports them (the
//                     coordinator's classes stand in for Python classes)
//   Wording::kCApi    as a C function of the interpreter reports them
// Header-only: each extension module compiles it in.
#pragma once

#include "host/pyref.hpp"

#include <vector>

namespace pyargs {

namespace msg {
// Wording::kPython.  %s: function, %s: "exactly"/"at most"/"at least",
// %zd: count, %s: plural "s" or "", %zd: positional arguments given.
constexpr const char *kArgCount = "%.200s() takes %.8s %zd positional argument%.1s (%zd given)";
constexpr const char *kUnexpectedKeyword = "%s() got an unexpected keyword argument '%U'";
constexpr const char *kDuplicateKeyword = "%s() got multiple values for keyword argument '%U'";
// Wording::kCApi.  %s: function, %d: limit, %zd: given.
constexpr const char *kTooManyArguments = "%s() takes at most %d arguments (%zd given)";
// %s: function, %s: parameter, %d: position.
constexpr const char *kMissingArgument = "%s() missing required argument '%s' (pos %d)";
// %s: function, %s: parameter.
constexpr const char *kDuplicateArgument = "%s() got multiple values for argument '%s'";
} // namespace msg

enum class Wording { kPython, kCApi };

class Signature {
public:
  static constexpr int kMaxParams = 8;

  // `fname` and `params` must outlive the signature (string literals).
  Signature(const char *fname, const char *const *params, int total, int required,
            Wording wording = Wording::kPython)
      : fname_(fname), total_(total), required_(required), wording_(wording) {
    for (int i = 0; i < total; ++i) {
      params_[i] = params[i];
      keys_[i] = py::intern(params[i]).release(); // kept for the life of the process
    }
  }
  Signature(const Signature &) = delete;
  Signature &operator=(const Signature &) = delete;

  int size() const { return total_; }

  // METH_FASTCALL | METH_KEYWORDS arguments.
  void parse(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, PyObject **out) const {
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    if (wording_ == Wording::kPython ? nargs > total_ : nargs + nkw > total_)
      too_many(nargs + (wording_ == Wording::kPython ? 0 : nkw));
    for (int i = 0; i < total_; ++i)
      out[i] = i < nargs ? args[i] : nullptr;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      PyObject *key = PyTuple_GET_ITEM(kwnames, k);
      const int i = index_of(key);
      if (i < 0) {
        PyErr_Format(PyExc_TypeError, msg::kUnexpectedKeyword, fname_, key);
        py::throw_error();
      }
      if (out[i]) {
        if (wording_ == Wording::kPython)
          PyErr_Format(PyExc_TypeError, msg::kDuplicateKeyword, fname_, key);
        else
          PyErr_Format(PyExc_TypeError, msg::kDuplicateArgument, fname_, params_[i]);
        py::throw_error();
      }
      out[i] = args[nargs + k];
    }
    for (int i = 0; i < required_; ++i)
      if (!out[i])
        missing(i, nargs);
  }

  // A tuple of positional arguments and a dictionary of keywords (or null),
  // as tp_init and tp_new receive them.
  void parse(PyObject *args, PyObject *kwds, PyObject **out) const {
    const Py_ssize_t nargs = args ? PyTuple_GET_SIZE(args) : 0;
    const Py_ssize_t nkw = kwds ? PyDict_GET_SIZE(kwds) : 0;
    std::vector<PyObject *> argv(static_cast<size_t>(nargs + nkw) + 1);
    for (Py_ssize_t i = 0; i < nargs; ++i)
      argv[static_cast<size_t>(i)] = PyTuple_GET_ITEM(args, i);
    py::Ref kwnames;
    if (nkw) {
      kwnames = py::check(PyTuple_New(nkw));
      Py_ssize_t pos = 0, k = 0;
      PyObject *key, *value;
      while (PyDict_Next(kwds, &pos, &key, &value)) {
        PyTuple_SET_ITEM(kwnames.get(), k, py::Ref::borrow(key).release());
        argv[static_cast<size_t>(nargs + k)] = value;
        ++k;
      }
    }
    // The dictionary holds the values while they are parsed and used.
    parse(argv.data(), nargs, kwnames.get(), out);
  }

private:
  int index_of(PyObject *key) const {
    for (int i = 0; i < total_; ++i)
      if (key == keys_[i])
        return i;
    for (int i = 0; i < total_; ++i) {
      // Keyword names are strs (subclasses included): compared as text.
      const int r = PyUnicode_Compare(key, keys_[i]);
      if (r == -1 && PyErr_Occurred())
        py::throw_error();
      if (r == 0)
        return i;
    }
    return -1;
  }

  [[noreturn]] void too_many(Py_ssize_t given) const {
    if (wording_ == Wording::kPython)
      PyErr_Format(PyExc_TypeError, msg::kArgCount, fname_,
                   required_ == total_ ? "exactly" : "at most", static_cast<Py_ssize_t>(total_),
                   total_ == 1 ? "" : "s", given);
    else
      PyErr_Format(PyExc_TypeError, msg::kTooManyArguments, fname_, total_, given);
    py::throw_error();
  }

  [[noreturn]] void missing(int i, Py_ssize_t nargs) const {
    if (wording_ == Wording::kPython)
      PyErr_Format(PyExc_TypeError, msg::kArgCount, fname_,
                   required_ == total_ ? "exactly" : "at least", static_cast<Py_ssize_t>(required_),
                   required_ == 1 ? "" : "s", nargs);
    else
      PyErr_Format(PyExc_TypeError, msg::kMissingArgument, fname_, params_[i], i + 1);
    py::throw_error();
  }

  const char *fname_;
  const char *params_[kMaxParams] = {};
  PyObject *keys_[kMaxParams] = {};
  int total_, required_;
  Wording wording_;
};

} // namespace pyargs
