// CScanCoordinator: scan execution.
//
// Each of the four scan methods runs at most one slice of one scan: exactly
// one Scan(deadline) call on the scanner kept in its active dictionary
// (created on first use, so a scan that needs several slices is resumed by
// the same scanner), then, when the scanner reports it finished or gave up,
// the entry is removed, the scanner destroyed and the follow-up work queued
// in the same call.  True means "not finished": the item stays queued (or
// parked while a primary scanner waits for data); False means done.
#include "pysource/scancoordinator/coordinator.hpp"
#include "pysource/scancoordinator/scanqueue.hpp"
#include "host/analysis.hpp"
#include "host/anamgr.hpp"
#include "host/gui.hpp"
#include "host/hostmodules.hpp"
#include "host/infocache.hpp"
#include "host/locations.hpp"
#include "host/logging.hpp"
#include "host/objectmodel.hpp"
#include "host/scanners.hpp"
#include "host/symbolinfo.hpp"

namespace scancoord::co {

namespace {

// These classify a scanner's status. Any status other than the three recognised values counts as
// Unfinished.
enum class Outcome { Waiting, Unfinished, Finished, Abandoned };

Outcome run_slice(Borrowed scanner, double deadline) {
  // The deadline is passed to Scan wrapped as a host snapshot float; run_slice performs exactly
  // one Scan call.
  Ref end = host::Snapshot::floating(deadline);
  Ref st = host::scanners::Scan(scanner, end);
  if (py::eq(st, host::scanners::WaitingForData()))
    return Outcome::Waiting;
  if (py::eq(st, host::scanners::FinishedScanning()))
    return Outcome::Finished;
  if (py::eq(st, host::scanners::ScanAbandoned()))
    return Outcome::Abandoned;
  return Outcome::Unfinished;
}

// d.pop(key, None): one lookup.
void dict_discard(Borrowed d, Borrowed key) {
  // The popped value, or None for a missing key, is discarded, so removing an absent key is not an
  // error.
  Ref dropped = py::check(_PyDict_Pop(d.get(), key.get(), Py_None));
}

// self._fIncompleteScansByLoc[loc]: the location's set, created when missing.
// The field is a defaultdict(set); while it still is exactly that, a missing
// set is made and stored here, as its __missing__ would.
Ref incomplete_set(C *c, Borrowed loc) {
  Borrowed d = c->f._fIncompleteScansByLoc;
  // Only the exact defaultdict type takes the fast path; subclasses and other mappings use
  // PyObject_GetItem below.
  if (Py_TYPE(d.get()) == reinterpret_cast<PyTypeObject *>(state->defaultdict.get())) {
    // The hash is computed once and reused for both the lookup and the insert.
    const Py_hash_t h = py::hash(loc);
    PyObject *v = _PyDict_GetItem_KnownHash(d.get(), loc.get(), h);
    if (v)
      return Ref::borrow(v);
    // A null result without a pending error just means the key is missing.
    if (PyErr_Occurred())
      py::throw_error();
    Ref factory = py::getattr(d, PY_NAME("default_factory"));
    // The set is built here only when default_factory is exactly `set`. Any other factory is
    // handled by the mapping's own lookup below.
    if (factory.get() == reinterpret_cast<PyObject *>(&PySet_Type)) {
      Ref s = py::new_set();
      py::check_int(_PyDict_SetItem_KnownHash(d.get(), loc.get(), s.get(), h));
      return s;
    }
  }
  return py::check(PyObject_GetItem(d.get(), loc.get()));
}

} // namespace

// The mask 0b1101 has bits 0, 2 and 3 set, matching the three item fields read below. The same
// scanner persists in fActivePrimaryWholeFileScanners across slices until it finishes or is
// abandoned.
bool DoPrimaryWholeFileScan(C *c, Borrowed scan_item, double deadline) {
  auto &f = c->f;
  Ref ana_mgr = host::gui::AnalysisMgr(f.fSingletons);
  const ItemFields fields(scan_item, 0b1101);
  const Borrowed loc = fields[0], scan_name = fields[2], priority = fields[3];
  Ref active = f.fActivePrimaryWholeFileScanners;
  Ref scanner = py::dict_get(active, loc);
  if (!scanner) {
    // The new scanner is given the location's incomplete-scope set, which is created if missing.
    // After the scan finishes, that set's size decides below whether the entry is dropped.
    Ref incomplete = incomplete_set(c, loc);
    scanner = host::scanners::NewPrimary(host::scanners::PrimaryKind::WholeFile, loc, scan_name,
                                         incomplete, f.fLog);
    py::dict_set(active, loc, scanner);
    host::logging::write(f.fLog, PY_NAME(msg::kStartWhole), loc);
  }
  const Outcome out = run_slice(scanner, deadline);
  // While the scanner waits for data, the item is parked through WaitForScannerToBeReady.
  // Returning true keeps it in the queue.
  if (out == Outcome::Waiting) {
    call::WaitForScannerToBeReady(c, scanner, scan_item);
    return true;
  }
  if (out == Outcome::Unfinished)
    return true;
  // Finished and abandoned scans both log, leave the active dict and are destroyed. Only a
  // finished scan goes on to queue follow-up work.
  host::logging::write(f.fLog, PY_NAME(msg::kFinishWhole), loc);
  dict_discard(active, loc);
  host::objectmodel::destroy(scanner);
  if (out == Outcome::Abandoned)
    return false;

  Ref incomplete = py::dict_get(f._fIncompleteScansByLoc, loc);
  if (incomplete) {
    const Py_ssize_t n = PyObject_Size(incomplete.get());
    if (n < 0)
      py::throw_error();
    // An emptied incomplete set is removed so the location no longer has an entry in
    // _fIncompleteScansByLoc.
    if (n == 0)
      dict_discard(f._fIncompleteScansByLoc, loc);
  }

  Ref locs = py::check(PyList_New(1));
  PyList_SET_ITEM(locs.get(), 0, Ref(loc).release());
  Ref imported = py::new_list();
  // The last element of each import record for this file is collected. Those names are queued
  // relative to the file's parent directory at the item's priority.
  py::for_each(host::infocache::GetAllImports(f._fInfoCache, locs), [&](Borrowed rec) {
    Ref last = py::check(PySequence_GetItem(rec.get(), -1));
    py::list_append(imported, last);
  });
  Ref dirloc = host::locations::GetParentDir(loc);
  call::AddImportEquivsToQueue(c, imported, dirloc, priority);

  Ref factory = host::anamgr::AnalysisFactory(ana_mgr);
  Ref sec = host::anamgr::GetSecondaryLocations(factory, loc);
  // Secondary locations reported by the analysis factory are queued for whole-file primary scans
  // at the same priority.
  if (py::truth(sec)) {
    Ref pairs = py::new_list();
    py::for_each(sec, [&](Borrowed l) {
      py::list_append(pairs, py::check(PyTuple_Pack(2, l.get(), state->kWildcardScope.get())));
    });
    call::AddPairsToPrimaryQueue(c, pairs, Borrowed(Py_True), priority);
  }
  // The file itself is then offered to the secondary queue. AddPairToSecondaryQueue drops it if
  // the info cache does not want it.
  call::AddPairToSecondaryQueue(c, loc, state->kWildcardScope, Borrowed(Py_True), priority);
  return false;
}

// The mask 0b1011 selects fields 0, 1 and 3. Instance scopes are never scanned here: they are
// assembled from cached information, and the item counts as done.
bool DoPrimarySingleScopeScan(C *c, Borrowed scan_item, double deadline) {
  auto &f = c->f;
  const ItemFields fields(scan_item, 0b1011);
  const Borrowed loc = fields[0], scope = fields[1], priority = fields[3];
  if (host::symbolinfo::IsInstanceScope(scope)) {
    call::BuildInstanceScopeNoScanning(c, loc, scope, deadline);
    return false;
  }
  // Scanners are keyed by (location, scope), so several scopes of one file can each keep their own
  // resumable scanner.
  Ref key = py::check(PyTuple_Pack(2, loc.get(), scope.get()));
  Ref active = f.fActivePrimarySingleScopeScanners;
  Ref scanner = py::dict_get(active, key);
  if (!scanner) {
    // When an analysis already exists for the location, it is refreshed from the cache before the
    // scanner is created.
    Ref ana = call::GetAnalysis(c, loc, false);
    if (has(ana))
      host::analysis::UpdateFromCache(ana);
    Ref incomplete = incomplete_set(c, loc);
    scanner = host::scanners::NewPrimary(host::scanners::PrimaryKind::SingleScope, loc, scope,
                                         incomplete, f.fLog);
    py::dict_set(active, key, scanner);
    host::logging::write(f.fLog, PY_NAME(msg::kStartScope), scope, loc);
  }
  const Outcome out = run_slice(scanner, deadline);
  if (out == Outcome::Waiting) {
    call::WaitForScannerToBeReady(c, scanner, scan_item);
    return true;
  }
  if (out == Outcome::Unfinished)
    return true;
  // Abandoned scans also reach this point. Like finished ones, they are removed and then asked to
  // save to the info cache.
  dict_discard(active, key);
  Ref changed = host::scanners::SaveToInfoCacheChanged(scanner);
  host::logging::write(f.fLog, PY_NAME(msg::kFinishScope), scope, loc, changed);
  // If saving changed nothing in the info cache, no follow-up work is queued.
  if (!py::truth(changed)) {
    host::objectmodel::destroy(scanner);
    return false;
  }
  // Import equivalents of the new information.
  Ref imported = py::new_list();
  Ref info = host::scanners::Info(scanner);
  if (!info.is_none()) {
    Ref import_prefix = host::symbolinfo::ImportPrefix();
    Ref from_prefix = host::symbolinfo::FromImportPrefix();
    Ref values = host::infocache::TypeEquivValues(info);
    py::for_each(values, [&](Borrowed value) {
      // Each type-equivalence value is split on ";" outside nesting, with the separator built to
      // match the value's type. Parts starting with an import or from-import prefix are kept.
      py::for_each(host::symbolinfo::NonNestedSplit(value, like(value, ";")), [&](Borrowed part) {
        if (starts_with(part, import_prefix) || starts_with(part, from_prefix))
          py::list_append(imported, part);
      });
    });
  }
  if (PyList_GET_SIZE(imported.get()) != 0) {
    Ref dirloc = host::locations::GetParentDir(loc);
    call::AddImportEquivsToQueue(c, imported, dirloc, priority);
  }
  // The same scope is offered for a secondary scan with first False and no priority, so
  // resolve_priority applies its fallback rule.
  call::AddPairToSecondaryQueue(c, loc, scope, Borrowed(Py_False), Borrowed(Py_None));
  Ref scope_def = host::scanners::ScopeDef(scanner);
  if (!scope_def.is_none()) {
    Ref inst = Ref::none();
    // A class definition queues its own instance scope. A definition inside a class queues the
    // instance scope of its parent scope. For example, scope "Foo.bar" yields the instance name
    // for "Foo".
    if (host::scanners::IsClassDef(scope_def)) {
      inst = host::symbolinfo::GetInstanceNameForClass(scope);
    } else if (host::scanners::InsideClass(scanner)) {
      Ref parent = host::symbolinfo::ParentScopeName(scope);
      inst = host::symbolinfo::GetInstanceNameForClass(parent);
    }
    if (!inst.is_none())
      call::AddPairsToPrimaryQueue(c, one_pair_list(loc, inst), Borrowed(Py_True),
                                   Borrowed(Py_None));
  }
  host::objectmodel::destroy(scanner);
  return false;
}

// The mask 0b0101 selects fields 0 and 2. Any scanner kept here, whether found or new, must be an
// instance of the scanner base class, or a TypeError is raised.
bool DoSecondaryWholeFileScan(C *c, Borrowed scan_item, double deadline) {
  auto &f = c->f;
  const ItemFields fields(scan_item, 0b0101);
  const Borrowed loc = fields[0], scan_name = fields[2];
  if (!host::infocache::WantsSecondaryScan(f._fInfoCache, loc))
    return false;
  Ref base = host::scanners::ScannerClass();
  auto require_scanner = [&](const Ref &s) {
    int ok = PyObject_IsInstance(s.get(), base.get());
    if (ok < 0)
      py::throw_error();
    if (!ok) {
      PyErr_Format(PyExc_TypeError, msg::kExpectedType, "CScanner", Py_TYPE(s.get())->tp_name);
      py::throw_error();
    }
  };
  Ref active = f.fActiveSecondaryWholeFileScanners;
  Ref scanner = py::dict_get(active, loc);
  // An entry stored as None is treated like a missing one and replaced by a new scanner.
  if (scanner && !scanner.is_none()) {
    require_scanner(scanner);
  } else {
    scanner = host::scanners::NewWholeFileSecondary(loc, scan_name, f.fLog);
    require_scanner(scanner);
    py::dict_set(active, loc, scanner);
    host::logging::write(f.fLog, PY_NAME(msg::kStartSecondary), loc);
  }
  const Outcome out = run_slice(scanner, deadline);
  // Waiting for data is not parked here. It counts as unfinished, so the item just stays queued.
  if (out != Outcome::Finished && out != Outcome::Abandoned)
    return true;
  host::logging::write(f.fLog, PY_NAME(msg::kFinishSecondary), loc);
  dict_discard(active, loc);
  host::objectmodel::destroy(scanner);
  return false;
}

// Nothing is scanned when the info cache does not want the location or has no info for this scope;
// both cases count as done.
bool DoSecondarySingleScopeScan(C *c, Borrowed loc, Borrowed scope_name, double deadline) {
  auto &f = c->f;
  if (!host::infocache::WantsSecondaryScan(f._fInfoCache, loc))
    return false;
  Ref info = host::infocache::GetScopeInfo(f._fInfoCache, loc, scope_name);
  if (info.is_none())
    return false;
  Ref key = py::check(PyTuple_Pack(2, loc.get(), scope_name.get()));
  Ref active = f.fActiveSecondarySingleScopeScanners;
  Ref scanner = py::dict_get(active, key);
  if (!scanner) {
    scanner = host::scanners::NewSingleScopeSecondary(info, f.fLog, f.fAnaMgr);
    py::dict_set(active, key, scanner);
  }
  const Outcome out = run_slice(scanner, deadline);
  if (out != Outcome::Finished && out != Outcome::Abandoned)
    return true;
  // Unlike the other scan methods, this one writes no log entries and destroys the scanner before
  // removing it from the active dict.
  host::objectmodel::destroy(scanner);
  dict_discard(active, key);
  return false;
}

namespace {

// cb_state_change(scanner): bound to the cell (coordinator, scan item, [id]).
PyObject *cb_state_change(PyObject *cell, PyObject *scanner){
    // The cell is (coordinator, scan item, one-element holder list). On a state change the item
    // leaves the waiting state and idle is rescheduled. The scanner is then disconnected using the
    // id stored in the holder; while that id is still None, no disconnect happens.
    PY_GUARD(nullptr,
             {
               C *c = reinterpret_cast<C *>(PyTuple_GET_ITEM(cell, 0));
               Borrowed item(PyTuple_GET_ITEM(cell, 1));
               Borrowed holder(PyTuple_GET_ITEM(cell, 2));
               sq::FinishedWaitingForData(queue(c), item);
               call::ScheduleIdle(c);
               Ref id = Ref::borrow(PyList_GET_ITEM(holder.get(), 0));
               if (!id.is_none())
                 host::objectmodel::disconnect(Borrowed(scanner), id);
               Py_RETURN_NONE;
             })}

// METH_O delivers the scanner as the single argument, and PyCFunction_NewEx supplies the cell as
// `self`.
PyMethodDef def_cb_state_change = {
  "cb_state_change",
  cb_state_change,
  METH_O,
  nullptr
};

} // namespace

void WaitForScannerToBeReady(C *c, Borrowed scanner, Borrowed scan_item) {
  // The item is marked as waiting before the callback is connected.
  sq::StartWaitingForData(queue(c), scan_item);
  // The holder starts as [None] because the connection id exists only after ConnectStateChanged
  // returns, while the callback needs it. It is filled in afterwards.
  Ref holder = py::check(PyList_New(1));
  PyList_SET_ITEM(holder.get(), 0, Ref::none().release());
  Ref cell = py::check(PyTuple_Pack(3, self_of(c).get(), scan_item.get(), holder.get()));
  Ref cb = py::check(PyCFunction_NewEx(&def_cb_state_change, cell.get(), nullptr));
  Ref id = host::scanners::ConnectStateChanged(scanner, cb, self_of(c));
  py::check_int(PyList_SetItem(holder.get(), 0, id.release()));
}

} // namespace scancoord::co
