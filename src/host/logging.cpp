// The host's loggers.
#include "host/logging.hpp"
#include "host/hostmodules.hpp"

namespace host::logging {

py::Ref NewLogger(py::Borrowed name) {
  return py::call(py::getattr(modules->fastaccess, PY_NAME("CLogger")), name);
}

// Only None counts as off; any other fOutputFile value, even a falsy one, means the logger writes.
bool IsOn(py::Borrowed logger) { return !py::getattr(logger, PY_NAME("fOutputFile")).is_none(); }

} // namespace host::logging
