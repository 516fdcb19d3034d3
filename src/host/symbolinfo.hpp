// The engine's symbol information module (pysource.symbolinfo): scope-name
// arithmetic and the packed type-equivalence strings.  Every name is looked
// up on the module at each use, so a host or a test can replace it.
#pragma once

#include "host/pyref.hpp"

namespace host::symbolinfo {

// ---- constants -------------------------------------------------------------
py::Ref WildcardScope();       // kWildcardScope ('*')
Py_ssize_t PrefixLen();        // kPrefixLen
py::Ref ImportKind();          // kImportKind
py::Ref FromImportKind();      // kFromImportKind
py::Ref PlainEquivKind();      // kPlainEquivKind
py::Ref ImportPrefix();        // kImportPrefix
py::Ref FromImportPrefix();    // kFromImportPrefix
py::Ref MethodPrefix();        // kMethodPrefix
py::Ref UnboundMethodPrefix(); // kUnboundMethodPrefix
py::Ref ClassPrefix();         // kClassPrefix

// ---- scope names -----------------------------------------------------------
bool IsInstanceScope(py::Borrowed scope_name);
py::Ref GetClassForInstanceName(py::Borrowed scope_name);
py::Ref GetInstanceNameForClass(py::Borrowed class_name);
py::Ref ParentScopeName(py::Borrowed scope_name);
py::Ref ParentAndLeafScopeNames(py::Borrowed scope_name);
py::Ref SplitScopeNameFromSuffixes(py::Borrowed name);
// AllDotsInSlice(name, start, end), as a truth value
bool AllDotsInSlice(py::Borrowed name, py::Borrowed start, py::Borrowed end);

// ---- packed information strings ----------------------------------------
bool InfoContains(py::Borrowed infos, py::Borrowed prefixes);
py::Ref NonNestedSplit(py::Borrowed infos, py::Borrowed separator);
py::Ref UnpackDefInfoStr(py::Borrowed part);

} // namespace host::symbolinfo
