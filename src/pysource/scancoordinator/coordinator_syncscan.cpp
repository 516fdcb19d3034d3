// CScanCoordinator: synchronous scanning for the editor.
//
// TryToScanDictNow scans the primary triples of a needs-scan set on the
// caller's stack within a deadline and queues the rest.  Two sets guard
// re-entry (a scan may ask for information that triggers another
// TryToScanDictNow on the same thread): _fActiveScanNowTriples holds the
// triples being scanned further up the stack, _fPendingScanNowTriples those
// an outer call has promised to scan.  Every way out, exceptions included,
// restores both sets to what they held before the call and queues what was
// not scanned, so nothing is scanned twice and nothing is lost.
//
// A synchronous primary scan that ends unfinished (neither waiting for data,
// finished nor abandoned) is re-queued and stays queued: its partial results
// are saved, and the idle loop completes it later.
#include "pysource/scancoordinator/coordinator.hpp"
#include "pysource/scancoordinator/scanqueue.hpp"
#include "host/anamgr.hpp"
#include "host/gui.hpp"
#include "host/hostmodules.hpp"
#include "host/inference.hpp"
#include "host/infocache.hpp"
#include "host/objectmodel.hpp"
#include "host/scanners.hpp"
#include "host/stdlib.hpp"
#include "host/symbolinfo.hpp"

namespace scancoord::co {

namespace {

// Run `cleanup` while an exception is pending, then re-raise: the original
// exception, or the clean-up's own (with the original as its context), as a
// `finally` block would.
template <typename F> [[noreturn]] void rethrow_after(F &&cleanup) {
  // Constructing SavedError takes the pending exception, so the clean-up runs with no error
  // pending.
  py::SavedError original;
  try {
    cleanup();
  } catch (...) {
    py::translate_exception();
    py::SavedError during_cleanup;
    // The original exception becomes the context of the clean-up's exception, which is then
    // propagated instead.
    original.chain_under(during_cleanup);
    throw py::PyError();
  }
  original.restore();
  throw py::PyError();
}

// The first definition in `infos` of a method (bound or unbound), unpacked,
// or an empty Ref.
Ref find_method_def(Borrowed infos) {
  // A quick InfoContains check on both prefixes avoids splitting infos that contain no method
  // definition.
  Ref method = host::symbolinfo::MethodPrefix(), unbound = host::symbolinfo::UnboundMethodPrefix();
  Ref prefixes = py::check(PyTuple_Pack(2, method.get(), unbound.get()));
  if (!host::symbolinfo::InfoContains(infos, prefixes))
    return Ref();
  Ref parts = host::symbolinfo::NonNestedSplit(infos, like(infos, ";"));
  Ref found;
  py::for_each(parts, [&](Borrowed part) {
    // Only the first part starting with a method or unbound-method prefix is unpacked; later
    // matches are ignored.
    if (found || !(starts_with(part, method) || starts_with(part, unbound)))
      return;
    // A matching part that is not bytes raises TypeError instead of being unpacked.
    if (!PyBytes_Check(part.get())) {
      PyErr_Format(PyExc_TypeError, msg::kExpectedType, "bytes", Py_TYPE(part.get())->tp_name);
      py::throw_error();
    }
    found = host::symbolinfo::UnpackDefInfoStr(part);
  });
  return found;
}

std::vector<std::pair<Ref, Ref>> items_of(Borrowed mapping) {
  std::vector<std::pair<Ref, Ref>> out;
  // The result of items() is copied into a vector, so the callers' loops run over a fixed snapshot
  // of the pairs.
  Ref items = py::call_method(mapping, host::names().items);
  py::for_each(items, [&](Borrowed kv) {
    Ref parts[2];
    unpack(kv, 2, parts);
    out.emplace_back(std::move(parts[0]), std::move(parts[1]));
  });
  return out;
}

Ref primary_name_from_singletons() {
  // The primary scan name is read through the GUI singletons' analysis manager, not through the
  // coordinator's fAnaMgr.
  Ref mgr = host::gui::AnalysisMgr(host::gui::GetSingletons());
  return host::anamgr::PrimaryScanName(mgr);
}

} // namespace

bool TryToScanDictNow(C *c, Borrowed, Borrowed, Borrowed needs_scan_set, double deadline) {
  auto &f = c->f;
  Ref needs = needs_scan_set.ref();
  // A falsy set returns false at once, as does a set with no primary triples. So false covers both
  // nothing scanned and running out of time.
  if (!py::truth(needs))
    return false;
  Ref primary = host::anamgr::PrimaryScanName(f.fAnaMgr);
  Ref active = f._fActiveScanNowTriples, pending = f._fPendingScanNowTriples;
  std::vector<Ref> primary_list;
  py::for_each(needs, [&](Borrowed t) {
    Ref parts[3];
    unpack(t, 3, parts);
    Ref triple = tuple_of(parts[0], parts[1], parts[2]);
    // Triples being scanned further up the stack are skipped entirely, which prevents recursive
    // scanning of the same triple.
    if (py::set_contains(active, triple))
      return;
    if (py::eq(parts[2], primary))
      primary_list.push_back(triple);
    else if (!py::set_contains(pending, triple))
      call::AddPairToSecondaryQueue(c, parts[0], parts[1], Borrowed(Py_True), Borrowed(Py_None));
  });
  if (primary_list.empty())
    return false;
  // primary_set removes duplicates and later tracks what remains unscanned. `added` holds only the
  // triples this call newly claims, so the clean-up leaves claims made by outer calls in place.
  Ref primary_set = py::new_set(), added = py::new_set();
  for (auto &t : primary_list)
    py::set_add(primary_set, t);
  py::for_each(primary_set, [&](Borrowed t) {
    if (!py::set_contains(pending, t))
      py::set_add(added, t);
  });
  py::for_each(added, [&](Borrowed t) { py::set_add(pending, t); });

  // The clean-up releases this call's claims and queues every primary triple still in primary_set.
  // These are triples that were skipped, ran out of time, or were reached after the loop broke
  // off.
  auto outer_cleanup = [&] {
    py::for_each(added, [&](Borrowed t) { py::set_discard(pending, t); });
    if (PySet_GET_SIZE(primary_set.get()) != 0)
      call::AddNeedsScanSetToQueues(c, primary_set);
  };
  bool finished = true;
  try {
    for (auto &t : primary_list) {
      // A nested call that scanned this triple has already removed it from `pending`. The triple
      // also stays in primary_set and is queued again by the clean-up.
      if (!py::set_contains(pending, t))
        continue; // a nested call has served it
      py::set_add(active, t);
      bool out_of_time = false;
      try {
        Borrowed loc(PyTuple_GET_ITEM(t.get(), 0)), scope(PyTuple_GET_ITEM(t.get(), 1)),
            scan_name(PyTuple_GET_ITEM(t.get(), 2));
        // A one-name list holding the primary name makes TryToScanNow run only its primary branch.
        Ref names = py::check(PyList_New(1));
        PyList_SET_ITEM(names.get(), 0, scan_name.ref().release());
        call::TryToScanNow(c, loc, scope, names, deadline, Borrowed(Py_True));
        // The deadline is checked after each scan. For example, with three triples and the
        // deadline passing during the second, only the first leaves primary_set. The second and
        // third are queued by the clean-up, and the method returns false.
        out_of_time = host::stdlib::time_time() > deadline;
        if (!out_of_time) {
          py::set_discard(pending, t);
          py::set_discard(primary_set, t);
        }
      } catch (...) {
        py::translate_exception();
        // On an error the triple leaves `active` first. The outer handler then runs the clean-up,
        // so both sets are restored before the exception propagates.
        rethrow_after([&] { py::set_discard(active, t); });
      }
      py::set_discard(active, t);
      if (out_of_time) {
        finished = false;
        break;
      }
    }
  } catch (...) {
    py::translate_exception();
    rethrow_after(outer_cleanup);
  }
  outer_cleanup();
  return finished;
}

Ref TryToScanNow(C *c, Borrowed loc, Borrowed scope_name, Borrowed scan_name_list, double deadline,
                 Borrowed) {
  auto &f = c->f;
  if (host::symbolinfo::IsInstanceScope(scope_name))
    return call::TryToScanInstanceScopeNow(c, loc, scope_name, deadline);
  Ref primary = host::anamgr::PrimaryScanName(f.fAnaMgr);
  Ref secondary = host::anamgr::SecondaryScanName(f.fAnaMgr);
  Ref names = scan_name_list.ref();
  // A missing or None list means both the primary and the secondary scan.
  if (!names || names.is_none()) {
    names = py::new_list();
    py::list_append(names, primary);
    py::list_append(names, secondary);
  }
  int do_primary = PySequence_Contains(names.get(), primary.get());
  if (do_primary < 0)
    py::throw_error();
  int do_secondary = PySequence_Contains(names.get(), secondary.get());
  if (do_secondary < 0)
    py::throw_error();

  if (do_primary) {
    // The incomplete set is fetched through the mapping's own item lookup, so a missing location
    // raises unless the mapping supplies a default.
    Ref incomplete = py::check(PyObject_GetItem(f._fIncompleteScansByLoc.get(), loc.get()));
    Ref scanner = host::scanners::NewPrimary(host::scanners::PrimaryKind::SingleScope, loc,
                                             scope_name, incomplete, f.fLog);
    Ref result;
    try {
      Ref st = host::scanners::Scan(scanner, py::floating(deadline));
      // For a file that does not exist, the primary triple leaves the queue and not_found_result
      // is returned, so the secondary scan is skipped.
      if (host::scanners::FileDoesntExist(scanner)) {
        sq::RemoveScanTriple(queue(c), loc, scope_name, primary, Borrowed(), true, Borrowed());
        result = state->not_found_result;
      } else {
        const bool finished = st.get() == host::scanners::FinishedScanning().get() ||
                              st.get() == host::scanners::ScanAbandoned().get();
        // Any outcome other than finished or abandoned, waiting included, is queued again as a
        // primary pair.
        if (!finished)
          call::AddPairsToPrimaryQueue(c, one_pair_list(loc, scope_name), Borrowed(Py_True),
                                       Borrowed(Py_None));
        // A waiting scanner returns waiting_result without saving anything. The secondary branch
        // is skipped.
        if (st.get() == host::scanners::WaitingForData().get()) {
          result = state->waiting_result;
        } else {
          host::scanners::SaveToInfoCache(scanner);
          // An unfinished scan stays queued so the idle loop completes it.
          if (finished)
            sq::RemoveScanTriple(queue(c), loc, scope_name, primary, Borrowed(), true, Borrowed());
        }
      }
    } catch (...) {
      py::translate_exception();
      // The scanner is destroyed before the exception continues, just as on the normal path below.
      rethrow_after([&] { host::objectmodel::destroy(scanner); });
    }
    host::objectmodel::destroy(scanner);
    // `result` is set only for the not-found and waiting cases. Otherwise control falls through to
    // the secondary scan, if requested.
    if (result)
      return result;
  }
  if (do_secondary) {
    // The secondary triple leaves the queue only when DoSecondarySingleScopeScan reports it done.
    // An unfinished scanner stays in the active dict to be resumed.
    if (!call::DoSecondarySingleScopeScan(c, loc, scope_name, deadline))
      sq::RemoveScanTriple(queue(c), loc, scope_name, secondary, Borrowed(), true, Borrowed());
  }
  return Ref::none();
}

// Class and method information comes from the inference engine under one deadline context. A
// missing class, or running out of time, returns None.
Ref TryToScanInstanceScopeNow(C *c, Borrowed loc, Borrowed scope_name, double deadline) {
  auto &f = c->f;
  if (state->debug && !host::symbolinfo::IsInstanceScope(scope_name))
    assertion_failed();
  Ref class_name = host::symbolinfo::GetClassForInstanceName(scope_name);
  Ref ctx = host::inference::NewContext(f._fInferenceEngine, py::floating(deadline));
  Ref class_info = host::inference::GetScopeInfo(f._fInferenceEngine, loc, class_name, ctx);
  if (class_info.is_none() || host::inference::OutOfTime(ctx))
    return Ref::none();
  bool complete = true;
  Ref methods = py::new_list();
  for (auto &kv : items_of(host::infocache::TypeEquivs(class_info))) {
    Ref def = find_method_def(kv.second);
    if (!def)
      continue;
    Ref info = host::inference::GetScopeInfo(f._fInferenceEngine, loc,
                                             host::infocache::ScopeName(def), ctx);
    if (!info.is_none())
      py::list_append(methods, info);
    // Running out of time stops collecting methods and marks the result incomplete.
    if (host::inference::OutOfTime(ctx)) {
      complete = false;
      break;
    }
  }
  Ref primary = primary_name_from_singletons();
  Ref inst = host::scanners::CreateClassInstInfo(class_info, methods, primary);
  // Only a complete instance info is stored in the info cache, and the stored copy is returned
  // when it can be read back. An incomplete one is returned unstored.
  if (complete) {
    host::infocache::AddScopeInfo(f._fInfoCache, inst);
    Ref stored = host::infocache::GetScopeInfo(f._fInfoCache, loc, scope_name);
    if (!stored.is_none())
      return stored;
  }
  return inst;
}

// Only the info cache is consulted; anything missing is queued for a primary scan and the method
// returns None.
Ref BuildInstanceScopeNoScanning(C *c, Borrowed loc, Borrowed scope_name, double) {
  auto &f = c->f;
  if (state->debug && !host::symbolinfo::IsInstanceScope(scope_name))
    assertion_failed();
  Ref info_cache = f._fInfoCache;
  Ref class_name = host::symbolinfo::GetClassForInstanceName(scope_name);
  Ref class_info = host::infocache::GetScopeInfo(info_cache, loc, class_name);
  if (class_info.is_none()) {
    Ref pl = host::symbolinfo::ParentAndLeafScopeNames(class_name);
    Ref parts[2];
    unpack(pl, 2, parts);
    Ref parent_info = host::infocache::GetScopeInfo(info_cache, loc, parts[0]);
    // Without the parent's info, the class cannot be judged, so the parent scope is queued
    // instead.
    if (parent_info.is_none()) {
      call::AddPairsToPrimaryQueue(c, one_pair_list(loc, parts[0]), Borrowed(Py_True),
                                   Borrowed(Py_None));
      return Ref::none();
    }
    Ref split = host::symbolinfo::SplitScopeNameFromSuffixes(parts[1]);
    Ref leaf = py::check(PySequence_GetItem(split.get(), 0));
    Ref entry = host::infocache::TypeEquivFor(parent_info, leaf);
    // The leaf is the first element returned by SplitScopeNameFromSuffixes. The class counts as
    // existing only if the parent's type-equivalence entry for that leaf contains the class
    // prefix.
    const bool exists =
        !entry.is_none() && host::symbolinfo::InfoContains(entry, host::symbolinfo::ClassPrefix());
    if (!exists) {
      Ref primary = host::anamgr::PrimaryScanName(f.fAnaMgr);
      Ref mtime = host::infocache::DiskMTime(parent_info);
      // For a class the parent does not define, missing-scope infos are stored for both the class
      // and its instance name. They carry the parent's disk mtime, and the instance one is
      // returned.
      auto make = [&](Borrowed name) {
        Ref info = host::infocache::NewMissingScopeInfo(loc, name, primary, mtime);
        host::infocache::AddScopeInfo(info_cache, info);
        return info;
      };
      make(class_name);
      Ref inst_name = host::symbolinfo::GetInstanceNameForClass(class_name);
      return make(inst_name);
    }
    // The class exists but has not been scanned yet, so its scope is queued.
    call::AddPairsToPrimaryQueue(c, one_pair_list(loc, class_name), Borrowed(Py_True),
                                 Borrowed(Py_None));
    return Ref::none();
  }
  Ref missing = py::new_list(), methods = py::new_list();
  for (auto &kv : items_of(host::infocache::TypeEquivs(class_info))) {
    Ref def = find_method_def(kv.second);
    if (!def)
      continue;
    Ref name = host::infocache::ScopeName(def);
    Ref info = host::infocache::GetScopeInfo(info_cache, loc, name);
    if (info.is_none())
      py::list_append(missing, py::check(PyTuple_Pack(2, loc.get(), name.get())));
    else
      py::list_append(methods, info);
  }
  // If any method's info is missing, all missing methods are queued together and no instance info
  // is built yet.
  if (PyList_GET_SIZE(missing.get()) != 0) {
    call::AddPairsToPrimaryQueue(c, missing, Borrowed(Py_True), Borrowed(Py_None));
    return Ref::none();
  }
  Ref primary = primary_name_from_singletons();
  Ref inst = host::scanners::CreateClassInstInfo(class_info, methods, primary);
  // The built instance info is stored in the info cache and then returned.
  host::infocache::AddScopeInfo(info_cache, inst);
  return inst;
}

} // namespace scancoord::co
