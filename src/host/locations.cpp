// Locations and the location data cache.
#include "host/locations.hpp"
#include "host/hostmodules.hpp"

namespace host::locations {

bool IsAsyncInspectLocation(py::Borrowed loc) {
  py::Ref f = attr(Attr::IsAsyncInspectLocation);
  return py::truth(py::call(f, loc));
}

bool TreeBranchReady(py::Borrowed data_cache, py::Borrowed loc) {
  return py::truth(
      py::call_method(data_cache, names().TreeBranchReady, loc, py::Borrowed(Py_True)));
}

py::Ref Url(py::Borrowed loc) { return py::getattr(loc, PY_NAME("fUrl")); }

py::Ref GetParentDir(py::Borrowed loc) { return py::call_method(loc, PY_NAME("GetParentDir")); }

bool IsReady(py::Borrowed loc) { return py::truth(py::call_method(loc, PY_NAME("IsReady"))); }

bool IsLocalFile(py::Borrowed loc) {
  py::Ref cls = py::getattr(modules->location, PY_NAME("CLocalFileLocation"));
  int is_local = PyObject_IsInstance(loc.get(), cls.get());
  if (is_local < 0)
    py::throw_error();
  return is_local != 0;
}

void WaitForInspectMultiple(py::Borrowed locs, py::Borrowed cb, py::Borrowed force) {
  py::Ref wait = py::getattr(modules->location, names()._WaitForInspectMultiple);
  py::call(wait, locs, cb, force);
}

} // namespace host::locations
