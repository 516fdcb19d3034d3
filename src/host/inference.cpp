// The inference engine.
#include "host/inference.hpp"
#include "host/hostmodules.hpp"

namespace host::inference {

py::Ref NewContext(py::Borrowed engine, py::Borrowed deadline) {
  return py::call_method(engine, PY_NAME("NewContext"), deadline);
}

py::Ref GetScopeInfo(py::Borrowed engine, py::Borrowed loc, py::Borrowed scope_name,
                     py::Borrowed ctx) {
  return py::call_method(engine, PY_NAME("GetScopeInfo"), loc, scope_name, ctx);
}

bool OutOfTime(py::Borrowed ctx) { return py::truth(py::call_method(ctx, PY_NAME("OutOfTime"))); }

// Reads __file__ from the inference engine module held in modules; if that lookup fails, the error
// is cleared and the answer is false rather than an exception.
bool EngineIsCompiled() {
  py::Ref file =
      py::Ref::steal(PyObject_GetAttr(modules->inferenceengine.get(), PY_NAME("__file__").get()));
  if (!file) {
    PyErr_Clear();
    return false;
  }
  if (!PyUnicode_Check(file.get()))
    return false;
  for (py::Borrowed suffix : {PY_NAME(".so"), PY_NAME(".pyd")}) {
    // Direction 1 compares against the end of the whole string, so "engine.so" matches ".so"; a
    // negative result means an exception is set and is raised as PyError.
    Py_ssize_t r = PyUnicode_Tailmatch(file.get(), suffix.get(), 0, PY_SSIZE_T_MAX, 1);
    if (r < 0)
      py::throw_error();
    if (r)
      return true;
  }
  return false;
}

} // namespace host::inference
