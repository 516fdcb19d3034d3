// Reporting unexpected exceptions to the host (ostrelutils.reflect).
#pragma once

#include "host/pyref.hpp"

namespace host::reporting {

// reflect.ReportCurrentException(), with `exc` made the exception being
// handled (what sys.exc_info() returns) while it runs.
void ReportCurrentException(py::Borrowed exc);

} // namespace host::reporting
