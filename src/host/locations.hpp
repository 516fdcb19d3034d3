// Locations and the location data cache: whether a file's data is available.
#pragma once

#include "host/pyref.hpp"

namespace host::locations {

// location.IsAsyncInspectLocation(loc)
bool IsAsyncInspectLocation(py::Borrowed loc);
// data_cache.TreeBranchReady(loc, True), as a truth value
bool TreeBranchReady(py::Borrowed data_cache, py::Borrowed loc);

// loc.fUrl
py::Ref Url(py::Borrowed loc);
// loc.GetParentDir(): the location of the file's directory
py::Ref GetParentDir(py::Borrowed loc);
// loc.IsReady(), as a truth value
bool IsReady(py::Borrowed loc);
// isinstance(loc, location.CLocalFileLocation)
bool IsLocalFile(py::Borrowed loc);
// location._WaitForInspectMultiple(locs, cb, force): cb(abort) runs once
// the locations have been inspected.
void WaitForInspectMultiple(py::Borrowed locs, py::Borrowed cb, py::Borrowed force);

// Whether the location's URL ends in a Python source suffix (.py, .pi,
// .pyi); a URL that is not a str is asked through its endswith().
bool HasPythonSuffix(py::Borrowed loc);

} // namespace host::locations
