// Remote development support.
#include "host/remote.hpp"
#include "host/hostmodules.hpp"

namespace host::remote {

// Each call reads kAvailRemoteSupport anew and applies Python truth testing, so any truthy value
// enables support.
bool Available() { return py::truth(py::getattr(modules->config, PY_NAME("kAvailRemoteSupport"))); }

ServerManagers ServerManagerClasses() {
  // A non-empty fromlist makes this absolute (level 0) import return the ostrelbase package
  // itself, with both named submodules imported.
  py::Ref fromlist =
      py::check(PyTuple_Pack(2, PY_NAME("remoteclient").get(), PY_NAME("containers").get()));
  py::Ref pkg =
      py::check(PyImport_ImportModuleLevel("ostrelbase", nullptr, nullptr, fromlist.get(), 0));
  py::Ref remoteclient = py::getattr(pkg, PY_NAME("remoteclient"));
  py::Ref containers = py::getattr(pkg, PY_NAME("containers"));
  ServerManagers out;
  out.remote_servers = py::getattr(remoteclient, PY_NAME("CRemoteServerManager"));
  out.container_inspectors = py::getattr(containers, PY_NAME("CContainerInspectorManager"));
  return out;
}

} // namespace host::remote
