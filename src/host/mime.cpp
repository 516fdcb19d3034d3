// File types.
#include "host/mime.hpp"
#include "host/hostmodules.hpp"

namespace host::mime {

py::Ref AnalyzableMimeTypes() {
  return py::getattr(modules->mime, PY_NAME("kAnalyzableMimeTypes"));
}

void GetMultipleProbableMimeTypes(py::Borrowed singletons, py::Borrowed mimes) {
  // The file attribute manager is read from the singletons object on each call; the method fills
  // mimes in place and its return value is dropped.
  py::Ref attrib_mgr = py::getattr(singletons, PY_NAME("fFileAttribMgr"));
  py::call_method(attrib_mgr, PY_NAME("GetMultipleProbableMimeTypes"), mimes);
}

} // namespace host::mime
