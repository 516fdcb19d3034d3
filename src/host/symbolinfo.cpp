// The engine's symbol information module.
#include "host/symbolinfo.hpp"
#include "host/hostmodules.hpp"

namespace host::symbolinfo {

namespace {
// Every function below reaches the symbolinfo module through this one lookup, so nothing is cached
// between calls.
py::Ref get(py::Borrowed name) { return py::getattr(modules->symbolinfo, name); }
} // namespace

py::Ref WildcardScope() { return get(PY_NAME("kWildcardScope")); }
// The module's integer is converted through as_ll to Py_ssize_t and read again on every call; a
// caller using it in a loop may hoist it.
Py_ssize_t PrefixLen() { return py::as_ll(get(PY_NAME("kPrefixLen"))); }
py::Ref ImportKind() { return get(PY_NAME("kImportKind")); }
py::Ref FromImportKind() { return get(PY_NAME("kFromImportKind")); }
py::Ref PlainEquivKind() { return get(PY_NAME("kPlainEquivKind")); }
py::Ref ImportPrefix() { return get(PY_NAME("kImportPrefix")); }
py::Ref FromImportPrefix() { return get(PY_NAME("kFromImportPrefix")); }
py::Ref MethodPrefix() { return get(PY_NAME("kMethodPrefix")); }
py::Ref UnboundMethodPrefix() { return get(PY_NAME("kUnboundMethodPrefix")); }
py::Ref ClassPrefix() { return get(PY_NAME("kClassPrefix")); }

bool IsInstanceScope(py::Borrowed scope_name) {
  // The function's result goes through Python truth testing, so any truthy return counts as an
  // instance scope.
  return py::truth(py::call(get(PY_NAME("IsInstanceScope")), scope_name));
}
py::Ref GetClassForInstanceName(py::Borrowed scope_name) {
  // This helper and the scope-name helpers after it return the function's result as a Python
  // object, with no type check or conversion.
  return py::call(get(PY_NAME("GetClassForInstanceName")), scope_name);
}
py::Ref GetInstanceNameForClass(py::Borrowed class_name) {
  return py::call(get(PY_NAME("GetInstanceNameForClass")), class_name);
}
py::Ref ParentScopeName(py::Borrowed scope_name) {
  return py::call(get(PY_NAME("ParentScopeName")), scope_name);
}
py::Ref ParentAndLeafScopeNames(py::Borrowed scope_name) {
  return py::call(get(PY_NAME("ParentAndLeafScopeNames")), scope_name);
}
py::Ref SplitScopeNameFromSuffixes(py::Borrowed name) {
  return py::call(get(PY_NAME("SplitScopeNameFromSuffixes")), name);
}
// start and end are passed through as Python objects, unconverted; the result is truth-tested.
bool AllDotsInSlice(py::Borrowed name, py::Borrowed start, py::Borrowed end) {
  return py::truth(py::call(get(PY_NAME("AllDotsInSlice")), name, start, end));
}

bool InfoContains(py::Borrowed infos, py::Borrowed prefixes) {
  // Like IsInstanceScope, the returned object is reduced to a C bool by truth testing.
  return py::truth(py::call(get(PY_NAME("InfoContains")), infos, prefixes));
}
py::Ref NonNestedSplit(py::Borrowed infos, py::Borrowed separator) {
  return py::call(get(PY_NAME("NonNestedSplit")), infos, separator);
}
py::Ref UnpackDefInfoStr(py::Borrowed part) {
  return py::call(get(PY_NAME("UnpackDefInfoStr")), part);
}

} // namespace host::symbolinfo
