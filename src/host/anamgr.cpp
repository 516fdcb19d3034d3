// The analysis manager and its factory.
#include "host/anamgr.hpp"
#include "host/hostmodules.hpp"

namespace host::anamgr {

py::Ref PrimaryScanName(py::Borrowed m) { return py::getattr(m, PY_NAME("fPrimaryScanName")); }
py::Ref SecondaryScanName(py::Borrowed m) { return py::getattr(m, PY_NAME("fDerivedScanName")); }
// PyObject_Size returns -1 with an exception set when python_path_locs has no length; that
// exception is thrown, so callers only ever get a count of zero or more.
Py_ssize_t PythonPathLength(py::Borrowed m) {
  py::Ref locs = py::getattr(py::getattr(m, PY_NAME("fPyConfig")), PY_NAME("python_path_locs"));
  Py_ssize_t n = PyObject_Size(locs.get());
  if (n < 0)
    py::throw_error();
  return n;
}
py::Ref AnalysisFactory(py::Borrowed m) { return py::getattr(m, PY_NAME("fAnalysisFactory")); }
py::Ref HelperProcessProxy(py::Borrowed m) {
  return py::getattr(m, PY_NAME("fHelperProcessProxy"));
}

py::Ref InfoCache(py::Borrowed m) { return py::getattr(m, PY_NAME("fInfoCache")); }
py::Ref InferenceEngine(py::Borrowed m) { return py::getattr(m, PY_NAME("fInferenceEngine")); }
py::Ref LocationDataCache(py::Borrowed m) { return py::getattr(m, PY_NAME("fLocationDataCache")); }
py::Ref HelperCallbackObj(py::Borrowed m) {
  py::Ref support = py::getattr(m, PY_NAME("_fHelperProcessSupport"));
  // A None support object gives None here rather than an AttributeError from reading
  // fHelperCallbackObj on None.
  return support.is_none() ? py::Ref::none() : py::getattr(support, PY_NAME("fHelperCallbackObj"));
}

py::Ref ModFileCache(py::Borrowed factory) {
  return py::getattr(factory, PY_NAME("_fModFileCache"));
}
py::Ref FindPrimaryLocsForNames(py::Borrowed factory, py::Borrowed names, py::Borrowed dirloc) {
  // The third positional argument is always False here, so callers of this wrapper cannot pass any
  // other value.
  return py::call_method(factory, PY_NAME("_FindPrimaryLocsForNames"), names, dirloc,
                         py::Borrowed(Py_False));
}
// The result may be None, so callers check it before handing it to LocalName, whose getattr would
// raise AttributeError on None.
py::Ref FindBuiltinMod(py::Borrowed factory) {
  return py::call_method(factory, PY_NAME("FindBuiltinMod"));
}
py::Ref LocalName(py::Borrowed mod) { return py::getattr(mod, PY_NAME("fLocalName")); }
py::Ref GetAllLocsForName(py::Borrowed factory, py::Borrowed name) {
  // The second and third arguments are always None and False; only the name varies from call to
  // call.
  return py::call_method(factory, PY_NAME("GetAllLocsForName"), name, py::Borrowed(Py_None),
                         py::Borrowed(Py_False));
}
py::Ref GetTypingLocations(py::Borrowed factory) {
  return py::call_method(factory, PY_NAME("GetTypingLocations"));
}
py::Ref GetSecondaryLocations(py::Borrowed factory, py::Borrowed loc) {
  return py::call_method(factory, PY_NAME("GetSecondaryLocations"), loc);
}

} // namespace host::anamgr
