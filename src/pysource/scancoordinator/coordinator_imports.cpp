// CScanCoordinator: modification times and import equivalents.
//
// When a primary scan ends, the modules the scanned code imports are queued
// for their own whole-file scans, unless their modification time equals the
// one seen at their last whole-file check or their scan is already queued at
// the same or a more urgent priority.  Import equivalents may arrive as text
// or as UTF-8 bytes; module names handed to the analysis factory are always
// text.  A from-import equivalent whose body has no space is outside the
// equivalence format and is ignored like an equivalent of another kind.
#include "pysource/scancoordinator/coordinator.hpp"
#include "pysource/scancoordinator/scanqueue.hpp"
#include "host/anamgr.hpp"
#include "host/cachemgr.hpp"
#include "host/hostmodules.hpp"
#include "host/infocache.hpp"
#include "host/locations.hpp"
#include "host/objectmodel.hpp"
#include "host/stdlib.hpp"
#include "host/symbolinfo.hpp"
#include "host/textcache.hpp"

namespace scancoord::co {

namespace {

// Returns text as a new reference and decodes bytes as strict UTF-8. Bytes that are not valid
// UTF-8 raise instead of being skipped. Any other type raises TypeError, so one bad equivalent
// aborts the whole AddImportEquivsToQueue call.
Ref as_text(Borrowed v) {
  if (PyBytes_Check(v.get()))
    return py::check(PyUnicode_FromEncodedObject(v.get(), "utf-8", "strict"));
  if (!PyUnicode_Check(v.get())) {
    PyErr_Format(PyExc_TypeError, msg::kExpectedType, "str", Py_TYPE(v.get())->tp_name);
    py::throw_error();
  }
  return v.ref();
}

// Only the first character of each kind marker is kept, because an equivalent's kind is a
// one-character slice taken from it. An empty marker gives an empty string.
Ref first_char(Borrowed value) {
  Ref s = as_text(value);
  return py::check(PyUnicode_Substring(s.get(), 0, 1));
}

// Clamps the bounds the way Python slicing does for a non-negative start. A start past the end
// gives empty text, a negative end counts back from the length (floored at 0), and an end before
// the start gives an empty string. Example: "abcdef" with start 2 and end -2 has end 6-2=4, giving
// "cd".
Ref slice(Borrowed s, Py_ssize_t start, Py_ssize_t end) {
  Py_ssize_t n = PyUnicode_GET_LENGTH(s.get());
  if (start > n)
    start = n;
  if (end < 0)
    end = n + end < 0 ? 0 : n + end;
  if (end > n)
    end = n;
  if (end < start)
    end = start;
  return py::check(PyUnicode_Substring(s.get(), start, end));
}

// Steps 1 to 3 of building a modification-time dictionary.
Ref modtimes_for(C *c, Borrowed loc_seq) {
  // Each location maps to -2 if its cache buffer is modified, to the buffer's last known
  // modification time if it is unmodified, or to the info cache's disk time if it has no buffer. A
  // location listed twice is stored twice, and the later value wins.
  Ref times = py::new_dict();
  std::vector<Ref> check_disk;
  py::for_each(loc_seq, [&](Borrowed loc) {
    Ref buf = host::cachemgr::DoesCacheBufferExist(c->f.fCacheMgr, loc);
    if (buf.is_none())
      check_disk.push_back(loc.ref());
    else if (host::textcache::IsModified(buf))
      py::dict_set(times, loc, py::integer(-2));
    else
      py::dict_set(times, loc, host::textcache::LastKnownModTime(buf));
  });
  // Every disk time is fetched before the first one is stored.
  std::vector<Ref> disk_times;
  // check_disk and disk_times share indexes, so disk_times[i] is the time for check_disk[i].
  disk_times.reserve(check_disk.size());
  for (auto &loc : check_disk)
    disk_times.push_back(host::infocache::GetDiskMTime(c->f._fInfoCache, loc));
  for (size_t i = 0; i < check_disk.size(); ++i)
    py::dict_set(times, check_disk[i], disk_times[i]);
  return times;
}

} // namespace

// Parses each imported equivalent into module names, including the names returned by
// ParentScopeName for a from-import. It resolves the names to locations relative to dirloc and
// drops locations whose modification time equals the one recorded at their last whole-file check.
// It queues primary whole-file scans at `priority` for the rest, skipping any already queued at an
// equal or smaller priority value.
void AddImportEquivsToQueue(C *c, Borrowed imported_equivs, Borrowed dirloc, Borrowed priority) {
  auto &f = c->f;
  ScanQueueObject *q = queue(c);
  // In debug runs, dirloc's tree branch must already be ready in the queue.
  if (state->debug && !sq::IsTreeBranchReady(q, dirloc))
    assertion_failed();
  // _fAnalyzeFoundImports starts True in init; when it is cleared, found imports are never queued.
  if (!f._fAnalyzeFoundImports)
    return;
  Ref factory = host::anamgr::AnalysisFactory(f.fAnaMgr);
  // An empty list or tuple (a scanned file that imports nothing) yields no
  // names: nothing of the symbol-information module is needed.
  if ((PyList_CheckExact(imported_equivs.get()) || PyTuple_CheckExact(imported_equivs.get())) &&
      PySequence_Fast_GET_SIZE(imported_equivs.get()) == 0)
    return;
  Ref names = py::new_set();
  const Py_ssize_t prefix_len = host::symbolinfo::PrefixLen();
  Ref import_kind = first_char(host::symbolinfo::ImportKind());
  Ref from_kind = first_char(host::symbolinfo::FromImportKind());
  Ref plain_kind = first_char(host::symbolinfo::PlainEquivKind());
  Ref semicolon = PY_NAME(";"), colon = PY_NAME(":"), space = PY_NAME(" "), star = PY_NAME("*"),
      dot = PY_NAME(".");

  py::for_each(imported_equivs, [&](Borrowed value) {
    Ref text = as_text(value);
    py::for_each(host::symbolinfo::NonNestedSplit(text, semicolon), [&](Borrowed eq_obj) {
      Ref eq = as_text(eq_obj);
      const Py_ssize_t n = PyUnicode_GET_LENGTH(eq.get());
      // An equivalent without an explicit marker counts as the plain kind. Only one of two or more
      // characters that starts with ':' has a kind, taken from its second character, so ":Xrest"
      // has kind "X".
      Ref kind = plain_kind;
      if (n >= 2 && PyUnicode_READ_CHAR(eq.get(), 0) == ':')
        kind = slice(eq, 1, 2);
      if (py::eq(kind, import_kind)) {
        // For an import equivalent, everything after the first prefix_len characters is the module
        // name.
        py::set_add(names, slice(eq, prefix_len, n));
        return;
      }
      if (!py::eq(kind, from_kind))
        return;
      Ref body = slice(eq, prefix_len, n);
      // Splits on single spaces, not on runs of whitespace, so two spaces in a row produce an
      // empty part. That part then fails the non-empty test below.
      Ref parts = py::check(PyUnicode_Split(body.get(), space.get(), -1));
      const Py_ssize_t nparts = PyList_GET_SIZE(parts.get());
      if (nparts < 2)
        return; // no imported name: outside the format
      Borrowed p0(PyList_GET_ITEM(parts.get(), 0)), p1(PyList_GET_ITEM(parts.get(), 1));
      // For a star import, the name is the equivalent minus its last two characters. A body of
      // "pkg *" gives "pkg".
      if (py::eq(p1, star)) {
        py::set_add(names, slice(eq, prefix_len, -2));
        return;
      }
      Ref dotted = PY_NAME("");
      // Only exactly two non-empty parts form a name. "pkg mod" becomes "pkg.mod", and ".. mod",
      // whose first part already ends in a dot, becomes "..mod". Any other shape leaves dotted
      // empty, and nothing is added.
      if (nparts == 2 && PyUnicode_GET_LENGTH(p0.get()) && PyUnicode_GET_LENGTH(p1.get())) {
        Py_ssize_t ends = PyUnicode_Tailmatch(p0.get(), dot.get(), 0, PY_SSIZE_T_MAX, 1);
        if (ends < 0)
          py::throw_error();
        if (ends) {
          dotted = py::check(PyUnicode_Concat(p0.get(), p1.get()));
        } else {
          Ref with_dot = py::check(PyUnicode_Concat(p0.get(), dot.get()));
          dotted = py::check(PyUnicode_Concat(with_dot.get(), p1.get()));
        }
      }
      // Adds dotted, then each name ParentScopeName returns in turn. The loop stops at an empty
      // name or at one made only of dots.
      while (PyUnicode_GET_LENGTH(dotted.get()) != 0) {
        Ref zero = py::integer(0), len = py::integer(PyUnicode_GET_LENGTH(dotted.get()));
        if (host::symbolinfo::AllDotsInSlice(dotted, zero, len))
          break;
        py::set_add(names, dotted);
        dotted = as_text(host::symbolinfo::ParentScopeName(dotted));
      }
    });
  });
  if (PySet_GET_SIZE(names.get()) == 0)
    return;

  // Names that resolve to no location come back as None and are dropped here.
  Ref found = host::anamgr::FindPrimaryLocsForNames(factory, names, dirloc);
  Ref loc_list = py::new_list();
  py::for_each(found, [&](Borrowed loc) {
    if (!loc.is_none())
      py::list_append(loc_list, loc);
  });
  Ref ready = loc_list;
  // While the queue has asynchronously inspected locations, only ready ones are passed to
  // GetModtimeDict. The others are absent from mtimes, so their get returns None and they are
  // queued below without a time check.
  if (q->f.fAnyAsyncInspectLocation) {
    ready = py::new_list();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(loc_list.get()); ++i) {
      Borrowed loc(PyList_GET_ITEM(loc_list.get(), i));
      if (host::locations::IsReady(loc))
        py::list_append(ready, loc);
    }
  }
  Ref mtimes = call::GetModtimeDict(c, ready);
  Ref filtered = py::new_list();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(loc_list.get()); ++i) {
    Ref loc = Ref::borrow(PyList_GET_ITEM(loc_list.get(), i));
    Ref t = py::call_method(mtimes, host::names().get, loc);
    if (t.is_none()) {
      py::list_append(filtered, loc);
      continue;
    }
    // A location never seen at a whole-file check compares against None and is always kept. A
    // modified buffer's -2 matches only a -2 recorded earlier.
    Ref last = py::dict_get(f._fMTimeAtLastWholeFileCheck, loc);
    int ne = PyObject_RichCompareBool(t.get(), last ? last.get() : Py_None, Py_NE);
    if (ne < 0)
      py::throw_error();
    if (ne)
      py::list_append(filtered, loc);
  }
  if (PyList_GET_SIZE(filtered.get()) == 0)
    return;
  Ref primary = host::anamgr::PrimaryScanName(f.fAnaMgr);
  Ref pairs = py::new_list();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(filtered.get()); ++i) {
    Borrowed loc(PyList_GET_ITEM(filtered.get(), i));
    // Adds the pair when the scan is not queued (null or None) or is queued with a greater
    // priority value. An equal or smaller value keeps the existing entry.
    Ref existing = sq::FindScanPriority(q, loc, state->kWildcardScope, primary, Borrowed());
    bool add = !existing || existing.is_none();
    if (!add) {
      int gt = PyObject_RichCompareBool(existing.get(), priority.get(), Py_GT);
      if (gt < 0)
        py::throw_error();
      add = gt != 0;
    }
    if (add)
      py::list_append(pairs, py::check(PyTuple_Pack(2, loc.get(), state->kWildcardScope.get())));
  }
  // Called even when every location was already queued, in which case pairs is empty.
  call::AddPairsToPrimaryQueue(c, pairs, Borrowed(Py_False), priority);
}

// Works synchronously: the dict passed to "modtimes-updated" listeners is the same object returned
// to the caller.
Ref GetModtimeDict(C *c, Borrowed loc_seq) {
  Ref times = modtimes_for(c, loc_seq);
  host::objectmodel::emit(self_of(c), PY_NAME("modtimes-updated"), times);
  return times;
}

namespace {

// process_modtimes(abort): bound to the cell (coordinator, loc_seq, completion_cb).
PyObject *process_modtimes(PyObject *cell, PyObject *abort){
    // On abort, writes the message and the location sequence to stdout, emits nothing and never
    // calls completion_cb.
    PY_GUARD(nullptr,
             {
               C *c = reinterpret_cast<C *>(PyTuple_GET_ITEM(cell, 0));
               Borrowed loc_seq(PyTuple_GET_ITEM(cell, 1));
               Borrowed completion_cb(PyTuple_GET_ITEM(cell, 2));
               if (py::truth(Borrowed(abort))) {
                 Ref text =
                     py::check(PyUnicode_FromFormat("%s %S\n", msg::kAbortMessage, loc_seq.get()));
                 host::stdlib::write_stdout(text);
                 Py_RETURN_NONE;
               }
               Ref times = modtimes_for(c, loc_seq);
               host::objectmodel::emit(self_of(c), PY_NAME("modtimes-updated"), times);
               py::call(completion_cb, times);
               Py_RETURN_NONE;
             })}

// METH_O: called with the single abort argument, with the cell as self.
PyMethodDef def_process_modtimes = {
  "process_modtimes",
  process_modtimes,
  METH_O,
  nullptr
};

} // namespace

// The cell holds the coordinator, the sequence and the callback strongly for as long as the bound
// function lives. Results reach completion_cb only after WaitForInspectMultiple calls back, not
// through a return value.
void GetModtimes(C *c, Borrowed loc_seq, Borrowed completion_cb, Borrowed force) {
  Ref cell = py::check(PyTuple_Pack(3, self_of(c).get(), loc_seq.get(), completion_cb.get()));
  Ref cb = py::check(PyCFunction_NewEx(&def_process_modtimes, cell.get(), nullptr));
  host::locations::WaitForInspectMultiple(loc_seq, cb, force);
}

} // namespace scancoord::co
