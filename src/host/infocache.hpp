// The information cache (the analysis manager's fInfoCache): scope
// information storage, its location cache and the index database.
#pragma once

#include "host/pyref.hpp"

namespace host::infocache {

// scopeinfo.CInfoCache, looked up on the module at each use.
py::Ref InfoCacheClass();
// info_cache.fLocCache.WantDerivedInfo(loc), as a truth value: whether
// the location gets a secondary scan.
bool WantsSecondaryScan(py::Borrowed info_cache, py::Borrowed loc);
// info_cache.fLocCache.GetBuiltinLoc() is not None
bool HasBuiltinLoc(py::Borrowed info_cache);

py::Ref GetScopeInfo(py::Borrowed info_cache, py::Borrowed loc, py::Borrowed scope_name);
void AddScopeInfo(py::Borrowed info_cache, py::Borrowed info);
// GetAllImports(locs): (loc, scope, import equivalent) records
py::Ref GetAllImports(py::Borrowed info_cache, py::Borrowed locs);
py::Ref GetScansDoneForMultipleFiles(py::Borrowed info_cache, py::Borrowed mtimes);
py::Ref GetDiskMTime(py::Borrowed info_cache, py::Borrowed loc);
void FinishedWithScans(py::Borrowed info_cache, py::Borrowed loc, py::Borrowed scope,
                       py::Borrowed scan_name);
void Trim(py::Borrowed info_cache);
void WriteToDatabase(py::Borrowed info_cache);
// info_cache.connect("needs-scan-added", cb)
py::Ref ConnectNeedsScanAdded(py::Borrowed info_cache, py::Borrowed cb);

// The records of scope information (pysource.scopeinfo).
py::Ref TypeEquivs(py::Borrowed info); // info.type_equivs
py::Ref DiskMTime(py::Borrowed info);  // info.disk_mtime
py::Ref ScopeName(py::Borrowed def);   // an unpacked definition's scope_name
// CScopeInfo(CScopeInfoKey(loc, name, scan_name, loc, name), '', disk_mtime,
// False, does_not_exist=True): the record of a scope known not to exist.
py::Ref NewMissingScopeInfo(py::Borrowed loc, py::Borrowed name, py::Borrowed scan_name,
                            py::Borrowed disk_mtime);

py::Ref TypeEquivValues(py::Borrowed info);                 // info.type_equivs.values()
py::Ref TypeEquivFor(py::Borrowed info, py::Borrowed name); // info.type_equivs.get(name)

} // namespace host::infocache
