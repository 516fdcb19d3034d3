// CScanCoordinator: construction, the handlers it connects, shutdown, the
// suspend/resume counter and the idle callback's installation.
//
// Idle scheduling has two states: none scheduled (_fIdleProcId None) and
// scheduled.  Only _ScheduleIdle installs (and emits "scheduled"); only
// _CancelIdle, FlushQueue and the import-resolution handler remove (and emit
// "end").  The constructor's handlers are functions named on_<event>; each
// holds the coordinator, except on_external_mod, which is connected with a
// plain connect on an application-wide manager that outlives any project: it
// holds the coordinator weakly, so a destroyed coordinator can be freed while
// the connection stays in place.
#include "pysource/scancoordinator/coordinator.hpp"
#include "pysource/scancoordinator/scanqueue.hpp"
#include "host/analysis.hpp"
#include "host/args.hpp"
#include "host/anamgr.hpp"
#include "host/gui.hpp"
#include "host/hostmodules.hpp"
#include "host/infocache.hpp"
#include "host/logging.hpp"
#include "host/mainloop.hpp"
#include "host/objectmodel.hpp"
#include "host/remote.hpp"
#include "host/textcache.hpp"

namespace scancoord::co {

namespace {

namespace om = host::objectmodel;

// The order matters: ScheduleIdle emits index 0 ("scheduled"), CancelIdle and the
// import-resolution handler emit index 1 ("end"), and init registers all four in this order.
constexpr const char *kSignals[] = {"scheduled", "end", "scan-status-update", "modtimes-updated"};

// Any index other than 0 to 2 maps to "modtimes-updated".
Borrowed signal_name(int i) {
  switch (i) {
  case 0:
    return PY_NAME(kSignals[0]);
  case 1:
    return PY_NAME(kSignals[1]);
  case 2:
    return PY_NAME(kSignals[2]);
  default:
    return PY_NAME(kSignals[3]);
  }
}

// Handlers are plain functions, like closures over the coordinator: each is
// bound to a one-item tuple holding it (its "cell"), not to the coordinator
// itself, so it does not present itself as a method of the coordinator.
C *coord(PyObject *cell) { return reinterpret_cast<C *>(PyTuple_GET_ITEM(cell, 0)); }

// ---- handlers made by the constructor ------------------------------------

PyObject *on_mod_cache_suspend(PyObject *self, PyObject *) {
  // While fWaitingForRemote is set, DoScans returns immediately, so idle slices do no scanning.
  coord(self)->f.fWaitingForRemote = true;
  Py_RETURN_NONE;
}

// Clears the flag so the next idle slice scans again; it does not schedule an idle callback
// itself.
PyObject *on_mod_cache_unsuspend(PyObject *self, PyObject *) {
  coord(self)->f.fWaitingForRemote = false;
  Py_RETURN_NONE;
}

// Clears the last-scan record of the modified analysis's location through ClearLastScanInfo, which
// takes a one-item list.
PyObject *on_modified(PyObject *self,
                      PyObject *ana){PY_GUARD(nullptr,
                                              {
                                                Ref loc = host::analysis::Location(Borrowed(ana));
                                                Ref locs = py::check(PyList_New(1));
                                                PyList_SET_ITEM(locs.get(), 0, loc.release());
                                                call::ClearLastScanInfo(coord(self), locs);
                                                Py_RETURN_NONE;
                                              })}

// The cell holds a weak reference; once the coordinator is gone the handler returns None, so the
// permanent connection does no harm. mod_dict is turned into a set of its keys. Dropping those
// locations from _fLastScanCompleted means DoScans no longer skips them for having been scanned
// within kMinRescanInterval.
PyObject *on_external_mod(PyObject *cell, PyObject *args){
    PY_GUARD(nullptr,
             {
               PyObject *savable_mgr, *mod_dict;
               if (!PyArg_UnpackTuple(args, "on_external_mod", 2, 2, &savable_mgr, &mod_dict))
                 return nullptr;
               Ref self = Ref::borrow(PyWeakref_GetObject(PyTuple_GET_ITEM(cell, 0)));
               if (!self || self.is_none())
                 Py_RETURN_NONE; // the coordinator is gone
               Ref changed = py::check(PySet_New(mod_dict));
               Ref last = reinterpret_cast<C *>(self.get())->f._fLastScanCompleted;
               py::for_each(changed, [&](Borrowed loc) {
                 // Only locations present in the table are deleted; the others are ignored.
                 if (py::dict_contains(last, loc))
                   py::dict_del(last, loc);
               });
               Py_RETURN_NONE;
             })}

// Only the first positional argument is used; any others are ignored. A call with no arguments
// raises TypeError.
PyObject *on_buffer_change(PyObject *self, PyObject *args){
    PY_GUARD(nullptr,
             {
               if (PyTuple_GET_SIZE(args) < 1) {
                 PyErr_Format(PyExc_TypeError, pyargs::msg::kArgCount, "on_buffer_change",
                              "at least", static_cast<Py_ssize_t>(1), "", PyTuple_GET_SIZE(args));
                 return nullptr;
               }
               Ref loc = host::analysis::Location(Borrowed(PyTuple_GET_ITEM(args, 0)));
               Ref last = coord(self)->f._fLastScanCompleted;
               if (py::dict_contains(last, loc))
                 py::dict_del(last, loc);
               Py_RETURN_NONE;
             })}

// A null field is tolerated. A failing clear returns nullptr with the Python error still set.
PyObject *on_server_changed(PyObject *self, PyObject *) {
  PyObject *ready = coord(self)->f._fRemoteLocationsReady.get();
  if (ready && PySet_Clear(ready) < 0)
    return nullptr;
  Py_RETURN_NONE;
}

// With an empty Python path, a scheduled idle callback is removed and "end" is emitted, matching
// ScheduleIdle's refusal to install in that case. Otherwise idle is scheduled when the queue has
// work, and ScheduleIdle still returns early if idle is suspended or already scheduled.
PyObject *on_import_resolution_changed(PyObject *self, PyObject *){
    PY_GUARD(nullptr,
             {
               C *c = coord(self);
               if (host::anamgr::PythonPathLength(c->f.fAnaMgr) == 0) {
                 if (c->f._fIdleProcId && !c->f._fIdleProcId.is_none()) {
                   host::mainloop::idle_remove(c->f._fIdleProcId);
                   c->f._fIdleProcId = Ref::none();
                   om::emit(self_of(c), signal_name(1));
                 }
               } else if (!sq::Empty(queue(c), true)) {
                 call::ScheduleIdle(c);
               }
               Py_RETURN_NONE;
             })}

// The flags match how each handler is called: handlers wrapped in NoArgCallback take no arguments,
// on_modified takes the analysis, and the two content handlers take a tuple.
PyMethodDef def_on_mod_cache_suspend = {
  "on_mod_cache_suspend",
  on_mod_cache_suspend,
  METH_NOARGS,
  nullptr
};
PyMethodDef def_on_mod_cache_unsuspend = {"on_mod_cache_unsuspend", on_mod_cache_unsuspend,
                                          METH_NOARGS, nullptr};
PyMethodDef def_on_modified = {"on_modified", on_modified, METH_O, nullptr};
PyMethodDef def_on_external_mod = {"on_external_mod", on_external_mod, METH_VARARGS, nullptr};
PyMethodDef def_on_buffer_change = {"on_buffer_change", on_buffer_change, METH_VARARGS, nullptr};
PyMethodDef def_on_server_changed = {"on_server_changed", on_server_changed, METH_NOARGS, nullptr};
PyMethodDef def_on_import_resolution_changed = {"on_import_resolution_changed",
                                                on_import_resolution_changed, METH_NOARGS, nullptr};

// The cell tuple keeps bound_to alive for as long as the function lives. For on_external_mod,
// bound_to is a weak reference, so only the weak reference is kept.
Ref handler(PyMethodDef *def, Borrowed bound_to) {
  Ref cell = py::check(PyTuple_Pack(1, bound_to.get()));
  return py::check(PyCFunction_NewEx(def, cell.get(), nullptr));
}

} // namespace

// Raises RuntimeError until init has created the scan queue; destroy_impl uses the same field to
// tell whether construction got that far.
ScanQueueObject *queue(C *c) {
  if (!c->f._fScanQueue) {
    PyErr_SetString(PyExc_RuntimeError, msg::kCoordinatorNotInitialised);
    py::throw_error();
  }
  return as_scan_queue(c->f._fScanQueue.get());
}

// The base is initialised first so the four signals exist before anything is connected. The
// collaborators come before the queue because the queue is built from the analysis manager's
// location data cache.
void init(C *c, Borrowed idle_priority, Borrowed ana_mgr) {
  auto &f = c->f;
  Borrowed self = self_of(c);
  // 1. the base, with the signals this object emits
  {
    Ref signals = py::check(PyTuple_New(4));
    for (int i = 0; i < 4; ++i)
      PyTuple_SET_ITEM(signals.get(), i, signal_name(i).ref().release());
    om::base_init(self, signals);
  }
  // 2. collaborators
  f.fAnaMgr = ana_mgr.ref();
  {
    // A None info cache is accepted; any other value must be a CInfoCache, or TypeError is raised.
    Ref info_cache = host::anamgr::InfoCache(ana_mgr);
    if (!info_cache.is_none()) {
      Ref cls = host::infocache::InfoCacheClass();
      int ok = PyObject_IsInstance(info_cache.get(), cls.get());
      if (ok < 0)
        py::throw_error();
      if (!ok) {
        PyErr_Format(PyExc_TypeError, msg::kExpectedType, "CInfoCache",
                     Py_TYPE(info_cache.get())->tp_name);
        py::throw_error();
      }
    }
    f._fInfoCache = info_cache;
  }
  f._fInferenceEngine = host::anamgr::InferenceEngine(ana_mgr);
  f.fPrefMgr = host::gui::PrefMgr(host::gui::GetSingletons());
  f.fCacheMgr = host::gui::CacheMgr(host::gui::GetSingletons());
  f.fSingletons = host::gui::GetSingletons();
  // A suspend count of 0 lets ScheduleIdle install the callback.
  f._fIdleScanSuspendCount = 0;
  // 3. the scan queue
  {
    Ref data_cache = host::anamgr::LocationDataCache(f.fAnaMgr);
    // The queue's "locations added" connection lasts only as long as the coordinator does.
    f._fScanQueue =
        py::call(Borrowed(reinterpret_cast<PyObject *>(state->ScanQueueType)), data_cache);
    Ref cb = py::getattr(self, PY_NAME("_CB_QueueLocationsAdded"));
    om::connect_while_alive(f._fScanQueue, host::names().locations_added, cb, self);
  }
  // 4. the remaining fields
  f.fActiveLoc = Ref::none();
  f.fActivePrimaryWholeFileScanners = py::new_dict();
  f.fActivePrimarySingleScopeScanners = py::new_dict();
  f.fActiveSecondaryWholeFileScanners = py::new_dict();
  f.fActiveSecondarySingleScopeScanners = py::new_dict();
  f._fIncompleteScansByLoc =
      py::call(state->defaultdict, Borrowed(reinterpret_cast<PyObject *>(&PySet_Type)));
  f._fCompletedScanCount = py::new_dict();
  f._fIdleProcId = Ref::none();
  f._fMTimeAtLastWholeFileCheck = py::new_dict();
  // The priority is converted once; ScheduleIdle makes a new int from it each time it installs the
  // callback.
  f.fIdlePriority = as_int64(idle_priority);
  f.fCompletedLocs = py::new_set();
  f.fStatusTimeout = Ref::none();
  f._fLastScanCompleted = py::new_dict();
  f.fQuitting = false;
  f._fAllBasicModuleQueued = false;
  f._fAnalyzeFoundImports = true;
  f._fRemoteLocationsReady = py::new_set();
  f._fActiveScanNowTriples = py::new_set();
  f._fPendingScanNowTriples = py::new_set();
  f.fActiveScanItem = Ref::none();
  // DoSingleScan reads this table with _PyDict_GetItem_KnownHash, which skips defaultdict's
  // missing-key default, so it starts a new count from state->one itself.
  f._fScanTripleCompletedCount = py::call(state->defaultdict, state->int_type);
  f.fLog = host::logging::NewLogger(PY_NAME("IdleAnalysis"));
  // -1.0 means no idle run is active. CB_DoIdleAnalysis sets both fields on its first slice and
  // resets the start time to -1 when all queues are empty.
  f._fActiveIdleStart = -1.0;
  f._fLastLogQueue = -1.0;
  f.fWaitingForRemote = false;
  f._fIdleToWriteToDatabase = Ref::none();
  // 5. connections
  {
    Ref mod_file_cache = host::anamgr::ModFileCache(host::anamgr::AnalysisFactory(ana_mgr));
    Ref cb = host::mainloop::NoArgCallback(handler(&def_on_mod_cache_suspend, self));
    om::connect_while_alive(mod_file_cache, PY_NAME("suspend"), cb, self);
    cb = host::mainloop::NoArgCallback(handler(&def_on_mod_cache_unsuspend, self));
    om::connect_while_alive(mod_file_cache, PY_NAME("unsuspend"), cb, self);
  }
  Ref analysis_cls = host::analysis::AnalysisClass();
  om::class_connect_while_alive(analysis_cls, PY_NAME("modified"), handler(&def_on_modified, self),
                                self);
  {
    Ref savable_mgr = host::gui::SavableMgr(f.fSingletons);
    Ref weak_self = py::check(PyWeakref_NewRef(self.get(), nullptr));
    // Uses plain connect rather than connect_while_alive, so this connection is never removed; the
    // handler tolerates a dead referent.
    om::connect(savable_mgr, PY_NAME("external-files-changed"),
                handler(&def_on_external_mod, weak_self));
  }
  om::class_connect_while_alive(host::textcache::TextCacheClass(), PY_NAME("text-modified"),
                                handler(&def_on_buffer_change, self), self);
  om::class_connect_while_alive(analysis_cls, PY_NAME("active-edit-lineno-changed"),
                                py::getattr(self, PY_NAME("_CB_ActiveEditLinenoChanged")), self);
  // Both server-manager classes share the handler, but each gets its own callback object. Both
  // connections exist only when remote support is available.
  if (host::remote::Available()) {
    host::remote::ServerManagers managers = host::remote::ServerManagerClasses();
    Ref cb = host::mainloop::NoArgCallback(handler(&def_on_server_changed, self));
    om::class_connect_while_alive(managers.remote_servers, PY_NAME("server-stopped"), cb, self);
    cb = host::mainloop::NoArgCallback(handler(&def_on_server_changed, self));
    om::class_connect_while_alive(managers.container_inspectors, PY_NAME("server-stopped"), cb,
                                  self);
  }
  host::infocache::ConnectNeedsScanAdded(f._fInfoCache,
                                         py::getattr(self, PY_NAME("_CB_NeedsScanAdded")));
  {
    // Unlike most connections here, this uses plain connect, and its cell holds the coordinator
    // strongly.
    Ref cb = host::mainloop::NoArgCallback(handler(&def_on_import_resolution_changed, self));
    om::connect(host::anamgr::AnalysisFactory(f.fAnaMgr), PY_NAME("import-resolution-changed"), cb);
  }
  // 6.
  f._fLocsQueuedInHelper = py::new_set();
  f._fHelperCallbackObjConnected = Ref::none();
}

// Only sets the flag; CB_DoIdleAnalysis checks it first and returns False without scanning.
void Quitting(C *c) { c->f.fQuitting = true; }

// The idle callback is cancelled and the status timeout removed before the queue is destroyed, so
// no callback runs against a destroyed queue.
void destroy_impl(C *c) {
  if (!c->f._fScanQueue)
    return; // never constructed: nothing of ours to release
  call::CancelIdle(c);
  if (c->f.fStatusTimeout && !c->f.fStatusTimeout.is_none())
    host::mainloop::timeout_remove(c->f.fStatusTimeout);
  om::destroy(c->f._fScanQueue);
}

// Suspensions nest: two suspends need two resumes. Cancelling emits "end" only if a callback was
// scheduled.
void SuspendIdleScans(C *c) {
  c->f._fIdleScanSuspendCount += 1;
  call::CancelIdle(c);
}

// Scheduling resumes only when the count returns to 0 and work is queued. After two suspends and
// one resume, the count is 1 and nothing is scheduled.
void ResumeIdleScans(C *c) {
  c->f._fIdleScanSuspendCount -= 1;
  if (c->f._fIdleScanSuspendCount == 0 && !call::QueuesEmpty(c, false))
    call::ScheduleIdle(c);
}

// Returns early while idle is suspended, while a callback is already installed, or while the
// Python path is empty. CB_DoIdleAnalysis clears _fIdleProcId when the queue empties or an
// exception escapes, which lets a later call here install it again.
void ScheduleIdle(C *c) {
  auto &f = c->f;
  if (f._fIdleScanSuspendCount != 0 || !(f._fIdleProcId.is_none() || !f._fIdleProcId))
    return;
  if (host::anamgr::PythonPathLength(f.fAnaMgr) == 0)
    return;
  Ref cb = py::getattr(self_of(c), PY_NAME("_CB_DoIdleAnalysis"));
  Ref prio = py::integer(f.fIdlePriority);
  f._fIdleProcId = host::mainloop::idle_add(cb, prio);
  om::emit(self_of(c), signal_name(0));
}

void CancelIdle(C *c) {
  auto &f = c->f;
  if (!f._fIdleProcId || f._fIdleProcId.is_none())
    return;
  // The id is held locally so it stays alive through idle_remove; "end" is emitted only after the
  // field is cleared.
  Ref id = f._fIdleProcId;
  host::mainloop::idle_remove(id);
  f._fIdleProcId = Ref::none();
  om::emit(self_of(c), signal_name(1));
}

} // namespace scancoord::co
