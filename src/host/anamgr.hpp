// The analysis manager and its factory, as the coordinator reads them.  Scan
// names are read at each use and never cached: the host may change them.
#pragma once

#include "host/pyref.hpp"

namespace host::anamgr {

py::Ref PrimaryScanName(py::Borrowed ana_mgr);
// ana_mgr.fDerivedScanName: the name of the secondary scan
py::Ref SecondaryScanName(py::Borrowed ana_mgr);
// len(ana_mgr.fPyConfig.python_path_locs)
Py_ssize_t PythonPathLength(py::Borrowed ana_mgr);
py::Ref AnalysisFactory(py::Borrowed ana_mgr);
// ana_mgr.fHelperProcessProxy (None when no helper process runs)
py::Ref HelperProcessProxy(py::Borrowed ana_mgr);

// The manager's collaborators, each read at call time.
py::Ref InfoCache(py::Borrowed ana_mgr);         // fInfoCache
py::Ref InferenceEngine(py::Borrowed ana_mgr);   // fInferenceEngine
py::Ref LocationDataCache(py::Borrowed ana_mgr); // fLocationDataCache
// ana_mgr._fHelperProcessSupport.fHelperCallbackObj, None without support
py::Ref HelperCallbackObj(py::Borrowed ana_mgr);

// The analysis factory: finding the files of modules.
py::Ref ModFileCache(py::Borrowed factory); // _fModFileCache
// _FindPrimaryLocsForNames(names, dirloc, False)
py::Ref FindPrimaryLocsForNames(py::Borrowed factory, py::Borrowed names, py::Borrowed dirloc);
// FindBuiltinMod(): the builtins module, or None
py::Ref FindBuiltinMod(py::Borrowed factory);
// builtin_mod.fLocalName
py::Ref LocalName(py::Borrowed mod);
// GetAllLocsForName(name, None, False)
py::Ref GetAllLocsForName(py::Borrowed factory, py::Borrowed name);
py::Ref GetTypingLocations(py::Borrowed factory);
py::Ref GetSecondaryLocations(py::Borrowed factory, py::Borrowed loc);

} // namespace host::anamgr
