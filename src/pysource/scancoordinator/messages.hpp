// Message texts of pysource.scancoordinator, in one place: the exceptions it
// raises and the lines it writes to the host's log.  printf-style formats
// are filled by PyErr_Format / PyUnicode_FromFormat; log formats with %r/%s
// are filled by the host's logger.
#pragma once

namespace scancoord::msg {

// ---- exceptions ----------------------------------------------------------
// (Argument errors are worded by the shared parser, host/args.hpp.)
constexpr const char *kExpectedType = "Expected %s, got %.200s";
constexpr const char *kTooManyValues = "too many values to unpack (expected %zd)";
constexpr const char *kNotEnoughValues = "not enough values to unpack (expected %zd, got %zd)";
constexpr const char *kNotIterable = "cannot unpack non-iterable %.200s object";
constexpr const char *kNotReached = "should not be reached";
constexpr const char *kNoneNotIterable = "'NoneType' object is not iterable";
constexpr const char *kScanWithoutOrder = "Scan without order: ";
constexpr const char *kIndexOutOfRange = "list index out of range";
constexpr const char *kNoPopitem = "dict.popitem not found";
constexpr const char *kCoordinatorNotInitialised =
    "CScanCoordinator.__init__() has not been called";
constexpr const char *kQueueNotInitialised = "_CScanQueue.__init__() has not been called";
constexpr const char *kReinit =
    "Module 'scancoordinator' has already been imported. Re-initialisation is not supported.";
constexpr const char *kInterpreterChange = "Interpreter change detected - this module can only be "
                                           "loaded into one interpreter per process.";

// ---- the idle loop's log -------------------------------------------------
constexpr const char *kEntering = "Entering _CB_DoIdleAnalysis()";
constexpr const char *kQuitting =
    "Returning False from _CB_DoIdleAnalysis because Ostrel in quitting";
constexpr const char *kEmpty = "Returning False from _CB_DoIdleAnalysis() because scan queue is "
                               "empty (not including waiting)";
constexpr const char *kNotEmpty =
    "Returning True from _CB_DoIdleAnalysis() because scan queue is not empty";
constexpr const char *kException =
    "Exception raised in _CB_DoIdleAnalysis(); implicitly returning None";
constexpr const char *kOutOfTime = "Out of time after whole file check";
constexpr const char *kLocIsNone = "loc is None in scan_item";
constexpr const char *kTooRecent = "Skipping scan because last scan is too recent: %r";
constexpr const char *kNotPython = "Removing scan because not python: %r";
constexpr const char *kChecking = "Checking whole files: %r";
constexpr const char *kScansDone = "__CheckWholeFiles scans_done_dict: %r";

// ---- the scans' log ------------------------------------------------------
constexpr const char *kStartScope = "starting primary scope scan: scope=%r, file=%r";
constexpr const char *kFinishScope = "finished primary scope scan: scope=%r, file=%r, changed=%s";
constexpr const char *kStartWhole = "Starting primary whole file scan: %r";
constexpr const char *kFinishWhole = "Finished primary whole file scan: %r";
constexpr const char *kStartSecondary = "Starting secondary whole file scan: %r";
constexpr const char *kFinishSecondary = "Finished secondary whole file scan: %r";

// ---- modification times ----------------------------------------------------
// Written to stdout, followed by the locations, when the remote agent aborts.
constexpr const char *kAbortMessage = "Skipping modtime processing due to remote agent abort:";

// ---- the queue dump (PrintScanQueues) --------------------------------------
constexpr const char *kWaitingForInspect = "Waiting for %zd remote files to be inspected";
constexpr const char *kWaitingForData = "Waiting for remote on %zd scans\n";

} // namespace scancoord::msg
