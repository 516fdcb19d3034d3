// Scanner classes and states.
#include "host/scanners.hpp"
#include "host/hostmodules.hpp"
#include "host/objectmodel.hpp"

namespace host::scanners {

// The attribute is read from the module each time, so a replacement on the module takes effect at
// the next call.
py::Ref Class(py::Borrowed name) { return py::getattr(modules->scopescanner, name); }

py::Ref Scan(py::Borrowed scanner, py::Borrowed deadline) {
  return py::call_method(scanner, PY_NAME("Scan"), deadline);
}
// The method's return value is discarded here; SaveToInfoCacheChanged passes False and keeps it.
void SaveToInfoCache(py::Borrowed scanner) { py::call_method(scanner, PY_NAME("SaveToInfoCache")); }
py::Ref SaveToInfoCacheChanged(py::Borrowed scanner) {
  // The result comes back as the Python object the method returned, with no truth conversion;
  // callers test it themselves.
  return py::call_method(scanner, PY_NAME("SaveToInfoCache"), py::Borrowed(Py_False));
}
bool FileDoesntExist(py::Borrowed scanner) {
  return py::truth(py::getattr(scanner, PY_NAME("fFileDoesntExist")));
}
py::Ref Info(py::Borrowed scanner) { return py::getattr(scanner, PY_NAME("fInfo")); }
py::Ref ScopeDef(py::Borrowed scanner) { return py::getattr(scanner, PY_NAME("fScopeDef")); }
bool InsideClass(py::Borrowed scanner) {
  // Only None counts as outside a class; any other value, even a falsy one, makes this true.
  return !py::getattr(scanner, PY_NAME("fContainingClassDef")).is_none();
}
bool IsClassDef(py::Borrowed scope_def) {
  // The constant is fetched from logicalline on every call rather than cached.
  py::Ref class_def = py::getattr(modules->logicalline, PY_NAME("kClassDef"));
  return py::eq(py::getattr(scope_def, PY_NAME("fType")), class_def);
}
py::Ref FilterNeedsScan(py::Borrowed scanner, py::Borrowed needs) {
  return py::call_method(scanner, PY_NAME("FilterNeedsScan"), needs);
}
py::Ref CreateClassInstInfo(py::Borrowed class_info, py::Borrowed methods, py::Borrowed scan_name) {
  return py::call(Class(PY_NAME("CreateClassInstInfo")), class_info, methods, scan_name);
}
py::Ref ConnectStateChanged(py::Borrowed scanner, py::Borrowed cb, py::Borrowed owner) {
  return objectmodel::connect_while_alive(scanner, PY_NAME("scan-state-changed"), cb, owner);
}

// These come from the attr() table rather than a lookup on the module at each use, unlike the
// helpers above.
py::Ref WaitingForData() { return attr(Attr::kWaitingForData); }
py::Ref FinishedScanning() { return attr(Attr::kFinishedScanning); }
py::Ref ScanAbandoned() { return attr(Attr::kScanAbandoned); }

py::Ref NewPrimary(PrimaryKind kind, py::Borrowed loc, py::Borrowed name, py::Borrowed incomplete,
                   py::Borrowed log) {
  // Any kind other than WholeFile selects the single-scope class; both classes get the same four
  // arguments.
  py::Ref cls = attr(kind == PrimaryKind::WholeFile ? Attr::CWholeFilePrimaryScanner
                                                    : Attr::CSingleScopePrimaryScanner);
  // Built on the first call, then allocated with new and never deleted, so no destructor releases
  // it at process exit.
  static py::Ref *kw = new py::Ref(
      py::check(PyTuple_Pack(2, PY_NAME("incomplete_scope_set").get(), PY_NAME("log").get())));
  PyObject *argv[] = {loc.get(), name.get(), incomplete.get(), log.get()};
  // With two positional arguments, loc and name go by position and the last two entries of argv
  // bind to the two keyword names.
  return py::call_kw(cls, argv, 2, *kw);
}

py::Ref NewWholeFileSecondary(py::Borrowed loc, py::Borrowed scan_name, py::Borrowed log) {
  return py::call(attr(Attr::CWholeFileSecondaryScanner), loc, scan_name, log);
}

py::Ref NewSingleScopeSecondary(py::Borrowed info, py::Borrowed log, py::Borrowed ana_mgr) {
  return py::call(attr(Attr::CSingleScopeSecondaryScanner), info, log, py::Borrowed(Py_None),
                  ana_mgr);
}

py::Ref ScannerClass() { return attr(Attr::CScanner); }

} // namespace host::scanners
