// The analysis of one open file (pysource.analysis.CPySourceAnalysis).
#pragma once

#include "host/pyref.hpp"

namespace host::analysis {

// analysis.CPySourceAnalysis, looked up on the module at each use.
py::Ref AnalysisClass();
py::Ref Location(py::Borrowed ana); // ana.fLocation
py::Ref FindScopeContainingLine(py::Borrowed ana, py::Borrowed lineno);
void UpdateFromCache(py::Borrowed ana);

// utils.IsPythonSource(loc), as a truth value (read under the idle
// callback's snapshot, see hostmodules.hpp)
bool IsPythonSource(py::Borrowed loc);
// isinstance(obj, CPySourceAnalysis) (the class read under the snapshot)
bool IsAnalysis(py::Borrowed obj);

} // namespace host::analysis
