// The cache manager and its text buffers.
#include "host/cachemgr.hpp"
#include "host/hostmodules.hpp"

namespace host::cachemgr {

py::Ref DoesCacheBufferExist(py::Borrowed cache_mgr, py::Borrowed loc) {
  // The name is built on the first call and kept in a heap-allocated Ref that is never deleted, so
  // no destructor touches it at process exit.
  static py::Ref *n = new py::Ref(PY_NAME("DoesCacheBufferExist"));
  return py::call_method(cache_mgr, *n, loc, py::Borrowed(Py_True));
}

void ClearEOLBlindCacheAndScans(py::Borrowed cache_mgr) {
  static py::Ref *n = new py::Ref(PY_NAME("_ClearEOLBlindCacheAndScans"));
  py::call_method(cache_mgr, *n);
}

py::Ref GetAnalysis(py::Borrowed cache_mgr, py::Borrowed loc, bool create) {
  // The C++ bool becomes the Python singleton True or False.
  return py::call_method(cache_mgr, PY_NAME("GetAnalysis"), loc,
                         py::Borrowed(create ? Py_True : Py_False));
}

} // namespace host::cachemgr
