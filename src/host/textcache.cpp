// The host's text cache.
#include "host/textcache.hpp"
#include "host/hostmodules.hpp"

namespace host::textcache {

py::Ref TextCacheClass() { return py::getattr(modules->textcache, PY_NAME("CTextCache")); }
// The method's return value goes through Python truth testing.
bool IsModified(py::Borrowed buf) { return py::truth(py::call_method(buf, PY_NAME("IsModified"))); }
py::Ref LastKnownModTime(py::Borrowed buf) {
  // Calls the buffer's _GetLastKnownModTime and returns its result unconverted.
  return py::call_method(buf, PY_NAME("_GetLastKnownModTime"));
}

} // namespace host::textcache
