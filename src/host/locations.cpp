// Locations and the location data cache.
#include "host/locations.hpp"
#include "host/hostmodules.hpp"

namespace host::locations {

// The function comes through attr(), so within one open Snapshot every location checked uses the
// same function object.
bool IsAsyncInspectLocation(py::Borrowed loc) {
  py::Ref f = attr(Attr::IsAsyncInspectLocation);
  return py::truth(py::call(f, loc));
}

bool TreeBranchReady(py::Borrowed data_cache, py::Borrowed loc) {
  // The second argument is always True, and a None reply passes through truth() as not ready.
  return py::truth(
      py::call_method(data_cache, names().TreeBranchReady, loc, py::Borrowed(Py_True)));
}

py::Ref Url(py::Borrowed loc) { return py::getattr(loc, PY_NAME("fUrl")); }

py::Ref GetParentDir(py::Borrowed loc) { return py::call_method(loc, PY_NAME("GetParentDir")); }

bool IsReady(py::Borrowed loc) { return py::truth(py::call_method(loc, PY_NAME("IsReady"))); }

bool IsLocalFile(py::Borrowed loc) {
  py::Ref cls = py::getattr(modules->location, PY_NAME("CLocalFileLocation"));
  // The isinstance check can run Python code and fail; -1 is turned into PyError.
  int is_local = PyObject_IsInstance(loc.get(), cls.get());
  if (is_local < 0)
    py::throw_error();
  return is_local != 0;
}

void WaitForInspectMultiple(py::Borrowed locs, py::Borrowed cb, py::Borrowed force) {
  py::Ref wait = py::getattr(modules->location, names()._WaitForInspectMultiple);
  py::call(wait, locs, cb, force);
}

bool HasPythonSuffix(py::Borrowed loc) {
  py::Ref url = Url(loc);
  // A str URL, subclasses included, is tested without a Python call: "mod.pyi" fails .py and .pi,
  // then matches .pyi.
  if (PyUnicode_Check(url.get())) {
    for (py::Borrowed suffix : {PY_NAME(".py"), PY_NAME(".pi"), PY_NAME(".pyi")}) {
      Py_ssize_t r = PyUnicode_Tailmatch(url.get(), suffix.get(), 0, PY_SSIZE_T_MAX, 1);
      if (r < 0)
        py::throw_error();
      if (r)
        return true;
    }
    return false;
  }
  // Any other URL type gets endswith with a tuple of suffixes, built on each call.
  py::Ref suffixes = py::check(Py_BuildValue("(sss)", ".py", ".pi", ".pyi"));
  return py::truth(py::call_method(url, PY_NAME("endswith"), suffixes));
}

} // namespace host::locations
