// The engine's scope scanners (pysource.scopescanner): the scanner classes,
// their scan states, and the scanners' own methods and fields.  Functions
// only the synchronous scans use are looked up on the module at each use, so
// that a host or a test can replace them; the classes and states the idle
// loop uses on every scan are host::attr() entries (hostmodules.hpp).
#pragma once

#include "host/pyref.hpp"

namespace host::scanners {

// An attribute of pysource.scopescanner (CreateClassInstInfo, ...).
py::Ref Class(py::Borrowed name);

// scanner.Scan(deadline): the scan state it stopped in
py::Ref Scan(py::Borrowed scanner, py::Borrowed deadline);
// scanner.SaveToInfoCache()
void SaveToInfoCache(py::Borrowed scanner);
// scanner.SaveToInfoCache(False): whether the information changed
py::Ref SaveToInfoCacheChanged(py::Borrowed scanner);
bool FileDoesntExist(py::Borrowed scanner); // scanner.fFileDoesntExist
py::Ref Info(py::Borrowed scanner);         // scanner.fInfo
py::Ref ScopeDef(py::Borrowed scanner);     // scanner.fScopeDef
// scanner.fContainingClassDef is not None
bool InsideClass(py::Borrowed scanner);
// scope_def.fType == logicalline.kClassDef
bool IsClassDef(py::Borrowed scope_def);
// scanner.FilterNeedsScan(needs)
py::Ref FilterNeedsScan(py::Borrowed scanner, py::Borrowed needs);
// scopescanner.CreateClassInstInfo(class_info, methods, scan_name)
py::Ref CreateClassInstInfo(py::Borrowed class_info, py::Borrowed methods, py::Borrowed scan_name);
// scanner.connect_while_alive("scan-state-changed", cb, owner)
py::Ref ConnectStateChanged(py::Borrowed scanner, py::Borrowed cb, py::Borrowed owner);

// The scan states Scan() returns (read under the idle callback's snapshot).
py::Ref WaitingForData();   // kWaitingForData
py::Ref FinishedScanning(); // kFinishedScanning
py::Ref ScanAbandoned();    // kScanAbandoned

enum class PrimaryKind { WholeFile, SingleScope };
// CWholeFilePrimaryScanner(loc, scan_name, ...) or
// CSingleScopePrimaryScanner(loc, scope_name, ...), with
// incomplete_scope_set=incomplete, log=log.
py::Ref NewPrimary(PrimaryKind kind, py::Borrowed loc, py::Borrowed name, py::Borrowed incomplete,
                   py::Borrowed log);
// CWholeFileSecondaryScanner(loc, scan_name, log)
py::Ref NewWholeFileSecondary(py::Borrowed loc, py::Borrowed scan_name, py::Borrowed log);
// CSingleScopeSecondaryScanner(info, log, None, ana_mgr)
py::Ref NewSingleScopeSecondary(py::Borrowed info, py::Borrowed log, py::Borrowed ana_mgr);
// The scanner base class, CScanner.
py::Ref ScannerClass();

} // namespace host::scanners
