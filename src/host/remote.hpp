// Remote development support: remote servers and container inspectors.
#pragma once

#include "host/pyref.hpp"

namespace host::remote {

// config.kAvailRemoteSupport, as a truth value
bool Available();
// The classes whose instances emit "server-stopped": from ostrelbase,
// remoteclient.CRemoteServerManager and containers.CContainerInspectorManager
// (imported on first use).
struct ServerManagers {
  py::Ref remote_servers, container_inspectors;
};
ServerManagers ServerManagerClasses();

} // namespace host::remote
