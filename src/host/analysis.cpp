// The analysis of one open file.
#include "host/analysis.hpp"
#include "host/hostmodules.hpp"

namespace host::analysis {

// Each call fetches the class from the module again, so whatever the module holds at that moment
// is used.
py::Ref AnalysisClass() { return py::getattr(modules->analysis, PY_NAME("CPySourceAnalysis")); }
py::Ref Location(py::Borrowed ana) { return py::getattr(ana, names().fLocation); }
py::Ref FindScopeContainingLine(py::Borrowed ana, py::Borrowed lineno) {
  return py::call_method(ana, PY_NAME("FindScopeContainingLine"), lineno);
}
void UpdateFromCache(py::Borrowed ana) { py::call_method(ana, PY_NAME("UpdateFromCache")); }

bool IsPythonSource(py::Borrowed loc) {
  return py::truth(py::call(attr(Attr::IsPythonSource), loc));
}

bool IsAnalysis(py::Borrowed obj) {
  py::Ref cls = attr(Attr::CPySourceAnalysis);
  int is = PyObject_IsInstance(obj.get(), cls.get());
  // PyObject_IsInstance returns -1 when the check itself raised, for example inside a metaclass
  // __instancecheck__; that error is rethrown rather than read as false.
  if (is < 0)
    py::throw_error();
  return is != 0;
}

} // namespace host::analysis
