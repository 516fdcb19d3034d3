// Storage for the imported host modules and the interned boundary names.
#include "host/hostmodules.hpp"

namespace host {

// Stays null until import_modules has imported every row; attr() and gui::GetSingletons
// dereference it unchecked, so import_modules must run first.
Modules *modules = nullptr;

namespace {

py::Ref import_module(const char *name) { return py::check(PyImport_ImportModule(name)); }

// from <package> import <name>
py::Ref import_from(const char *package, const char *name) {
  // The fromlist only has to be non-empty, so that the submodule is imported and the package
  // itself is returned for the attribute read.
  py::Ref fromlist = py::check(PyTuple_Pack(1, py::str(name).get()));
  py::Ref pkg = py::check(PyImport_ImportModuleLevel(package, nullptr, nullptr, fromlist.get(), 0));
  return py::getattr(pkg, py::intern(name));
}

} // namespace

void import_modules(const char *own_package, py::Borrowed module_dict) {
  // The table is filled slot by slot and published to the global only after the loop, so an error
  // part way leaves the global unchanged.
  auto *m = new Modules;
  // A null package is a plain `import name`; otherwise `from package import name`.
  static const char *const kOwn = "";
  using Slot = py::Ref Modules::*;
  const struct {
    const char *package, *name;
    Slot slot;
  } imports[] = {{nullptr, "bisect", &Modules::bisect},
                 {nullptr, "collections", &Modules::collections},
                 {nullptr, "itertools", &Modules::itertools},
                 {nullptr, "sys", &Modules::sys},
                 {nullptr, "time", &Modules::time},
                 {"cache", "textcache", &Modules::textcache},
                 {"guiutils", "ostrelgtk", &Modules::ostrelgtk},
                 {"pysource", "logicalline", &Modules::logicalline},
                 {"ostrelbase", "destroyable", &Modules::destroyable},
                 {"ostrelbase", "location", &Modules::location},
                 {"ostrelbase", "mime", &Modules::mime},
                 {"ostrelutils", "callutils", &Modules::callutils},
                 {"ostrelutils", "reflect", &Modules::reflect},
                 {nullptr, "config", &Modules::config},
                 {nullptr, "singleton", &Modules::singleton},
                 {kOwn, "analysis", &Modules::analysis},
                 {kOwn, "inferenceengine", &Modules::inferenceengine},
                 {kOwn, "inferencer", &Modules::inferencer},
                 {kOwn, "prefs", &Modules::prefs},
                 {kOwn, "scopescanner", &Modules::scopescanner},
                 {kOwn, "scopeinfo", &Modules::scopeinfo},
                 {kOwn, "symbolinfo", &Modules::symbolinfo},
                 {kOwn, "usageordereddict", &Modules::usageordereddict},
                 {kOwn, "utils", &Modules::utils},
                 {kOwn, "_fastaccess", &Modules::fastaccess},
                 {kOwn, "strutils", &Modules::strutils}};
  // Rows are imported in table order, and the loop stops at the first failed import.
  for (const auto &imp : imports) {
    if (!imp.package)
      m->*imp.slot = import_module(imp.name);
    else
      m->*imp.slot = import_from(imp.package == kOwn ? own_package : imp.package, imp.name);
    // Each module is also bound in module_dict under its bare name; for example, the row {"cache",
    // "textcache"} sets module_dict["textcache"].
    py::check_int(PyDict_SetItemString(module_dict.get(), imp.name, (m->*imp.slot).get()));
  }
  modules = m;
}

Names &names() {
  // The table is built once by the lambda as a function-local static, which C++ initializes only
  // once even across threads; it is never freed.
  static Names *n = [] {
    auto *p = new Names;
    p->idle_add = PY_NAME("idle_add");
    p->idle_remove = PY_NAME("idle_remove");
    p->timeout_add_while_alive = PY_NAME("timeout_add_while_alive");
    p->timeout_remove = PY_NAME("timeout_remove");
    p->NoArgCallback = PY_NAME("NoArgCallback");
    p->NoObjCallback = PY_NAME("NoObjCallback");
    p->priority = PY_NAME("priority");
    p->IsAsyncInspectLocation = PY_NAME("IsAsyncInspectLocation");
    p->TreeBranchReady = PY_NAME("TreeBranchReady");
    p->_WaitForInspectMultiple = PY_NAME("_WaitForInspectMultiple");
    p->GetSingletons = PY_NAME("GetSingletons");
    p->fGuiMgr = PY_NAME("fGuiMgr");
    p->GetActiveDocument = PY_NAME("GetActiveDocument");
    p->GetDocuments = PY_NAME("GetDocuments");
    p->visible_only = PY_NAME("visible_only");
    p->include_help = PY_NAME("include_help");
    p->CSourceEditor = PY_NAME("CSourceEditor");
    p->fCache = PY_NAME("fCache");
    p->fLocation = PY_NAME("fLocation");
    p->editor = PY_NAME("editor");
    p->connect = PY_NAME("connect");
    p->connect_while_alive = PY_NAME("connect_while_alive");
    p->class_connect_while_alive = PY_NAME("class_connect_while_alive");
    p->disconnect = PY_NAME("disconnect");
    p->destroy = PY_NAME("destroy");
    p->get = PY_NAME("get");
    p->Set = PY_NAME("Set");
    p->pop = PY_NAME("pop");
    p->items = PY_NAME("items");
    p->first = PY_NAME("first");
    p->write = PY_NAME("write");
    p->changed = PY_NAME("changed");
    p->now_tree_branch_ready = PY_NAME("now-tree-branch-ready");
    p->inspect_failed = PY_NAME("inspect-failed");
    p->cleared = PY_NAME("cleared");
    p->active_document_changed = PY_NAME("active-document-changed");
    p->locations_added = PY_NAME("locations-added");
    p->locations_removed = PY_NAME("locations-removed");
    return p;
  }();
  return *n;
}

namespace {

// Points to the active Snapshot, or is null; attr() and Snapshot::floating() cache values only
// while it is set.
Snapshot *g_snapshot = nullptr;

// Each row names the Modules field holding the attribute and the attribute's name in that module.
struct AttrSource {
  py::Ref Modules::*module;
  const char *name;
};
// Rows must follow the order of the Attr enumerators, because attr() indexes this array by the
// enumerator's integer value; the static_assert checks only the count.
constexpr AttrSource kSources[] = {{&Modules::scopescanner, "kWaitingForData"},
                                   {&Modules::scopescanner, "kFinishedScanning"},
                                   {&Modules::scopescanner, "kScanAbandoned"},
                                   {&Modules::scopescanner, "CWholeFilePrimaryScanner"},
                                   {&Modules::scopescanner, "CSingleScopePrimaryScanner"},
                                   {&Modules::scopescanner, "CWholeFileSecondaryScanner"},
                                   {&Modules::scopescanner, "CSingleScopeSecondaryScanner"},
                                   {&Modules::scopescanner, "CScanner"},
                                   {&Modules::location, "IsAsyncInspectLocation"},
                                   {&Modules::utils, "IsPythonSource"},
                                   {&Modules::analysis, "CPySourceAnalysis"}};
static_assert(sizeof(kSources) / sizeof(kSources[0]) == static_cast<size_t>(Attr::kCount));

PyObject *source_name(int i) {
  // Interned names for kSources, built on first use; this array owns the released references for
  // the life of the process.
  static PyObject **names = [] {
    auto **n = new PyObject *[static_cast<int>(Attr::kCount)];
    for (int k = 0; k < static_cast<int>(Attr::kCount); ++k)
      n[k] = py::intern(kSources[k].name).release();
    return n;
  }();
  return names[i];
}

} // namespace

py::Ref attr(Attr a) {
  const int i = static_cast<int>(a);
  // Without an active snapshot, every call re-reads the module attribute; with one, the first read
  // fills the slot and later reads return it.
  py::Ref *slot = g_snapshot ? &g_snapshot->values_[i] : nullptr;
  if (slot && *slot)
    return *slot;
  // Reads the attribute from the module object stored in the Modules field that the row names.
  py::Ref v = py::module_attr(modules->*kSources[i].module, py::Borrowed(source_name(i)));
  if (slot)
    *slot = v;
  return v;
}

Snapshot::Snapshot() noexcept {
  // Only the outermost Snapshot becomes active; a nested one leaves g_snapshot alone, and active_
  // keeps its destructor from clearing the outer one.
  if (!g_snapshot) {
    g_snapshot = this;
    active_ = true;
  }
}

Snapshot::~Snapshot() {
  if (active_)
    g_snapshot = nullptr;
}

// Caches only the last value: 1.5 then 1.5 returns one object, while 1.5, 2.0, 1.5 builds three.
py::Ref Snapshot::floating(double t) {
  Snapshot *s = g_snapshot;
  // Because the test uses ==, NaN never hits the cache, and -0.0 equals 0.0, so a cached 0.0
  // object can be returned for -0.0.
  if (s && s->float_obj_ && s->float_value_ == t)
    return s->float_obj_;
  py::Ref f = py::floating(t);
  // With no active snapshot, nothing is stored and each call creates a fresh float.
  if (s) {
    s->float_value_ = t;
    s->float_obj_ = f;
  }
  return f;
}

} // namespace host
