// The information cache.
#include "host/infocache.hpp"
#include "host/hostmodules.hpp"

namespace host::infocache {

py::Ref InfoCacheClass() { return py::getattr(modules->scopeinfo, PY_NAME("CInfoCache")); }

// The cache's fLocCache attribute is read anew on each call; any error from that lookup or from
// WantDerivedInfo propagates as PyError.
bool WantsSecondaryScan(py::Borrowed info_cache, py::Borrowed loc) {
  py::Ref loc_cache = py::getattr(info_cache, PY_NAME("fLocCache"));
  return py::truth(py::call_method(loc_cache, PY_NAME("WantDerivedInfo"), loc));
}

bool HasBuiltinLoc(py::Borrowed info_cache) {
  py::Ref loc_cache = py::getattr(info_cache, PY_NAME("fLocCache"));
  // Only an exact None reply counts as absent; any other value, even a falsy one, counts as a
  // builtin location being present.
  return !py::call_method(loc_cache, PY_NAME("GetBuiltinLoc")).is_none();
}

py::Ref GetScopeInfo(py::Borrowed info_cache, py::Borrowed loc, py::Borrowed scope_name) {
  return py::call_method(info_cache, PY_NAME("GetScopeInfo"), loc, scope_name);
}
void AddScopeInfo(py::Borrowed info_cache, py::Borrowed info) {
  py::call_method(info_cache, PY_NAME("AddScopeInfo"), info);
}
py::Ref GetAllImports(py::Borrowed info_cache, py::Borrowed locs) {
  return py::call_method(info_cache, PY_NAME("GetAllImports"), locs);
}
py::Ref GetScansDoneForMultipleFiles(py::Borrowed info_cache, py::Borrowed mtimes) {
  return py::call_method(info_cache, PY_NAME("GetScansDoneForMultipleFiles"), mtimes);
}
py::Ref GetDiskMTime(py::Borrowed info_cache, py::Borrowed loc) {
  return py::call_method(info_cache, PY_NAME("GetDiskMTime"), loc);
}
void FinishedWithScans(py::Borrowed info_cache, py::Borrowed loc, py::Borrowed scope,
                       py::Borrowed scan_name) {
  py::call_method(info_cache, PY_NAME("FinishedWithScans"), loc, scope, scan_name);
}
void Trim(py::Borrowed info_cache) { py::call_method(info_cache, PY_NAME("Trim")); }
void WriteToDatabase(py::Borrowed info_cache) {
  py::call_method(info_cache, PY_NAME("WriteToDatabase"));
}
py::Ref ConnectNeedsScanAdded(py::Borrowed info_cache, py::Borrowed cb) {
  return py::call_method(info_cache, names().connect, PY_NAME("needs-scan-added"), cb);
}

py::Ref TypeEquivs(py::Borrowed info) { return py::getattr(info, PY_NAME("type_equivs")); }
py::Ref DiskMTime(py::Borrowed info) { return py::getattr(info, PY_NAME("disk_mtime")); }
py::Ref ScopeName(py::Borrowed def) { return py::getattr(def, PY_NAME("scope_name")); }

py::Ref NewMissingScopeInfo(py::Borrowed loc, py::Borrowed name, py::Borrowed scan_name,
                            py::Borrowed disk_mtime) {
  // The keyword-name tuple is built once per process and never freed; its one name marks the last
  // entry of argv as the does_not_exist keyword.
  static py::Ref *kw = new py::Ref(py::check(PyTuple_Pack(1, PY_NAME("does_not_exist").get())));
  py::Borrowed scopeinfo = modules->scopeinfo;
  // CScopeInfoKey is read from the scopeinfo module on every call, so a replaced class attribute
  // is picked up at the next record made.
  py::Ref key =
      py::call(py::getattr(scopeinfo, PY_NAME("CScopeInfoKey")), loc, name, scan_name, loc, name);
  py::Ref empty = PY_NAME("");
  // argv has five entries but npos is 4: key, the empty str, disk_mtime and False are positional,
  // and Py_True is the value of the single kwnames entry; key and empty stay owned by the locals
  // until the call returns.
  PyObject *argv[] = {key.get(), empty.get(), disk_mtime.get(), Py_False, Py_True};
  return py::call_kw(py::getattr(scopeinfo, PY_NAME("CScopeInfo")), argv, 4, *kw);
}

// Each call re-reads info.type_equivs, so the result follows whatever mapping the record holds at
// that moment.
py::Ref TypeEquivValues(py::Borrowed info) {
  return py::call_method(TypeEquivs(info), PY_NAME("values"));
}
py::Ref TypeEquivFor(py::Borrowed info, py::Borrowed name) {
  return py::call_method(TypeEquivs(info), names().get, name);
}

} // namespace host::infocache
