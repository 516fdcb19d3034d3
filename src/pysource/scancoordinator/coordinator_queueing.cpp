// CScanCoordinator: the queueing interface.  Requests to scan pairs become
// scan-queue calls under the primary or the secondary scan name (both read
// from the analysis manager at each call, never cached); whole-file primary
// work of local, unopened files may go to the helper process instead; every
// operation that hands pairs to the queue ends by scheduling the idle
// callback.
//
// Priority rule: an explicit priority is used as given; otherwise the active
// scan's priority while a scan runs, else interactive when `first` is true
// and background when it is not.
#include "pysource/scancoordinator/coordinator.hpp"
#include "pysource/scancoordinator/scanqueue.hpp"
#include "host/analysis.hpp"
#include "host/anamgr.hpp"
#include "host/cachemgr.hpp"
#include "host/gui.hpp"
#include "host/helperprocess.hpp"
#include "host/hostmodules.hpp"
#include "host/infocache.hpp"
#include "host/locations.hpp"
#include "host/mainloop.hpp"
#include "host/mime.hpp"
#include "host/objectmodel.hpp"
#include "host/scanners.hpp"

namespace scancoord::co {

namespace {

// Priority comes from the first of three sources that applies: an explicit non-None priority, then
// field 3 of the active scan item, then the `first` flag. For example, with priority None, no
// active item and first False, the result is the background priority.
Ref resolve_priority(C *c, Borrowed first, Borrowed priority) {
  if (priority && !priority.is_none())
    return priority.ref();
  if (has(c->f.fActiveScanItem))
    return item_field(c->f.fActiveScanItem, 3);
  // A null `first` counts as true, so callers that omit it get interactive priority.
  const bool f = first ? py::truth(first) : true;
  return state->priorities[f ? kInteractivePriority : kBackgroundPriority];
}

} // namespace

// When a helper proxy exists, the pairs are split by CanSendToHelperProcess. Helper pairs are
// forwarded and their locations recorded. Only the local remainder reaches the scan queue, under
// the primary name, with the resolved priority.
void AddPairsToPrimaryQueue(C *c, Borrowed pairs, Borrowed first, Borrowed priority) {
  Ref ana = c->f.fAnaMgr;
  Ref proxy = host::anamgr::HelperProcessProxy(ana);
  Ref to_add = pairs.ref();
  if (!proxy.is_none()) {
    Ref helper = py::new_list(), local = py::new_list();
    py::for_each(pairs, [&](Borrowed p) {
      Ref parts[2];
      unpack(p, 2, parts);
      // Each pair must unpack to exactly two items, a location and a scope; anything else raises
      // from unpack.
      py::list_append(call::CanSendToHelperProcess(c, parts[0], parts[1]) ? helper : local, p);
    });
    if (PyList_GET_SIZE(helper.get()) != 0) {
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(helper.get()); ++i) {
        // Element 0 of each helper pair is its location. Recording it in _fLocsQueuedInHelper
        // keeps QueuesEmpty false while the helper holds that work.
        Ref loc = py::check(PySequence_GetItem(PyList_GET_ITEM(helper.get(), i), 0));
        py::set_add(c->f._fLocsQueuedInHelper, loc);
      }
      // The helper receives the caller's `first`, or True when none was given; `priority` is not
      // forwarded.
      host::helperprocess::AddPairsToPrimaryQueue(proxy, helper, first ? first : Borrowed(Py_True));
    }
    // If every pair went to the helper, the method returns here, before ScheduleIdle.
    if (PyList_GET_SIZE(local.get()) == 0)
      return;
    to_add = local;
  }
  // The priority is resolved only for the locally queued pairs. Helper work never consults the
  // active scan item.
  Ref prio = resolve_priority(c, first, priority);
  sq::AddScanPairs(queue(c), to_add, host::anamgr::PrimaryScanName(ana), prio, true);
  call::ScheduleIdle(c);
}

// Pairs whose location the info cache does not want secondary-scanned are dropped. If none remain,
// nothing is queued and the idle callback is not scheduled.
void AddPairsToSecondaryQueue(C *c, Borrowed pairs, Borrowed first, Borrowed priority) {
  Ref kept = py::new_list();
  py::for_each(pairs, [&](Borrowed p) {
    Ref parts[2];
    unpack(p, 2, parts);
    if (host::infocache::WantsSecondaryScan(c->f._fInfoCache, parts[0]))
      py::list_append(kept, p);
  });
  if (PyList_GET_SIZE(kept.get()) == 0)
    return;
  Ref prio = resolve_priority(c, first, priority);
  sq::AddScanPairs(queue(c), kept, host::anamgr::SecondaryScanName(c->f.fAnaMgr), prio, false);
  call::ScheduleIdle(c);
}

// This is the single-pair form of AddPairsToSecondaryQueue, with the same info-cache filter and
// the same early return.
void AddPairToSecondaryQueue(C *c, Borrowed loc, Borrowed scope, Borrowed first,
                             Borrowed priority) {
  if (!host::infocache::WantsSecondaryScan(c->f._fInfoCache, loc))
    return;
  Ref prio = resolve_priority(c, first, priority);
  sq::AddScanPair(queue(c), loc, scope, host::anamgr::SecondaryScanName(c->f.fAnaMgr), prio, false);
  call::ScheduleIdle(c);
}

// Each element is a (location, scope, scan name) triple. Triples whose scan name is neither the
// primary nor the secondary name are dropped silently. Secondary pairs are queued before primary
// ones, both with first True and no explicit priority.
void AddNeedsScanSetToQueues(C *c, Borrowed needs_scan_set) {
  Ref primary = py::new_list(), secondary = py::new_list();
  py::for_each(needs_scan_set, [&](Borrowed triple) {
    Ref t[3];
    unpack(triple, 3, t);
    if (py::eq(t[2], host::anamgr::PrimaryScanName(c->f.fAnaMgr))) {
      Ref scope = t[1];
      // A primary request for a file with no cache buffer is widened to a whole-file scan. For
      // example, (loc, "Foo", primary) becomes (loc, wildcard). That wildcard scope is what lets
      // CanSendToHelperProcess route the pair to the helper.
      if (!py::truth(host::cachemgr::DoesCacheBufferExist(c->f.fCacheMgr, t[0])))
        scope = state->kWildcardScope;
      py::list_append(primary, tuple_of(t[0], scope));
    } else if (py::eq(t[2], host::anamgr::SecondaryScanName(c->f.fAnaMgr))) {
      py::list_append(secondary, tuple_of(t[0], t[1]));
    }
  });
  if (PyList_GET_SIZE(secondary.get()) != 0)
    call::AddPairsToSecondaryQueue(c, secondary, Borrowed(Py_True), Borrowed(Py_None));
  if (PyList_GET_SIZE(primary.get()) != 0)
    call::AddPairsToPrimaryQueue(c, primary, Borrowed(Py_True), Borrowed(Py_None));
}

// During a whole-file secondary scan (wildcard scope, secondary name), that scan's scanner may
// filter the incoming triples first. The priority rule here lacks the `first` step: with no
// explicit priority and no active item, it is interactive.
void CB_NeedsScanAdded(C *c, Borrowed, Borrowed needs_scan_added, Borrowed priority) {
  Ref secondary = host::anamgr::SecondaryScanName(c->f.fAnaMgr);
  Ref needs = needs_scan_added.ref();
  Ref item = c->f.fActiveScanItem;
  if (has(item) && py::eq(item_field(item, 1), state->kWildcardScope) &&
      py::eq(item_field(item, 2), secondary)) {
    Ref scanner = py::dict_get(c->f.fActiveSecondaryWholeFileScanners, item_field(item, 0));
    if (has(scanner))
      needs = host::scanners::FilterNeedsScan(scanner, needs);
  }
  Ref prio;
  if (priority && !priority.is_none())
    prio = priority.ref();
  else if (has(item))
    prio = item_field(item, 3);
  else
    prio = state->priorities[kInteractivePriority];
  // Grouped by scan name, in first-seen order.
  std::vector<std::pair<Ref, Ref>> groups;
  py::for_each(needs, [&](Borrowed triple) {
    Ref t[3];
    unpack(triple, 3, t);
    // Secondary triples are checked against the info cache as they arrive. Primary triples are not
    // routed to the helper here.
    if (py::eq(t[2], secondary) && !host::infocache::WantsSecondaryScan(c->f._fInfoCache, t[0]))
      return;
    for (auto &g : groups)
      if (py::eq(g.first, t[2])) {
        py::list_append(g.second, tuple_of(t[0], t[1]));
        return;
      }
    groups.emplace_back(t[2], py::new_list());
    py::list_append(groups.back().second, tuple_of(t[0], t[1]));
  });
  for (auto &g : groups)
    sq::AddScanPairs(queue(c), g.second, g.first, prio, false);
  call::ScheduleIdle(c);
}

// On a line change in an edited analysis, each incomplete scope of its location is requeued at
// interactive priority. The scope containing the new line is skipped. A line of -1 leaves
// `current` as None, so no scope is skipped unless one compares equal to None.
void CB_ActiveEditLinenoChanged(C *c, Borrowed ana, Borrowed new_lineno) {
  Ref loc = host::analysis::Location(ana);
  Ref incomplete = py::dict_get(c->f._fIncompleteScansByLoc, loc);
  if (!incomplete)
    return;
  Ref current = Ref::none();
  if (!py::eq(new_lineno, py::integer(-1)))
    current = host::analysis::FindScopeContainingLine(ana, new_lineno);
  Ref pairs = py::new_list();
  py::for_each(incomplete, [&](Borrowed scope) {
    // PyObject_RichCompareBool returns -1 on error, which is raised; otherwise it returns 0 or 1.
    int ne = PyObject_RichCompareBool(scope.get(), current.get(), Py_NE);
    if (ne < 0)
      py::throw_error();
    if (ne)
      py::list_append(pairs, tuple_of(loc, scope));
  });
  if (PyList_GET_SIZE(pairs.get()) == 0)
    return;
  // Removing the location's completion record happens before requeueing.
  Ref last = c->f._fLastScanCompleted;
  if (py::dict_contains(last, loc))
    py::dict_del(last, loc);
  call::AddPairsToPrimaryQueue(c, pairs, Borrowed(Py_True),
                               state->priorities[kInteractivePriority]);
}

// This only schedules the idle callback; both arguments are ignored.
void CB_QueueLocationsAdded(C *c, Borrowed, Borrowed) { call::ScheduleIdle(c); }

// Builtin-module and typing locations are queued at most once until FlushQueue resets the flag. If
// no builtin module is found, the flag stays unset and a later call retries. It returns false on
// every path.
bool QueueBasicModules(C *c, Borrowed) {
  if (c->f._fAllBasicModuleQueued)
    return false;
  Ref factory = host::anamgr::AnalysisFactory(c->f.fAnaMgr);
  Ref builtin = host::anamgr::FindBuiltinMod(factory);
  if (builtin.is_none())
    return false;
  Ref locs = py::new_list();
  {
    Ref name = host::anamgr::LocalName(builtin);
    Ref found = host::anamgr::GetAllLocsForName(factory, name);
    py::for_each(found, [&](Borrowed loc) { py::list_append(locs, loc); });
  }
  Ref typing = host::anamgr::GetTypingLocations(factory);
  if (py::truth(typing))
    py::for_each(typing, [&](Borrowed loc) { py::list_append(locs, loc); });
  Ref pairs = py::new_list();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(locs.get()); ++i)
    py::list_append(pairs, tuple_of(Borrowed(PyList_GET_ITEM(locs.get(), i)), PY_NAME("*")));
  call::AddPairsToPrimaryQueue(c, pairs, Borrowed(Py_True),
                               state->priorities[kTypingModulePriority]);
  c->f._fAllBasicModuleQueued = true;
  return false;
}

// Locations become keys of a dict, so duplicates collapse, with None values.
// GetMultipleProbableMimeTypes is passed that dict and its return value is unused. The values read
// back afterwards are then tested against the analyzable MIME types.
void AddParseablesToQueue(C *c, Borrowed loc_seq, Borrowed priority) {
  Ref mimes = py::new_dict();
  py::for_each(loc_seq, [&](Borrowed loc) { py::dict_set(mimes, loc, Borrowed(Py_None)); });
  host::mime::GetMultipleProbableMimeTypes(host::gui::GetSingletons(), mimes);
  Ref parseable = host::mime::AnalyzableMimeTypes();
  Ref pairs = py::new_list();
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  std::vector<std::pair<Ref, Ref>> items;
  // The dict items are copied out before any containment test runs. PySequence_Contains can run
  // arbitrary code while the loop iterates, and this avoids iterating the dict during it.
  while (PyDict_Next(mimes.get(), &pos, &k, &v))
    items.emplace_back(Ref::borrow(k), Ref::borrow(v));
  for (auto &kv : items) {
    // The containment result is -1 on error (raised), 0 when the type is absent, and 1 when
    // present.
    int in = PySequence_Contains(parseable.get(), kv.second.get());
    if (in < 0)
      py::throw_error();
    if (in)
      py::list_append(pairs, tuple_of(kv.first, state->kWildcardScope));
  }
  if (PyList_GET_SIZE(pairs.get()) == 0)
    return;
  call::AddPairsToPrimaryQueue(c, pairs, Borrowed(Py_True), priority);
}

// Both the scan queue (with include_waiting passed through) and the set of helper-held locations
// must be empty.
bool QueuesEmpty(C *c, bool include_waiting) {
  if (!sq::Empty(queue(c), include_waiting))
    return false;
  return PySet_GET_SIZE(c->f._fLocsQueuedInHelper.get()) == 0;
}

bool LocationInPrimaryScanQueue(C *c, Borrowed loc) {
  return sq::LocationInQueue(queue(c), loc, host::anamgr::PrimaryScanName(c->f.fAnaMgr));
}

bool LocationInSecondaryScanQueue(C *c, Borrowed loc) {
  return sq::LocationInQueue(queue(c), loc, host::anamgr::SecondaryScanName(c->f.fAnaMgr));
}

bool LocationInScanQueues(C *c, Borrowed loc) {
  // A null scan name is passed, unlike the two methods above, so the check is not tied to one scan
  // name.
  return sq::LocationInQueue(queue(c), loc, Borrowed());
}

void RemoveLocationsFromQueue(C *c, Borrowed to_remove) {
  Ref locs = to_remove.ref();
  // Any iterable is accepted; a non-set is turned into a frozenset before reaching the queue.
  if (!PyAnySet_Check(locs.get()))
    locs = py::check(PyFrozenSet_New(locs.get()));
  sq::RemoveAllForLocations(queue(c), locs, Borrowed(), true);
}

void FlushQueue(C *c) {
  auto &f = c->f;
  // The "end" signal is emitted only when an idle callback was actually pending and is cancelled
  // here.
  if (has(f._fIdleProcId)) {
    Ref id = f._fIdleProcId;
    host::mainloop::idle_remove(id);
    f._fIdleProcId = Ref::none();
    host::objectmodel::emit(self_of(c), PY_NAME("end"));
  }
  sq::Clear(queue(c));
  PyDict_Clear(f._fLastScanCompleted.get());
  PyDict_Clear(f._fMTimeAtLastWholeFileCheck.get());
  // Resetting this flag lets QueueBasicModules queue the basic modules again after the flush.
  f._fAllBasicModuleQueued = false;
  f.fWaitingForRemote = false;
  host::cachemgr::ClearEOLBlindCacheAndScans(host::gui::CacheMgr(f.fSingletons));
  // Clearing the helper set, and flushing the helper's own queue below, lets QueuesEmpty become
  // true once the scan queue is empty too.
  py::check_int(PySet_Clear(f._fLocsQueuedInHelper.get()));
  Ref proxy = host::anamgr::HelperProcessProxy(f.fAnaMgr);
  if (!proxy.is_none())
    host::helperprocess::FlushQueue(proxy);
}

// Each location is forgotten in both the mtime and completion records; a location absent from
// either is skipped without error.
void ClearLastScanInfo(C *c, Borrowed loc_iterable) {
  Ref mtimes = c->f._fMTimeAtLastWholeFileCheck, last = c->f._fLastScanCompleted;
  py::for_each(loc_iterable, [&](Borrowed loc) {
    if (py::dict_contains(mtimes, loc))
      py::dict_del(mtimes, loc);
    if (py::dict_contains(last, loc))
      py::dict_del(last, loc);
  });
}

// Only whole-file (wildcard) requests qualify for the helper, and only for local files that have
// no open cache buffer.
bool CanSendToHelperProcess(C *c, Borrowed loc, Borrowed scope_name) {
  if (!py::eq(scope_name, state->kWildcardScope))
    return false;
  if (!host::locations::IsLocalFile(loc))
    return false;
  return !py::truth(host::cachemgr::DoesCacheBufferExist(c->f.fCacheMgr, loc));
}

} // namespace scancoord::co
