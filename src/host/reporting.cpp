// Reporting unexpected exceptions to the host.
#include "host/reporting.hpp"
#include "host/hostmodules.hpp"

namespace host::reporting {

void ReportCurrentException(py::Borrowed exc) {
  // The caller's handled exception is saved here and restored before any error is raised, even
  // when the lookup or the call fails.
  py::Ref previous = py::Ref::steal(PyErr_GetHandledException());
  PyErr_SetHandledException(exc.get());
  py::Ref report = py::Ref::steal(
      PyObject_GetAttr(modules->reflect.get(), PY_NAME("ReportCurrentException").get()));
  // A failed lookup skips the call.
  py::Ref result = report ? py::Ref::steal(PyObject_CallNoArgs(report.get())) : py::Ref();
  PyErr_SetHandledException(previous.get());
  if (!result)
    py::throw_error();
}

} // namespace host::reporting
