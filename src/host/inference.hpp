// The inference engine (the analysis manager's fInferenceEngine) and its
// per-request contexts.
#pragma once

#include "host/pyref.hpp"

namespace host::inference {

// engine.NewContext(deadline): a context that runs out at the deadline.
py::Ref NewContext(py::Borrowed engine, py::Borrowed deadline);
// engine.GetScopeInfo(loc, scope_name, ctx)
py::Ref GetScopeInfo(py::Borrowed engine, py::Borrowed loc, py::Borrowed scope_name,
                     py::Borrowed ctx);
// ctx.OutOfTime(), as a truth value
bool OutOfTime(py::Borrowed ctx);
// Whether the inference engine module is compiled (its file an extension
// module) rather than Python source; false when that cannot be told.
bool EngineIsCompiled();

} // namespace host::inference
