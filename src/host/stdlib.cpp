// The standard library modules.
#include "host/stdlib.hpp"
#include "host/hostmodules.hpp"

namespace host::stdlib {

double time_time() {
  // The time function is fetched from the module object on each call, not cached.
  py::Ref t = py::call(py::getattr(modules->time, PY_NAME("time")));
  double v = PyFloat_AsDouble(t.get());
  // -1.0 is also PyFloat_AsDouble's error value, so a real -1.0 passes through and only a set
  // error is raised.
  if (v == -1.0 && PyErr_Occurred())
    py::throw_error();
  return v;
}

bool optimized() {
  py::Ref flags = py::getattr(modules->sys, PY_NAME("flags"));
  // Any nonzero level counts, for example 2 under -OO.
  return py::as_ll(py::getattr(flags, PY_NAME("optimize"))) != 0;
}

py::Ref stdout_write() {
  return py::getattr(py::getattr(modules->sys, PY_NAME("stdout")), names().write);
}

py::Ref defaultdict() { return py::getattr(modules->collections, PY_NAME("defaultdict")); }

py::Ref namedtuple(const char *name, py::Borrowed fields, py::Borrowed module_name) {
  py::Ref nt = py::getattr(modules->collections, PY_NAME("namedtuple"));
  py::Ref kw = py::check(PyTuple_Pack(1, PY_NAME("module").get()));
  py::Ref tname = py::str(name);
  PyObject *argv[] = {tname.get(), fields.get(), module_name.get()};
  return py::call_kw(nt, argv, 2, kw);
}

void write_stdout(py::Borrowed text) {
  PyObject *out = PySys_GetObject("stdout"); // borrowed
  // PySys_GetObject returns NULL without setting an error when stdout is missing, so both cases
  // return quietly.
  if (!out || out == Py_None)
    return;
  // A strong reference keeps the stream alive if writing runs code that rebinds sys.stdout.
  py::Ref keep = py::Ref::borrow(out);
  py::check_int(PyFile_WriteObject(text.get(), keep.get(), Py_PRINT_RAW));
}

} // namespace host::stdlib
