// GUI and editor.
#include "host/gui.hpp"
#include "host/hostmodules.hpp"

namespace host::gui {

py::Ref GetSingletons() { return py::call(py::getattr(modules->singleton, names().GetSingletons)); }

py::Ref ActiveSourceEditorLocation(py::Borrowed gui_mgr) {
  // from edit import editor
  py::Ref fromlist = py::check(PyTuple_Pack(1, names().editor.get()));
  // With level 0 the import is absolute, and a non-empty fromlist makes the call return the edit
  // package itself with its editor submodule loaded, ready for the getattr below.
  py::Ref edit = py::check(PyImport_ImportModuleLevel("edit", nullptr, nullptr, fromlist.get(), 0));
  py::Ref editor = py::getattr(edit, names().editor);
  py::Ref doc = py::call_method(gui_mgr, names().GetActiveDocument);
  py::Ref cls = py::getattr(editor, names().CSourceEditor);
  // PyObject_IsInstance returns -1 with an exception set, so that case is rethrown before the
  // result is used as a true/false test.
  int is = PyObject_IsInstance(doc.get(), cls.get());
  if (is < 0)
    py::throw_error();
  if (!is)
    return py::Ref();
  return py::getattr(py::getattr(doc, names().fCache), names().fLocation);
}

py::Ref VisibleDocuments(py::Borrowed gui_mgr) {
  // The keyword-name tuple is built on the first call and then reused; its heap holder is never
  // destroyed.
  static py::Ref *kwnames = new py::Ref(
      py::check(PyTuple_Pack(2, names().visible_only.get(), names().include_help.get())));
  py::Ref f = py::getattr(gui_mgr, names().GetDocuments);
  PyObject *argv[] = {Py_True, Py_False};
  // With zero positional arguments, both argv entries are keyword values matched in order to
  // kwnames: visible_only=True, include_help=False.
  return py::call_kw(f, argv, 0, *kwnames);
}

// Each accessor reads its attribute when called, so a replaced manager is seen on the next call.
py::Ref PrefMgr(py::Borrowed s) { return py::getattr(s, PY_NAME("fPrefMgr")); }
py::Ref CacheMgr(py::Borrowed s) { return py::getattr(s, PY_NAME("fCacheMgr")); }
py::Ref AnalysisMgr(py::Borrowed s) { return py::getattr(s, PY_NAME("fAnalysisMgr")); }
py::Ref SavableMgr(py::Borrowed s) { return py::getattr(s, PY_NAME("fSavableMgr")); }
py::Ref GuiMgr(py::Borrowed s) { return py::getattr(s, names().fGuiMgr); }

} // namespace host::gui
